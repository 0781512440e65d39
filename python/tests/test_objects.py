"""Every class as an object: pickled and copied mid-stream (here and in another process), its
arguments as attributes and in its repr, and the version."""

import copy
import multiprocessing
import os
import pickle
import subprocess

import numpy as np
import pytest

import morva
from conftest import assert_same_bits, random_signal

SPLIT = 1000  # not a multiple of 128: a copy must carry everything, not only whole blocks

# Each class made as a user makes it, with arguments off their defaults where it has them.
MAKERS = {
    "Analyzer": lambda: morva.design(16000, 100, 1000, 7000, bands_per_erb=2, gamma_order=3),
    "Analyzer from filters": lambda: morva.Analyzer.from_filters(
        [0.9 + 0.1j, 0.5 - 0.3j], [0.1, 0.2], np.zeros((2, 3)), [100.0, 200.0]),
    "Rectifier": lambda: morva.Rectifier(22050, threshold=0.1),
    "Adaptation": lambda: morva.Adaptation(22050, lp_cutoff=20, tau2=10),
    "Chain": lambda: morva.Chain(16000, f_low=200, bands_per_erb=1.5),
    "Chain in threads": lambda: morva.Chain(16000, f_low=200, bands_per_erb=1.5, threads=3),
}

def out_of_band_at_odd_addresses(obj):
    """Pickle 5 with the arrays' data apart, as Dask sends them, each received at an odd address."""
    buffers = []
    data = pickle.dumps(obj, protocol=5, buffer_callback=buffers.append)
    moved = []
    for buffer in buffers:
        raw = buffer.raw()
        odd = bytearray(len(raw) + 1)
        odd[1:] = raw
        moved.append(memoryview(odd)[1:])
    return pickle.loads(data, buffers=moved)


COPIERS = {
    "pickle": lambda o: pickle.loads(pickle.dumps(o)),
    "pickle 5 out of band": out_of_band_at_odd_addresses,
    "pickle protocol 0": lambda o: pickle.loads(pickle.dumps(o, protocol=0)),
    "copy.copy": copy.copy,
    "copy.deepcopy": copy.deepcopy,
}
try:
    import cloudpickle  # Dask's, from python3-distributed

    COPIERS["cloudpickle"] = lambda o: pickle.loads(cloudpickle.dumps(o))
except ImportError:
    pass


def same_results(a, b):
    for x, y in zip(a, b) if isinstance(a, tuple) else [(a, b)]:
        assert_same_bits(x, y)


@pytest.mark.parametrize("copier", COPIERS)
@pytest.mark.parametrize("maker", MAKERS)
def test_a_copy_made_mid_stream_continues_with_the_bits_of_the_original(maker, copier):
    signal = random_signal(3000, 40, scale=2)
    original = MAKERS[maker]()
    original.process(signal[:SPLIT])
    duplicate = COPIERS[copier](original)
    assert type(duplicate) is type(original) and duplicate is not original
    assert repr(duplicate) == repr(original)
    expected = original.process(signal[SPLIT:])  # first, so shared state would show
    same_results(duplicate.process(signal[SPLIT:]), expected)
    fresh = MAKERS[maker]()
    fresh.process(signal[:SPLIT])
    same_results(fresh.process(signal[SPLIT:]), expected)


def test_an_analyzer_pickles_with_states_that_are_no_longer_finite():
    analyzer = MAKERS["Analyzer from filters"]()
    analyzer.process([1e308, 1e308, -np.inf])
    assert not np.isfinite(analyzer.states).all()
    assert_same_bits(pickle.loads(pickle.dumps(analyzer)).states, analyzer.states)


@pytest.mark.parametrize("maker, damage", [
    ("Analyzer", lambda s: s[:4]),
    ("Analyzer", lambda s: s[:4] + (np.zeros((2, 2)),)),
    ("Rectifier", lambda s: ((22050.0,), s[1])),
    ("Adaptation", lambda s: (s[0], np.zeros(5, np.float32))),
    ("Chain", lambda s: (s[0], s[1], s[2][:-1], s[3], s[4])),
    ("Chain", lambda s: s[:4]),
    ("Chain", lambda s: s[:4] + (0,)),
])
def test_a_pickled_state_that_does_not_fit_is_refused(maker, damage):
    obj = MAKERS[maker]()
    cls, arguments, state = obj.__reduce_ex__(2)[:3]
    with pytest.raises(ValueError, match="(cannot unpickle an? [A-Z][a-z]+: its state does not "
                                         "fit|states must be of shape)"):
        type(obj).__new__(type(obj)).__setstate__(damage(state))


def resume_elsewhere(pickled, rest):
    """In a worker process: the rest of the signal through an object pickled in another."""
    obj = pickle.loads(pickled)
    return os.getpid(), obj.process(rest)


def test_objects_pickled_mid_stream_resume_in_another_process():
    signal = random_signal(6000, 41)
    split = 2048  # a multiple of 128, so the pieces give the bits of one call over the whole
    makers = [MAKERS["Analyzer"], MAKERS["Chain"], MAKERS["Chain in threads"]]
    pickled = []
    for maker in makers:
        obj = maker()
        obj.process(signal[:split])
        pickled.append(pickle.dumps(obj))
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        results = pool.starmap(resume_elsewhere, [(p, signal[split:]) for p in pickled])
    for maker, (pid, resumed) in zip(makers, results):
        assert pid != os.getpid()
        whole = maker().process(signal)
        same_results(resumed, tuple(s[:, split:] for s in whole) if isinstance(whole, tuple)
                     else whole[:, split:])


def test_arguments_are_attributes_and_the_repr_shows_them():
    analyzer = MAKERS["Analyzer"]()
    assert repr(analyzer) == (
        "<morva.Analyzer design(fsample=16000.0, f_low=100.0, f_base=1000.0, f_high=7000.0, "
        "bands_per_erb=2.0, gamma_order=3.0, bandwidth_factor=1.0): 57 bands from "
        f"{analyzer.center_frequencies_hz[0]:.6g} to {analyzer.center_frequencies_hz[-1]:.6g} "
        "Hz>")
    assert repr(MAKERS["Analyzer from filters"]()) == (
        "<morva.Analyzer from_filters: 2 bands, gamma_order 3>")
    chain = MAKERS["Chain"]()
    assert (chain.fsample, chain.f_low, chain.f_base, chain.f_high, chain.bands_per_erb,
            chain.gamma_order, chain.bandwidth_factor) == (16000, 200, 1000, 7200, 1.5, 4, 1)
    assert repr(chain).startswith(
        "<morva.Chain(fsample=16000.0, f_low=200.0, f_base=1000.0, f_high=7200.0, "
        f"bands_per_erb=1.5, gamma_order=4.0, bandwidth_factor=1.0): {chain.bands} bands from ")
    rectifier = MAKERS["Rectifier"]()
    assert (rectifier.fsample, rectifier.threshold) == (22050, 0.1)
    assert repr(rectifier) == "morva.Rectifier(fsample=22050.0, threshold=0.1)"
    adaptation = MAKERS["Adaptation"]()
    assert repr(adaptation) == ("morva.Adaptation(fsample=22050.0, lp_cutoff=20.0, tau1=5.0, "
                                "tau2=10.0, tau3=129.0, tau4=253.0, tau5=500.0)")
    assert eval(repr(adaptation)).tau2 == adaptation.tau2 == 10  # noqa: S307


def test_the_version_is_the_tool_s():
    tool = os.environ.get("MORVA")
    if not tool:
        pytest.skip("the morva tool is not built")
    shown = subprocess.run([tool, "--version"], capture_output=True, text=True, check=True)
    assert shown.stdout.split() == ["morva", morva.__version__]
