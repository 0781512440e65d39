"""Shared helpers of the morva suite: the shared case files, bit comparisons, random signals."""

import ast
import os
import pathlib

import numpy as np
import pytest

CASE_DIR = pathlib.Path(os.environ.get(
    "MORVA_CASE_DIR", pathlib.Path(__file__).resolve().parents[2] / "cases"))


def read_cases(name):
    """The cases of CASE_DIR/<name>.cases: {case: {label: value}}, each array as the file lays it
    out (M x N, column-major, complex when the file says so, every value from its bit pattern)
    and each text as a str."""
    lines = [line for line in (CASE_DIR / f"{name}.cases").read_text().splitlines()
             if line.strip() and not line.startswith("#")]
    cases, at = {}, 0
    while at < len(lines):
        header = lines[at].split()
        at += 1
        if header[0] == "case":
            current = cases[header[1]] = {}
            continue
        if header[1] == "text":
            text = lines[at - 1].split(None, 2)[2]
            current[header[0]] = ast.literal_eval(text)
            continue
        m, n, kind = int(header[1]), int(header[2]), header[-1]
        count = m * n * (2 if kind == "complex" else 1)
        words = []
        while len(words) < count:
            words += lines[at].split()
            at += 1
        values = np.array([int(h, 16) for h in words], dtype=np.uint64).view(np.float64)
        if kind == "complex":
            parts = values
            values = np.empty(m * n, dtype=np.complex128)
            values.real, values.imag = parts[:m * n], parts[m * n:]
        current[header[0]] = values.reshape((m, n), order="F")
    assert cases, name
    return cases


def bits(a):
    """An array's values as bit patterns (real and imaginary parts apart), with its shape."""
    a = np.asarray(a)
    if np.iscomplexobj(a):
        return np.stack([bits(a.real), bits(a.imag)])
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


def assert_same_bits(actual, expected):
    actual, expected = np.asarray(actual), np.asarray(expected)
    assert actual.shape == expected.shape
    assert np.iscomplexobj(actual) == np.iscomplexobj(expected)
    np.testing.assert_array_equal(bits(actual), bits(expected))


def random_signal(samples, seed, scale=1.0):
    return scale * np.random.default_rng(seed).uniform(-1, 1, samples)


def random_pieces(total, seed, unit=1):
    """Piece lengths summing to total, 0 and one unit among them; multiples of unit but for the
    last."""
    rng = np.random.default_rng(seed)
    pieces, used = [0, unit, 0], unit
    while used < total:
        n = min(int(rng.integers(0, 700)) // unit * unit, total - used)
        pieces.append(n)
        used += n
    return pieces


def in_pieces(process, signal, pieces, axis=-1):
    """process over consecutive pieces of signal, the outputs joined along axis."""
    starts = np.cumsum([0] + pieces)
    return np.concatenate([process(signal[a:b]) for a, b in zip(starts, starts[1:])], axis=axis)


def pytest_configure(config):
    # Debian's distributed and tornado disagree on an event loop call; nothing of ours.
    config.addinivalue_line("filterwarnings",
                            "ignore:make_current is deprecated:DeprecationWarning")
