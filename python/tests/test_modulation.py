"""The modulation stage and the analyzer's responses: the filterbank against scipy.signal.lfilter
with the same complex coefficients, blocks against one call, refusals, the responses against the
analyzer's own filtering and the FFT; and the stage's bits against the modulation plug-in's Octave
build where CTest passes it."""

import math
import os
import re
import subprocess

import numpy as np
import pytest
import scipy.signal

import morva
from conftest import assert_same_bits, random_pieces, random_signal

FS = 16000.0
CENTRES = np.array([150.0, 600.0, 2500.0, 6000.0])


def test_filterbank_is_lfilter_with_the_same_complex_coefficients():
    bank = morva.ModulationFilterbank(FS, CENTRES)
    x = np.stack([random_signal(6000, seed) + 2 for seed in range(len(CENTRES))])
    out = bank.process(x)
    assert out.shape == (len(CENTRES), bank.filters, 6000)
    worst = 0.0
    for m, (pole, gain, magnitude) in enumerate(zip(bank.poles, bank.gains, bank.magnitude)):
        for k in range(len(CENTRES)):
            if m >= bank.filters_per_band[k]:
                assert np.isnan(out[k, m]).all()
                continue
            y = scipy.signal.lfilter([gain], [1, -pole], x[k].astype(complex))
            expected = np.abs(y) if magnitude else y.real
            worst = max(worst, np.max(np.abs(out[k, m] - expected)) / np.max(np.abs(expected)))
    assert worst <= 1e-12


def in_blocks(process, x, pieces):
    """process over consecutive blocks of samples of x, the outputs joined along samples."""
    starts = np.cumsum([0] + pieces)
    return np.concatenate([process(x[..., a:b]) for a, b in zip(starts, starts[1:])], axis=-1)


def test_filterbank_and_lowpass_in_blocks_give_the_bits_of_one_call():
    x = np.stack([random_signal(3000, seed) for seed in range(len(CENTRES))])
    whole = morva.modulation_filterbank(x, FS, CENTRES)
    bank = morva.ModulationFilterbank(FS, CENTRES)
    assert_same_bits(in_blocks(bank.process, x, random_pieces(3000, 1)), whole)
    bank.reset()
    assert_same_bits(bank.process(x), whole)

    whole = morva.modulation_lowpass(x, FS)
    lowpass = morva.ModulationLowpass(FS, len(CENTRES))
    assert_same_bits(in_blocks(lowpass.process, x, random_pieces(3000, 2)), whole)
    # One band as a 1-D signal, the same bits as its row.
    assert_same_bits(morva.modulation_lowpass(x[2], FS), whole[2])


def test_lowpass_is_the_first_order_recursion_with_a_20_ms_time_constant():
    lowpass = morva.ModulationLowpass(FS)
    assert lowpass.pole == math.exp(-1 / (0.02 * FS))
    step = lowpass.process(np.ones(int(0.02 * FS)))
    assert step[-1] == pytest.approx(1 - np.exp(-1), abs=1e-12)
    x = random_signal(500, 3)
    expected = scipy.signal.lfilter([1 - lowpass.pole], [1, -lowpass.pole], x)
    np.testing.assert_allclose(morva.modulation_lowpass(x, FS), expected, rtol=0, atol=1e-14)


def test_design_and_its_response():
    bank = morva.ModulationFilterbank(FS, [100.0, 7000.0])
    np.testing.assert_allclose(bank.modulation_frequencies_hz[:5], [2.5, 5, 10, 50 / 3, 250 / 9])
    assert list(bank.filters_per_band) == [4, bank.filters]
    h = bank.frequency_response(bank.modulation_frequencies_hz)
    np.testing.assert_allclose(np.diag(h)[1:], 1, rtol=0, atol=1e-12)
    assert abs(bank.frequency_response([0.0])[0, 0] - 1) < 1e-12


@pytest.mark.parametrize("make, message", [
    (lambda: morva.ModulationLowpass(0), "fsample must be positive and finite"),
    (lambda: morva.ModulationFilterbank(np.nan, [100]), "fsample must be positive and finite"),
    (lambda: morva.ModulationFilterbank(FS, []), "the filterbank needs at least one band"),
    (lambda: morva.ModulationFilterbank(FS, [200, 100]),
     "band centres must be positive, ascending and below fsample/2"),
    (lambda: morva.ModulationFilterbank(FS, [100]).process(np.zeros((2, 5))),
     "signal must have 1 band(s), not 2"),
    (lambda: morva.modulation_lowpass(np.zeros((1, 2, 3)), FS), "signal must be 1-D or 2-D"),
])
def test_refusals(make, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        make()


def test_complex_signals_are_refused():
    with pytest.raises(TypeError, match="real numbers"):
        morva.modulation_lowpass(np.zeros(4, complex), FS)


def test_impulse_response_is_the_analyzer_on_a_unit_impulse():
    analyzer = morva.design(FS, 100, 1000, 7000, 1, 8, 1.5)
    impulse = np.zeros(700)
    impulse[0] = 1
    h = analyzer.impulse_response(700)
    assert_same_bits(h, morva.design(FS, 100, 1000, 7000, 1, 8, 1.5).process(impulse))
    # From given filters, the sampling rate given.
    given = morva.Analyzer.from_filters(analyzer.coefficients, analyzer.normalization_factors,
                                        np.zeros((analyzer.bands, 8)))
    assert_same_bits(given.impulse_response(700), h)
    with pytest.raises(ValueError, match="needs fsample"):
        given.erb_hz()
    assert_same_bits(given.erb_hz(FS), analyzer.erb_hz())


def test_frequency_response_is_the_fft_of_a_long_impulse_response():
    analyzer = morva.design(FS, 100, 1000, 7000)
    length = 16384
    spectrum = np.fft.fft(analyzer.impulse_response(length), axis=1)
    frequencies = np.fft.fftfreq(length, 1 / FS)
    assert np.max(np.abs(spectrum - analyzer.frequency_response(frequencies))) < 1e-9
    centres = analyzer.frequency_response(analyzer.center_frequencies_hz)
    np.testing.assert_allclose(np.diag(centres), 2, rtol=0, atol=1e-12)


def test_measures_are_consistent_with_the_response():
    analyzer = morva.design(FS, 100, 1000, 7000)
    fc, bw = analyzer.center_frequencies_hz, analyzer.bandwidth_3db_hz()
    edges = analyzer.frequency_response(np.concatenate([fc - bw / 2, fc + bw / 2]))
    bands = np.arange(analyzer.bands)
    for h in (edges[bands, bands], edges[bands, bands + analyzer.bands]):
        np.testing.assert_allclose(np.abs(h) ** 2, 2, rtol=1e-9)  # half of |2|^2
    # The ERB as the impulse response's energy (Parseval) over the centre's power gain.
    energy = np.sum(np.abs(analyzer.impulse_response(20000)) ** 2, axis=1) * FS / 4
    np.testing.assert_allclose(analyzer.erb_hz(), energy, rtol=1e-9)
    envelope = np.abs(analyzer.impulse_response(4000))
    np.testing.assert_array_equal(analyzer.envelope_peak_s(), np.argmax(envelope, axis=1) / FS)
    assert np.all(analyzer.group_delay_s() > analyzer.envelope_peak_s() / 2)


OCTAVE = os.environ.get("MORVA_OCTAVE")
MEX_DIR = os.environ.get("MORVA_OCTAVE_MEX_DIR")


@pytest.mark.skipif(not (OCTAVE and MEX_DIR), reason="no Octave builds given")
def test_stage_is_the_modulation_plugin(tmp_path):
    x = np.stack([random_signal(2000, seed, 5) for seed in range(len(CENTRES))])
    x.T.tofile(tmp_path / "x")  # column-major bands x samples
    script = f"""
      addpath("{MEX_DIR}");
      f = fopen("x"); x = fread(f, [{len(CENTRES)}, 2000], "double"); fclose(f);
      f = fopen("lowpass", "w"); fwrite(f, modulation(x, {FS}), "double"); fclose(f);
      f = fopen("bank", "w"); fwrite(f, modulation(x, {FS}, {list(CENTRES)}), "double"); fclose(f);
    """
    subprocess.run([OCTAVE, "--no-gui", "--quiet", "--eval", script], cwd=tmp_path, check=True)
    lowpass = np.fromfile(tmp_path / "lowpass").reshape((2000, len(CENTRES))).T
    assert_same_bits(lowpass, morva.modulation_lowpass(x, FS))
    bank = morva.ModulationFilterbank(FS, CENTRES)
    octave = np.fromfile(tmp_path / "bank").reshape((2000, bank.filters, len(CENTRES)))
    assert_same_bits(octave.transpose(2, 1, 0), bank.process(x))


@pytest.mark.skipif(not (OCTAVE and MEX_DIR), reason="no Octave builds given")
def test_responses_are_the_octave_functions_bits(tmp_path):
    analyzer = morva.design(FS, 100, 1000, 7000, 1, 4, 1.2)
    frequencies = np.linspace(-3000, 9000, 77)
    frequencies.tofile(tmp_path / "f")
    script = f"""
      addpath("{MEX_DIR}");
      a = Morva_new({FS}, 100, 1000, 7000, 1, 4, 1.2);
      f = fopen("f"); frequencies = fread(f, Inf, "double")'; fclose(f);
      H = Morva_response(a, frequencies);
      m = Morva_measures(a);
      f = fopen("H", "w"); fwrite(f, [real(H); imag(H)], "double"); fclose(f);
      f = fopen("m", "w");
      fwrite(f, [m.bandwidth_3db_hz; m.erb_hz; m.group_delay_s; m.envelope_peak_s], "double");
      fclose(f);
    """
    subprocess.run([OCTAVE, "--no-gui", "--quiet", "--eval", script], cwd=tmp_path, check=True)
    bands = analyzer.bands
    parts = np.fromfile(tmp_path / "H").reshape((len(frequencies), 2 * bands)).T
    assert_same_bits(parts[:bands] + 1j * parts[bands:], analyzer.frequency_response(frequencies))
    measures = np.fromfile(tmp_path / "m").reshape((bands, 4)).T
    for octave, python in zip(measures, [analyzer.bandwidth_3db_hz(), analyzer.erb_hz(),
                                         analyzer.group_delay_s(), analyzer.envelope_peak_s()]):
        assert_same_bits(octave, python)
