"""The filterbank: design values, blocks against one call, states, conversions and refusals."""

import math
import re
import sys

import numpy as np
import pytest

import morva
from conftest import assert_same_bits, in_pieces, random_pieces, random_signal, read_cases

DESIGN = (16000, 100, 1000, 7000)


def test_design_holds_the_layout_and_read_only_values():
    analyzer = morva.design(*DESIGN, bands_per_erb=2, gamma_order=3, bandwidth_factor=1.5)
    fc = analyzer.center_frequencies_hz
    assert analyzer.bands == len(fc) == len(analyzer.coefficients) == 57
    assert analyzer.gamma_order == 3 and analyzer.states.shape == (57, 3)
    assert 1000.0 in fc and fc[0] >= 100 and fc[-1] <= 7000 and np.all(np.diff(fc) > 0)
    assert (analyzer.fsample, analyzer.f_low, analyzer.f_base, analyzer.f_high) == DESIGN
    assert (analyzer.bands_per_erb, analyzer.bandwidth_factor) == (2, 1.5)
    assert analyzer.coefficients.dtype == np.complex128
    for values in (fc, analyzer.coefficients, analyzer.normalization_factors, analyzer.states):
        with pytest.raises(ValueError, match="read-only"):
            values[0] = 0
    # The design values stay so: neither they nor what they view can be made writeable.
    given = morva.Analyzer.from_filters(analyzer.coefficients, analyzer.normalization_factors,
                                        analyzer.states, fc)
    for values in (fc, analyzer.coefficients, analyzer.normalization_factors,
                   given.center_frequencies_hz, morva.Chain(16000).center_frequencies_hz):
        for array in (values, values.base) if isinstance(values.base, np.ndarray) else [values]:
            with pytest.raises(ValueError, match="cannot set WRITEABLE flag"):
                array.flags.writeable = True
    assert "57 bands" in repr(analyzer)


def test_blocks_of_multiples_of_128_give_the_bits_of_one_call():
    signal = random_signal(5000, 1)
    whole = morva.design(*DESIGN)
    expected = whole.process(signal)
    assert expected.shape == (whole.bands, 5000) and expected.flags.c_contiguous
    for seed in (2, 3):
        split = morva.design(*DESIGN)
        assert_same_bits(in_pieces(split.process, signal, random_pieces(5000, seed, 128)),
                         expected)
        assert_same_bits(split.states, whole.states)
        split.reset()
        assert not split.states.any()
        assert_same_bits(split.process(signal), expected)


def test_states_set_from_another_analyzer_resume_it():
    signal = random_signal(3000, 4)
    first = morva.design(*DESIGN, gamma_order=5)
    first.process(signal[:1000])
    resumed = morva.design(*DESIGN, gamma_order=5)
    resumed.states = first.states
    assert_same_bits(resumed.process(signal[1000:]), first.process(signal[1000:]))
    copy = morva.Analyzer.from_filters(first.coefficients, first.normalization_factors,
                                       first.states, first.center_frequencies_hz)
    assert copy.fsample is None and copy.gamma_order == 5
    assert_same_bits(copy.center_frequencies_hz, first.center_frequencies_hz)
    assert_same_bits(copy.process(signal), first.process(signal))
    assert_same_bits(copy.states, first.states)


def test_an_output_array_passed_in_holds_the_same_bits():
    analyzer, again = morva.design(*DESIGN), morva.design(*DESIGN)
    signal = random_signal(1000, 5)
    out = np.full((analyzer.bands, 1000), np.nan + 0j)
    assert analyzer.process(signal, out=out) is out
    assert_same_bits(out, again.process(signal))


def test_blocks_fill_the_columns_of_one_array_and_nothing_else():
    analyzer, again = morva.design(*DESIGN), morva.design(*DESIGN)
    signal = random_signal(1000, 15)
    whole = np.full((analyzer.bands, 1003), np.nan + 0j)
    blocks = ((0, 256), (256, 257), (257, 1000))
    for first, last in blocks:
        block = whole[:, first:last]
        assert analyzer.process(signal[first:last], out=block) is block
    assert_same_bits(whole[:, :1000],
                     np.hstack([again.process(signal[first:last]) for first, last in blocks]))
    assert np.isnan(whole[:, 1000:]).all()


def test_inputs_are_converted_as_documented_and_never_written():
    signal = random_signal(2000, 6)
    expected = morva.design(*DESIGN).process(signal)
    strided = np.zeros(4000)
    strided[::2] = signal
    as_float32 = signal.astype(np.float32)
    inputs = {
        "float64": signal.copy(),
        "read-only": np.require(signal.copy(), requirements="C"),
        "strided": strided[::2],
        "big-endian": signal.astype(">f8"),
        "list": list(signal),
        "at an odd address": np.frombuffer(b"\0" + signal.tobytes(), np.float64, offset=1),
    }
    inputs["read-only"].flags.writeable = False
    for name, given in inputs.items():
        before = np.array(given, dtype=np.float64).copy()
        assert_same_bits(morva.design(*DESIGN).process(given), expected)
        assert_same_bits(np.array(given, dtype=np.float64), before)
    assert_same_bits(morva.design(*DESIGN).process(as_float32),
                     morva.design(*DESIGN).process(as_float32.astype(np.float64)))
    assert_same_bits(morva.design(*DESIGN).process(np.arange(300, dtype=np.int16)),
                     morva.design(*DESIGN).process(np.arange(300.0)))


# A signal every function that takes one refuses, and why.
BAD_SIGNALS = [
    (np.ones(4, dtype=complex), TypeError, "must be real, not complex128: pass its .real"),
    (np.ones(4, dtype=bool), TypeError, "must hold real numbers .* not bool"),
    (np.ones(4, dtype=np.longdouble), TypeError, "not float128"),
    (np.array(["a", "b"]), TypeError, "not <U1"),
    ([1.0, None], TypeError, "not object"),
    (np.ones((2, 3)), ValueError, r"must be 1-D, not of shape \(2, 3\)"),
    (1.5, ValueError, r"must be 1-D, not of shape \(\)"),
]

SIGNAL_TAKERS = {
    "Analyzer.process": lambda x: morva.design(*DESIGN).process(x),
    "rectlow": lambda x: morva.rectlow(x, 16000),
    "adapt": lambda x: morva.adapt(x, 16000),
    "Rectifier.process": lambda x: morva.Rectifier(16000).process(x),
    "Adaptation.process": lambda x: morva.Adaptation(16000).process(x),
    "Chain.process": lambda x: morva.Chain(16000).process(x),
    "chain": lambda x: morva.chain(x, 16000),
}


@pytest.mark.parametrize("taker", SIGNAL_TAKERS)
@pytest.mark.parametrize("signal, error, says", BAD_SIGNALS)
def test_every_signal_taker_refuses_what_is_not_a_real_vector(taker, signal, error, says):
    with pytest.raises(error, match="^signal .*" + says):
        SIGNAL_TAKERS[taker](signal)


BIG = sys.float_info.max
NAN = math.nan


# What the library says for each of Morva_new's refusals, by the label of its message.
LIBRARY_SAYS = {
    "BAD_SAMPLING_RATE": "fsample must be positive and finite",
    "BAD_FREQUENCIES": "the frequencies must satisfy",
    "BAD_DENSITY": "bands_per_erb must be greater than 0 and at most 1000",
    "BAD_ORDER": "gamma_order must be a whole number from 1 to 40",
    "BAD_BANDWIDTH_FACTOR": "bandwidth_factor must be positive and finite",
    "TOO_MANY_BANDS": "more than 100000 bands",
    "NOT_FINITE": "not finite",
    "NO_GAIN": "normalization factor of 0",
    "POLE_TOO_SMALL": "pole too close to 0",
}
# The shared table of refused designs, a case per message label.
REFUSED_DESIGNS = [(label.removeprefix("refused_"), what, call.ravel())
                   for label, calls in read_cases("Morva_new").items()
                   if label.startswith("refused_") for what, call in calls.items()]


def test_the_shared_table_of_refused_designs_is_there():
    assert {label for label, _, _ in REFUSED_DESIGNS} == set(LIBRARY_SAYS)


@pytest.mark.parametrize("label, what, arguments", REFUSED_DESIGNS,
                         ids=[f"{label}-{what}" for label, what, _ in REFUSED_DESIGNS])
def test_design_refuses_what_morva_new_refuses_and_what_cannot_run(label, what, arguments):
    with pytest.raises(morva.DesignError, match=LIBRARY_SAYS[label]):
        morva.design(*arguments)
    assert issubclass(morva.DesignError, ValueError)


@pytest.mark.parametrize("arguments, says", [
    ((16000, 1000, 100, 7000), "0 < f_low <= f_base"),
    ((16000, 100, 1000, 8000), "f_high < fsample/2"),
])
def test_design_names_the_library_s_parameters(arguments, says):
    with pytest.raises(morva.DesignError, match=re.escape(says)):
        morva.design(*arguments)


def test_design_refuses_parameters_that_are_not_numbers():
    with pytest.raises(TypeError, match="incompatible function arguments"):
        morva.design("16000", 100, 1000, 7000)
    with pytest.raises(TypeError):
        morva.design(16000, 100, 1000, 7000, 1j)


GOOD = dict(coefficients=[0.9 + 0.1j, 0.5], normalization_factors=[0.1, 0.2],
            states=np.zeros((2, 3)))


@pytest.mark.parametrize("change, error, says", [
    (dict(coefficients=[0.9j]), ValueError, "as many .* not 1, 2 and 2"),
    (dict(states=np.zeros((3, 3))), ValueError, "as many .* not 2, 2 and 3"),
    (dict(states=np.zeros((2, 0))), ValueError, "from 1 to"),
    (dict(states=np.zeros(2)), ValueError, "states must be 2-D"),
    (dict(states=np.full((2, 3), np.inf)), ValueError, "states must be finite"),
    (dict(normalization_factors=[0.1j, 2]), TypeError, "normalization_factors must be real"),
    (dict(coefficients=["a", "b"]), TypeError, "coefficients must hold real or complex"),
    (dict(coefficients=[0.9, np.nan]), morva.DesignError, "band 1 has a coefficient"),
    (dict(normalization_factors=[0.1, 0]), morva.DesignError, "band 1 has a normalization"),
    (dict(coefficients=[0.01, 0.5]), morva.DesignError, "band 0 has a pole too close to 0"),
    (dict(center_frequencies_hz=[1.0]), ValueError, "one value per band"),
    (dict(coefficients=[], normalization_factors=[], states=np.zeros((0, 3))), ValueError,
     "at least one band"),
])
def test_from_filters_refuses_filters_that_do_not_fit_or_cannot_run(change, error, says):
    with pytest.raises(error, match=says):
        morva.Analyzer.from_filters(**{**GOOD, **change})


@pytest.mark.parametrize("states, error, says", [
    (np.zeros((2, 4)), ValueError, r"shape \(bands, gamma_order\) = \(2, 3\), not \(2, 4\)"),
    (np.full((2, 3), np.nan), ValueError, "finite"),
    (np.zeros((2, 3), dtype=object), TypeError, "not object"),
])
def test_states_refuse_what_does_not_fit(states, error, says):
    analyzer = morva.Analyzer.from_filters(**GOOD)
    with pytest.raises(error, match=says):
        analyzer.states = states


def test_an_output_array_that_does_not_fit_is_refused():
    analyzer = morva.design(*DESIGN)
    signal = np.zeros(100)
    shape = (analyzer.bands, 100)
    read_only = np.zeros(shape, complex)
    read_only.flags.writeable = False
    buffer = np.zeros(2 * analyzer.bands * 100)
    unaligned = np.zeros(16 * analyzer.bands * 100 + 1, np.uint8)[1:].view(complex).reshape(shape)
    wide = np.zeros((analyzer.bands, 300), complex)
    overlapping = np.lib.stride_tricks.as_strided(wide, shape, (16 * 50, 16), writeable=True)
    for out in (np.zeros(shape), np.zeros((analyzer.bands, 99), complex),
                np.zeros(shape, complex, order="F"), read_only, unaligned, wide[:, ::3],
                wide[::-1, :100], overlapping):
        with pytest.raises(ValueError, match="out must be a writeable, aligned complex128 array"):
            analyzer.process(signal, out=out)
    with pytest.raises(ValueError, match="must not share memory"):
        analyzer.process(buffer[:100], out=buffer.view(complex).reshape(shape))


def test_an_output_array_beside_the_signal_in_one_buffer_is_taken():
    analyzer, again = morva.design(*DESIGN), morva.design(*DESIGN)
    wide = np.zeros((analyzer.bands, 300), complex)
    out = wide[:, :100]
    signal = wide.view(float)[0, 300:400]  # real and contiguous, in row 0's unwritten columns
    signal[:] = random_signal(100, 16)
    assert np.may_share_memory(out, signal)
    expected = again.process(signal.copy())
    assert_same_bits(analyzer.process(signal, out=out), expected)
