"""The morva tool's results files read with scipy.io.loadmat: each stage saved at full rate is what
the module's plug-in functions give for the whole signal (Morva_run with the saved analyzer,
rectlow and adapt per band, the envelope sqrt(re^2 + im^2)), and frames are their means, for
several lengths, block sizes, channel choices and a calibration."""

import os
import subprocess

import numpy as np
import pytest
import scipy.io
import soundfile

import morva
from conftest import assert_same_bits

MORVA = os.environ.get("MORVA")
pytestmark = pytest.mark.skipif(not MORVA, reason="MORVA names no morva tool")

CASES = [  # frames, channels, fsample, options
    (1, 1, 16000, []),
    (129, 2, 22050, ["--block", "128"]),
    (3001, 1, 44100, ["--block", "4096"]),
    (2000, 2, 48000, ["--frame-rate", "1000"]),
    (4000, 3, 32000, ["--channel", "3", "--full-scale-spl", "80", "--frame-rate", "300"]),
]


def frame_means(values, fsample, rate):
    """Frame j from sample floor(j fs / rate) on, each the sum in time order over the count."""
    samples = values.shape[1]
    frames = -(-samples * rate // fsample)
    starts = [j * fsample // rate for j in range(frames)] + [samples]
    return np.stack([np.cumsum(values[:, a:b], axis=1)[:, -1] / (b - a)
                     for a, b in zip(starts, starts[1:])], axis=1)


@pytest.mark.parametrize("frames, channels, fsample, options", CASES)
def test_saved_stages_are_the_plugins_on_the_whole_signal(tmp_path, frames, channels, fsample,
                                                          options):
    x = np.random.default_rng(frames).uniform(-1, 1, (frames, channels))
    soundfile.write(tmp_path / "in.wav", x, fsample, subtype="DOUBLE")
    subprocess.run([MORVA, str(tmp_path / "in.wav"), "-o", str(tmp_path / "in.mat"), "--quiet",
                    *options], check=True, capture_output=True)
    saved = scipy.io.loadmat(tmp_path / "in.mat")

    if "--channel" in options:
        signal = x[:, 2].copy()
    else:
        signal = x[:, 0].copy()
        for c in range(1, channels):
            signal = signal + x[:, c]
        signal = signal / channels
    if "--full-scale-spl" in options:
        gain = 10.0 ** ((80 - 100) / 20)
        assert saved["input_gain"][0, 0] == gain and saved["full_scale_spl"][0, 0] == 80
        signal = signal * gain
    else:
        assert saved["input_gain"][0, 0] == 1 and saved["full_scale_spl"].size == 0

    structure = saved["analyzer"][0, 0]
    filters = structure["filters"][0]
    bands = filters.size
    coefficients = np.array([f["coefficient"][0, 0] for f in filters])
    factors = np.array([f["normalization_factor"][0, 0] for f in filters])
    order = int(structure["gamma_order"][0, 0])
    designed = morva.design(fsample, 100, 1000, min(8000, 0.45 * fsample))
    assert_same_bits(coefficients, designed.coefficients)
    assert_same_bits(factors, designed.normalization_factors)
    assert_same_bits(saved["center_frequencies_hz"][0], designed.center_frequencies_hz)
    assert np.all(np.array([f["state"] for f in filters]) == 0) and order == 4

    analyzer = morva.Analyzer.from_filters(coefficients, factors, np.zeros((bands, order)))
    out = analyzer.process(signal)
    stages = {"envelope": np.sqrt(out.real * out.real + out.imag * out.imag),
              "rectified": np.stack([morva.rectlow(out[k].real, fsample) for k in range(bands)])}
    stages["adapted"] = np.stack([morva.adapt(stages["rectified"][k], fsample)
                                  for k in range(bands)])
    rate = int(options[options.index("--frame-rate") + 1]) if "--frame-rate" in options else None
    assert saved["frame_rate"][0, 0] == (rate or fsample)
    for name, values in stages.items():
        expected = values if rate is None else frame_means(values, fsample, rate)
        assert_same_bits(saved[name], expected)


@pytest.mark.parametrize("channels, options", [(1, []), (2, ["--channels", "each"])])
def test_saved_modulation_stages_are_the_modules_on_the_adapted_stage(tmp_path, channels,
                                                                      options):
    fsample = 16000
    x = np.random.default_rng(7).uniform(-1, 1, (3000, channels))
    soundfile.write(tmp_path / "in.wav", x, fsample, subtype="DOUBLE")
    subprocess.run([MORVA, str(tmp_path / "in.wav"), "-o", str(tmp_path / "in.mat"), "--quiet",
                    "--stages", "adapted,modulation,modulation_bank", *options],
                   check=True, capture_output=True)
    saved = scipy.io.loadmat(tmp_path / "in.mat")
    centres = saved["center_frequencies_hz"][0]
    bands = centres.size
    adapted = saved["adapted"].reshape(bands, -1, channels, order="F")
    filters = saved["modulation_frequencies_hz"].size
    bank = saved["modulation_bank"].reshape(bands, filters, -1, channels, order="F")
    for c in range(channels):
        assert_same_bits(saved["modulation"].reshape(bands, -1, channels, order="F")[:, :, c],
                         morva.modulation_lowpass(adapted[:, :, c], fsample))
        assert_same_bits(bank[:, :, :, c],
                         morva.modulation_filterbank(adapted[:, :, c], fsample, centres))
    filterbank = morva.ModulationFilterbank(fsample, centres)
    assert np.array_equal(saved["modulation_frequencies_hz"][0],
                          filterbank.modulation_frequencies_hz)
    assert np.array_equal(saved["modulation_filters_per_band"][0], filterbank.filters_per_band)
