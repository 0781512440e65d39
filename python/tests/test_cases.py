"""The shared case files, the same ones our host and the Octave suites read, bit for bit.

The plug-ins' messages in them are theirs alone. Each input matrix counts by its elements in storage order, as the plug-ins count them, so it is
passed flattened in Fortran order. Where the plug-in runs a parameter the module refuses (a NaN
cutoff), the case must be refused with a message naming it.
"""

import numpy as np
import pytest

import morva
from conftest import assert_same_bits, read_cases

REFUSED = {
    ("adapt", "nan_cutoff"): "lp_cutoff must be finite",
}


def data_cases(plugin, label):
    """The cases that run the plug-in (holding `label`), not those of its messages."""
    found = [(name, case) for name, case in read_cases(plugin).items() if label in case]
    assert found, plugin
    return found


def vector(matrix):
    return matrix.ravel(order="F")


def scalar(matrix):
    assert matrix.size == 1
    return float(matrix.flat[0])


def rectlow_call(case):
    return lambda: morva.rectlow(vector(case["IN"]), scalar(case["FSAMPLE"]),
                                 *[scalar(case["THRESHOLD"])] if "THRESHOLD" in case else [])


def adapt_call(case):
    arguments = [scalar(case["LP_CUTOFF"])] if "LP_CUTOFF" in case else []
    if "TAUS" in case:
        arguments += list(vector(case["TAUS"]))
    return lambda: morva.adapt(vector(case["IN"]), scalar(case["FSAMPLE"]), *arguments)


@pytest.mark.parametrize("plugin, call", [("rectlow", rectlow_call), ("adapt", adapt_call)])
def test_rectlow_and_adapt(plugin, call):
    for name, case in data_cases(plugin, "IN"):
        if (plugin, name) in REFUSED:
            with pytest.raises(ValueError, match=REFUSED[plugin, name]):
                call(case)()
            continue
        assert_same_bits(call(case)(), vector(case["OUT"]))


def test_every_refused_case_exists():
    for plugin, name in REFUSED:
        assert name in read_cases(plugin)


def test_diagfill():
    for name, case in data_cases("diagfill", "C"):
        t = morva.diagfill(vector(case["C"]), vector(case["R"]))
        assert t.flags.c_contiguous, name
        assert_same_bits(t, case["T"])


def test_morva_run_block_by_block():
    for name, case in data_cases("Morva_run", "COEF"):
        analyzer = morva.Analyzer.from_filters(vector(case["COEF"]), vector(case["NORM"]),
                                               case["STATE"])
        signal, blocks = vector(case["SIGNAL"]), vector(case["BLOCKS"]).astype(int)
        starts = np.cumsum(np.concatenate([[0], blocks]))
        out = np.concatenate([analyzer.process(signal[a:b]) for a, b in zip(starts, starts[1:])],
                             axis=1)
        assert_same_bits(out, case["OUT"])
        assert_same_bits(analyzer.states, case["FINAL"])


def test_diagfill_converts_numbers_and_refuses_the_rest():
    assert_same_bits(morva.diagfill(np.array([1, 2], np.complex64), [3]),
                     np.array([[3 + 0j], [2 + 0j]]))
    assert morva.diagfill([], [1.0, 2.0]).shape == (0, 2)
    refused = [
        (np.ones((2, 2)), [1.0], ValueError, r"c must be 1-D, not of shape \(2, 2\)"),
        ([1.0], 5.0, ValueError, r"r must be 1-D"),
        (["a"], [1.0], TypeError, "c must hold real or complex numbers"),
        ([1.0], np.ones(2, np.clongdouble), TypeError, "r must hold .* not complex256"),
        ([True], [1.0], TypeError, "not bool"),
    ]
    for c, r, error, says in refused:
        with pytest.raises(error, match=says):
            morva.diagfill(c, r)
