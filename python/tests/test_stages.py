"""rectlow, adapt and the chain: pieces against one call, the chain against its stages composed,
parameter refusals, threads against serial runs, and the documentation help() shows."""

import copy
import inspect
import math
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import morva
from conftest import assert_same_bits, in_pieces, random_pieces, random_signal


@pytest.mark.parametrize("fsample, threshold, adapt_parameters", [
    (16000, 0.0, {}),
    (44100.3, 0.1, dict(lp_cutoff=0.0, tau1=1, tau2=2, tau3=3, tau4=4, tau5=5)),
    (48000, -0.2, dict(lp_cutoff=20.0, tau2=10)),
])
def test_rectifier_and_adaptation_in_pieces_give_one_call(fsample, threshold, adapt_parameters):
    signal = random_signal(4000, 7, scale=3) + 0.5
    signal[1234] = np.nan
    rectified = morva.rectlow(signal, fsample, threshold)
    adapted = morva.adapt(signal, fsample, **adapt_parameters)
    for seed in (8, 9):
        rectifier = morva.Rectifier(fsample, threshold)
        adaptation = morva.Adaptation(fsample, **adapt_parameters)
        assert_same_bits(in_pieces(rectifier.process, signal, random_pieces(4000, seed)),
                         rectified)
        assert_same_bits(in_pieces(adaptation.process, signal, random_pieces(4000, seed)),
                         adapted)
        rectifier.reset()
        adaptation.reset()
        assert_same_bits(rectifier.process(signal), rectified)
        assert_same_bits(adaptation.process(signal), adapted)


def test_empty_signals_give_empty_results():
    for result in (morva.rectlow([], 16000), morva.adapt([], 16000),
                   morva.Rectifier(16000).process([]), morva.design(16000, 100, 1000, 7000)
                   .process([]).T, morva.Chain(16000).process([])[2].T):
        assert result.shape[0] == 0


def test_adapt_defaults_are_the_plugins_and_a_cutoff_that_rounds_to_0_is_off():
    signal = random_signal(500, 10) + 1
    assert_same_bits(morva.adapt(signal, 8000),
                     morva.adapt(signal, 8000, 7.957747, 5, 50, 129, 253, 500))
    assert_same_bits(morva.adapt(signal, 8000, 1e-50), morva.adapt(signal, 8000, 0.0))
    assert not np.array_equal(morva.adapt(signal, 8000, 0.0), morva.adapt(signal, 8000))


REFUSED_PARAMETERS = [
    ("fsample must be finite", [
        dict(fsample=math.nan), dict(fsample=math.inf), dict(fsample=1e39)]),
    ("threshold must be finite", [dict(threshold=math.nan), dict(threshold=1e39)]),
    ("lp_cutoff must be finite", [dict(lp_cutoff=math.nan), dict(lp_cutoff=-math.inf)]),
    ("tau3 must be finite, in ms", [dict(tau3=math.nan), dict(tau3=-math.inf)]),
    ("tau5 must be finite", [dict(tau5=1e45)]),
]


@pytest.mark.parametrize("says, changes", REFUSED_PARAMETERS)
def test_rectlow_and_adapt_refuse_parameters_out_of_range(says, changes):
    for change in changes:
        rectlow_ones = {k: v for k, v in change.items() if k in ("fsample", "threshold")}
        adapt_ones = {k: v for k, v in change.items() if k != "threshold"}
        calls = []
        if rectlow_ones:
            calls += [lambda: morva.rectlow([1.0], **{"fsample": 1000.0, **rectlow_ones}),
                      lambda: morva.Rectifier(**{"fsample": 1000.0, **rectlow_ones})]
        if adapt_ones:
            calls += [lambda: morva.adapt([1.0], **{"fsample": 1000.0, **adapt_ones}),
                      lambda: morva.Adaptation(**{"fsample": 1000.0, **adapt_ones})]
        for call in calls:
            with pytest.raises(ValueError, match=says):
                call()


def test_the_chain_is_its_stages_composed():
    fsample, signal = 16000, random_signal(3000, 11)
    stages = morva.chain(signal, fsample)
    analyzer = morva.design(fsample, 100, 1000, 7200)
    assert stages.fsample == fsample and stages.adapted.shape == (analyzer.bands, 3000)
    assert_same_bits(stages.center_frequencies_hz, analyzer.center_frequencies_hz)
    out = analyzer.process(signal)
    assert_same_bits(stages.envelope, np.sqrt(out.real * out.real + out.imag * out.imag))
    for k in range(analyzer.bands):
        rectified = morva.rectlow(out[k].real, fsample)
        assert_same_bits(stages.rectified[k], rectified)
        assert_same_bits(stages.adapted[k], morva.adapt(rectified, fsample))


def test_the_chain_in_pieces_of_multiples_of_128_gives_one_call():
    signal = random_signal(6000, 12)
    expected = morva.chain(signal, 22050, 80, 500, 9000, 1.5, 3, 1.2)
    for seed in (13, 14):
        bank = morva.Chain(22050, 80, 500, 9000, 1.5, 3, 1.2)
        pieces = random_pieces(6000, seed, 128)
        for stage, whole in zip(zip(*[bank.process(p) for p in np.split(
                signal, np.cumsum(pieces)[:-1])]), expected[2:]):
            assert_same_bits(np.concatenate(stage, axis=1), whole)
        bank.reset()
        assert_same_bits(bank.process(signal)[2], expected.adapted)


def test_the_chain_s_default_top_and_a_rate_too_low_for_it():
    for fsample, top in ((48000, 8000), (16000, 7200)):
        assert morva.Chain(fsample).f_high == morva.default_f_high(fsample) == top
    with pytest.raises(morva.DesignError, match="fsample 2000 Hz is too low .* at least 2223 Hz"):
        morva.Chain(2000)
    with pytest.raises(morva.DesignError, match="f_base 9000 Hz lies above the default f_high"):
        morva.Chain(48000, f_base=9000)
    with pytest.raises(morva.DesignError, match="f_high < fsample/2"):
        morva.chain(np.zeros(10), 2000, f_high=1200)


def test_objects_in_threads_give_the_serial_results():
    signals = [random_signal(30000, seed) for seed in range(4)]
    designs = [(16000, 100, 1000, 7000), (44100, 50, 500, 15000, 2, 6, 1.5),
               (22050, 80, 800, 9000, 1, 1), (8000, 60, 60, 60)]

    def run(i):
        analyzer, bank = morva.design(*designs[i]), morva.Chain(*designs[i])
        rectifier, adaptation = morva.Rectifier(designs[i][0]), morva.Adaptation(designs[i][0])
        pieces = random_pieces(30000, 20 + i, 128)
        return (in_pieces(analyzer.process, signals[i], pieces),
                in_pieces(lambda x: bank.process(x)[2], signals[i], pieces),
                in_pieces(rectifier.process, signals[i], pieces),
                in_pieces(adaptation.process, signals[i], pieces))

    serial = [run(i) for i in range(4)]
    with ThreadPoolExecutor(4) as pool:
        threaded = list(pool.map(run, range(4)))
    for expected, actual in zip(serial, threaded):
        for e, a in zip(expected, actual):
            assert_same_bits(a, e)


def test_one_object_shared_by_threads_runs_its_calls_one_at_a_time():
    # Equal pieces of a constant: in whatever order the calls ran, each carried on from whole
    # earlier calls, so the outputs are the pieces of the single call's output.
    pieces = [np.ones(20000)] * 32
    expected = np.split(morva.adapt(np.ones(20000 * 32), 16000), 32)
    shared = morva.Adaptation(16000)
    with ThreadPoolExecutor(8) as pool:
        outputs = list(pool.map(shared.process, pieces))
    assert sorted(o.tobytes() for o in outputs) == sorted(p.tobytes() for p in expected)


def test_every_public_name_documents_its_call_form():
    for name in morva.__all__:
        thing = getattr(morva, name)
        doc = inspect.getdoc(thing) or ""
        assert len(doc) > 80, name
        if callable(thing) and not isinstance(thing, type):
            assert name + "(" in doc or "Parameters" in doc, name
    for method in (morva.Analyzer.process, morva.Chain.process, morva.Rectifier.process,
                   morva.Adaptation.process, morva.Analyzer.from_filters, morva.design):
        assert "Parameters" in method.__doc__ and "Returns" in method.__doc__
    assert "bands_per_erb: float = 1.0" in morva.design.__doc__
    assert "tau5=500.0" in morva.Adaptation.__doc__


def test_a_chain_in_threads_gives_the_bits_of_one_and_keeps_its_threads_in_copies():
    signal = random_signal(7000, 52)
    whole = morva.Chain(16000).process(signal)
    for threads in (1, 2, 3, 16):
        chain = morva.Chain(16000, threads=threads)
        first = chain.process(signal[:1280])
        rest = copy.deepcopy(chain).process(signal[1280:])
        assert copy.deepcopy(chain).threads == threads
        for stage, a, b in zip(whole, first, rest):
            assert_same_bits(np.concatenate([a, b], axis=1), stage)
    with pytest.raises(ValueError):
        morva.Chain(16000, threads=0)
