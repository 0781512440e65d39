"""The module against the plug-ins themselves, run in octave-cli from their Octave builds: designs
against Morva_new, blocks of any lengths against Morva_run with the structure carried, and the
chain against Morva_run, rectlow and adapt called on the whole signal. Skipped where the Octave
builds are not there (CTest passes their place when it has them)."""

import os
import subprocess

import numpy as np
import pytest

import morva
from conftest import assert_same_bits, random_pieces, random_signal

OCTAVE = os.environ.get("MORVA_OCTAVE")
MEX_DIR = os.environ.get("MORVA_OCTAVE_MEX_DIR")
pytestmark = pytest.mark.skipif(not (OCTAVE and MEX_DIR), reason="no Octave builds given")

DESIGNS = [(16000, 100, 1000, 7000), (44100, 50, 440, 20000, 3, 1, 0.5), (8000, 60, 60, 60)]

# Runs in the folder of its inputs and writes every result as raw doubles, column-major.
SCRIPT = r"""1;  # a script, not a function file
function put(name, x)
  f = fopen(name, "w"); fwrite(f, x, "double"); fclose(f);
end
function x = get(name)
  f = fopen(name, "r"); x = fread(f, Inf, "double")'; fclose(f);
end
signal = get("signal");
blocks = get("blocks");
designs = {DESIGNS};
for d = 1:numel(designs)
  args = num2cell(designs{d});
  a = Morva_new(args{:});
  put(sprintf("fc%d", d), a.center_frequencies_hz);
  put(sprintf("coef_re%d", d), real([a.filters.coefficient]));
  put(sprintf("coef_im%d", d), imag([a.filters.coefficient]));
  put(sprintf("norm%d", d), [a.filters.normalization_factor]);
  out = [];
  start = 1;
  for n = blocks
    [o, a] = Morva_run(a, signal(start:start + n - 1));
    out = [out, o];
    start = start + n;
  end
  put(sprintf("out_re%d", d), real(out));
  put(sprintf("out_im%d", d), imag(out));
  states = vertcat(a.filters.state);
  put(sprintf("state_re%d", d), real(states));
  put(sprintf("state_im%d", d), imag(states));
end
fs = 32000;
out = Morva_run(Morva_new(fs, 100, 1000, 8000), signal);
re = real(out); im = imag(out);
put("envelope", sqrt(re .* re + im .* im));
rectified = zeros(size(re)); adapted = zeros(size(re));
for k = 1:rows(re)
  rectified(k, :) = rectlow(re(k, :), fs);
  adapted(k, :) = adapt(rectified(k, :), fs);
end
put("rectified", rectified);
put("adapted", adapted);
"""


@pytest.fixture(scope="module")
def plugins(tmp_path_factory):
    """The plug-ins' results for SIGNAL in BLOCKS, read back by name and shape."""
    folder = tmp_path_factory.mktemp("octave")
    signal = random_signal(3000, 40)
    blocks = random_pieces(3000, 41)  # any lengths, 0 and 1 among them
    signal.tofile(folder / "signal")
    np.array(blocks, dtype=float).tofile(folder / "blocks")
    designs = ", ".join("[" + " ".join(repr(float(v)) for v in d) + "]" for d in DESIGNS)
    (folder / "run.m").write_text(SCRIPT.replace("DESIGNS", designs))
    subprocess.run([OCTAVE, "--no-gui", "--norc", "--no-history", "--quiet", "--path", MEX_DIR,
                    "run.m"], cwd=folder, check=True, timeout=300)

    def read(name, rows):
        values = np.fromfile(folder / name, dtype="<f8")
        return values.reshape((rows, -1), order="F")

    return signal, blocks, read


@pytest.mark.parametrize("d", range(len(DESIGNS)))
def test_designs_and_blocks_are_morva_new_and_morva_run_with_the_structure_carried(plugins, d):
    signal, blocks, read = plugins
    analyzer = morva.design(*DESIGNS[d])
    bands, n = analyzer.bands, d + 1
    assert_same_bits(analyzer.center_frequencies_hz, read(f"fc{n}", 1)[0])
    assert_same_bits(analyzer.coefficients.real, read(f"coef_re{n}", 1)[0])
    assert_same_bits(analyzer.coefficients.imag, read(f"coef_im{n}", 1)[0])
    assert_same_bits(analyzer.normalization_factors, read(f"norm{n}", 1)[0])
    starts = np.cumsum([0] + blocks)
    out = np.concatenate([analyzer.process(signal[a:b]) for a, b in zip(starts, starts[1:])],
                         axis=1)
    assert_same_bits(out.real, read(f"out_re{n}", bands))
    assert_same_bits(out.imag, read(f"out_im{n}", bands))
    assert_same_bits(analyzer.states.real, read(f"state_re{n}", bands))
    assert_same_bits(analyzer.states.imag, read(f"state_im{n}", bands))


def test_the_chain_is_the_plugins_called_on_the_whole_signal(plugins):
    signal, _, read = plugins
    stages = morva.chain(signal, 32000)
    bands = len(stages.center_frequencies_hz)
    for name in ("envelope", "rectified", "adapted"):
        assert_same_bits(getattr(stages, name), read(name, bands))
