"""The synthesizer: analysis then synthesis gives the input back, delayed; blocks of any lengths
give the bits of one call; the bits of the plug-ins Morva_synth_new and Morva_synth_run in
octave-cli (where CTest passes their place); its refusals."""

import os
import subprocess

import numpy as np
import pytest

import morva
from conftest import assert_same_bits, random_pieces, random_signal


@pytest.fixture
def analyzer():
    return morva.design(16000, 100, 1000, 7000)


def test_an_impulse_comes_back_at_the_delay(analyzer):
    synthesizer = analyzer.synthesizer(delay=0.004)
    impulse = np.zeros(8192)
    impulse[0] = 1
    response = synthesizer.process(analyzer.process(impulse))
    assert synthesizer.delay_samples == 64
    assert abs(np.argmax(np.abs(response)) - 64) <= 1
    # Flat to 1.33 dB from the lowest to the highest centre.
    spectrum = np.abs(np.fft.rfft(response, 1 << 16))
    f = np.fft.rfftfreq(1 << 16, 1 / 16000)
    fc = analyzer.center_frequencies_hz
    db = 20 * np.log10(spectrum[(f >= fc[0]) & (f <= fc[-1])])
    assert db.max() - db.min() < 1.35
    assert synthesizer.centre_deviation <= 1e-9


def test_blocks_of_any_lengths_give_the_bits_of_one_call(analyzer):
    signal = random_signal(5000, 3)
    bands = analyzer.process(signal)
    whole = analyzer.synthesizer(0.01).process(bands)
    synthesizer = analyzer.synthesizer(0.01)
    pieces, at = [], 0
    for n in random_pieces(len(signal), 4):
        # Columns of the whole array: not contiguous, so converted.
        pieces.append(synthesizer.process(bands[:, at:at + n]))
        at += n
    assert_same_bits(np.concatenate(pieces), whole)
    synthesizer.reset()
    assert_same_bits(synthesizer.process(bands), whole)


def test_the_design_is_the_same_for_given_filters_at_the_rate(analyzer):
    given = morva.Analyzer.from_filters(analyzer.coefficients, analyzer.normalization_factors,
                                        np.zeros((analyzer.bands, analyzer.gamma_order)))
    designed, from_filters = analyzer.synthesizer(), given.synthesizer(fsample=16000)
    for name in ("delays", "phase_factors", "gains"):
        assert_same_bits(getattr(from_filters, name), getattr(designed, name))
    assert designed.bands == analyzer.bands
    assert np.all(np.abs(np.abs(designed.phase_factors) - 1) < 1e-15)
    assert not designed.gains.flags.writeable


@pytest.mark.parametrize("make, error, message", [
    (lambda a: a.synthesizer(-0.001), ValueError, "delay must be finite and from 0 to"),
    (lambda a: a.synthesizer(float("nan")), ValueError, "delay must be finite"),
    (lambda a: a.synthesizer(100.0), ValueError, "delay must be finite"),
    (lambda a: morva.Analyzer.from_filters([0.5], [1.0], [[0.0]]).synthesizer(), ValueError,
     "has no sampling rate"),
    (lambda a: morva.Analyzer.from_filters([1.0], [1.0], [[0.0]]).synthesizer(fsample=8000),
     ValueError, "not inside the unit circle"),
    (lambda a: a.synthesizer().process(np.zeros((3, 10), complex)), ValueError,
     r"bands must be of shape \(29, samples\)"),
    (lambda a: a.synthesizer().process(np.zeros(10, complex)), ValueError,
     "bands must be of shape"),
    (lambda a: a.synthesizer().process(np.full((29, 2), "x")), TypeError,
     "bands must hold complex numbers"),
])
def test_refusals(analyzer, make, error, message):
    with pytest.raises(error, match=message):
        make(analyzer)


OCTAVE = os.environ.get("MORVA_OCTAVE")
MEX_DIR = os.environ.get("MORVA_OCTAVE_MEX_DIR")

# Writes the plug-ins' design and output for the signal as raw doubles.
SCRIPT = r"""1;
function put(name, x)
  f = fopen(name, "w"); fwrite(f, x, "double"); fclose(f);
end
f = fopen("signal", "r"); x = fread(f, Inf, "double")'; fclose(f);
analyzer = Morva_new(44100, 50, 440, 16000, 2);
synth = Morva_synth_new(analyzer, 0.006);
put("delays", [synth.bands.delay]);
put("phase_re", real([synth.bands.phase_factor]));
put("phase_im", imag([synth.bands.phase_factor]));
put("gains", [synth.bands.gain]);
[first, synth] = Morva_synth_run(synth, Morva_run(analyzer, x));
put("signal_out", first);
"""


@pytest.mark.skipif(not (OCTAVE and MEX_DIR), reason="no Octave builds given")
def test_the_plugins_give_the_same_bits(tmp_path):
    signal = random_signal(4000, 9)
    signal.tofile(tmp_path / "signal")
    (tmp_path / "run.m").write_text(SCRIPT)
    subprocess.run([OCTAVE, "--no-gui", "--norc", "--no-history", "--quiet", "--path", MEX_DIR,
                    "run.m"], cwd=tmp_path, check=True, timeout=300)
    analyzer = morva.design(44100, 50, 440, 16000, 2)
    synthesizer = analyzer.synthesizer(0.006)
    read = lambda name: np.fromfile(tmp_path / name, dtype="<f8")
    assert_same_bits(synthesizer.delays.astype(float), read("delays"))
    assert_same_bits(synthesizer.phase_factors.real, read("phase_re"))
    assert_same_bits(synthesizer.phase_factors.imag, read("phase_im"))
    assert_same_bits(synthesizer.gains, read("gains"))
    assert_same_bits(synthesizer.process(analyzer.process(signal)), read("signal_out"))
