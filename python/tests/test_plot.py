"""morva.plot: the tool's three panels from stages and from results files, drawn into files."""

import os
import struct
import subprocess
import sys

import numpy as np
import pytest

import morva
from conftest import random_signal

pytest.importorskip("matplotlib")

FS = 16000
TITLES = ["Filterbank envelope |output|, dB re 1", "After rectlow (linear)",
          "After adapt (model units)"]


def signal():
    t = np.arange(int(0.6 * FS)) / FS
    tone = 0.3 * np.sin(2 * np.pi * 1000 * t) * (t < 0.2)
    return tone + 0.01 * random_signal(len(t), 60)


def png_size(path):
    with open(path, "rb") as file:
        header = file.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", header[16:24])


def panels(figure):
    """The plots (those with an image), without the colour bars."""
    return [ax for ax in figure.axes if ax.images and ax.get_title()]


def test_stages_are_drawn_as_the_tool_draws_them(tmp_path):
    stages = morva.chain(signal(), FS)
    adapted = stages.adapted.copy()
    adapted[0, :100] = np.nan
    stages = stages._replace(adapted=adapted)
    path = tmp_path / "stages.png"
    figure = morva.plot(stages, path, figsize=(8, 7), dpi=100)
    assert png_size(path) == (800, 700) and os.path.getsize(path) > 20000
    drawn = panels(figure)
    assert [ax.get_title() for ax in drawn] == TITLES and len(figure.axes) == 6
    bands, samples = stages.envelope.shape
    for ax in drawn:
        assert ax.get_xlim() == (0, samples / FS) and ax.get_ylim() == (-0.5, bands - 0.5)
        assert (ax.get_xlabel(), ax.get_ylabel()) == ("time (s)", "center frequency (Hz)")
        labels = [float(t.get_text()) for t in ax.get_yticklabels()]
        ticks = np.rint(ax.get_yticks()).astype(int)
        np.testing.assert_array_equal(labels, np.round(stages.center_frequencies_hz[ticks]))
        assert ticks[0] == 0 and ticks[-1] == bands - 1
    images = [ax.images[0] for ax in drawn]
    columns = images[0].get_array().shape[1]
    # A column per pixel of the plot: fewer than the samples, so each is a mean.
    assert columns == int(drawn[0].get_window_extent().width) < 1000
    first = stages.envelope[:, :samples // columns].mean(axis=1)
    np.testing.assert_allclose(images[0].get_array()[:, 0], 20 * np.log10(first), rtol=1e-12)
    loudest = images[0].get_array().max()
    assert images[0].get_clim() == (loudest - 60, loudest)
    assert images[1].get_clim() == (0, images[1].get_array().max())
    assert images[2].get_clim() == (images[2].get_array().min(), images[2].get_array().max())
    assert images[2].get_array().mask[0, 0] and not images[2].get_array().mask[1:, 0].any()


def test_a_results_file_of_the_tool_draws_as_the_stages_it_holds(tmp_path):
    tool = os.environ.get("MORVA")
    if not tool:
        pytest.skip("the morva tool is not built")
    import soundfile

    x = signal()
    soundfile.write(tmp_path / "in.wav", x, FS, subtype="DOUBLE")
    subprocess.run([tool, "--quiet", "-o", tmp_path / "all.mat", tmp_path / "in.wav"],
                   check=True)
    subprocess.run([tool, "--quiet", "--frame-rate", "1000", "--stages", "adapted", "-o",
                    tmp_path / "frames.mat", tmp_path / "in.wav"], check=True)
    from_file = morva.plot(tmp_path / "all.mat", tmp_path / "all.png")
    from_stages = morva.plot(morva.chain(x, FS))
    assert png_size(tmp_path / "all.png") == (1000, 900)
    for a, b in zip(panels(from_file), panels(from_stages)):
        assert a.get_title() == b.get_title() and a.get_xlim() == b.get_xlim()
        np.testing.assert_array_equal(a.images[0].get_array(), b.images[0].get_array())
    (only,) = panels(morva.plot(str(tmp_path / "frames.mat")))
    assert only.get_title() == TITLES[2] and only.get_xlim() == (0, len(x) / FS)
    assert only.images[0].get_array().shape[1] == 600  # as many frames as the file holds


def test_nothing_to_draw_is_refused_and_the_module_imports_without_matplotlib(tmp_path):
    empty = morva.chain(np.zeros(0), FS)
    with pytest.raises(ValueError, match="nothing to draw"):
        morva.plot(empty)
    hidden = ("import sys; sys.modules['matplotlib'] = None; import morva\n"
              "try:\n    morva.plot(None)\nexcept ImportError as e:\n    print(e)")
    shown = subprocess.run([sys.executable, "-c", hidden], capture_output=True, text=True,
                           check=True)
    assert shown.stdout.strip() == "morva.plot needs matplotlib (Debian: python3-matplotlib)"
