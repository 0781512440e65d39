"""morva.plot: the morva tool's picture of the three stages, drawn with matplotlib (imported only
when a picture is drawn, so the module works without it)."""

import os

import numpy as np

# Each stage as the tool draws it: its variable, its panel's title and its colour bar's label.
PANELS = (
    ("envelope", "Filterbank envelope |output|, dB re 1", "dB re 1"),
    ("rectified", "After rectlow (linear)", "linear"),
    ("adapted", "After adapt (model units)", "model units"),
)
ENVELOPE_RANGE_DB = 60  # the envelope panel shows this far below its loudest column
MAX_COLUMNS = 1000
MAX_TICKS = 8


def _from_results_file(path):
    """The stages a results file holds, its center frequencies and its length in seconds."""
    import scipy.io

    saved = scipy.io.loadmat(path)
    fsample = float(saved["fs"].ravel()[0])
    stages = {name: saved[name] for name, _, _ in PANELS if name in saved}
    if not stages:
        raise ValueError(f"{path}: holds none of envelope, rectified and adapted")
    frames = next(iter(stages.values())).shape[1]
    if "input_frames" in saved:
        seconds = float(saved["input_frames"].ravel()[0]) / fsample
    else:  # every sample saved, as morva.chain gives them
        seconds = frames / float(saved["frame_rate"].ravel()[0] if "frame_rate" in saved
                                 else fsample)
    return stages, saved["center_frequencies_hz"].ravel(), seconds


def _column_means(values, columns):
    """Column c: the mean of values[:, c*n//columns : (c+1)*n//columns], n the value count."""
    n = values.shape[1]
    starts = np.arange(columns, dtype=np.int64) * n // columns
    counts = np.diff(np.append(starts, n))
    return np.add.reduceat(values, starts, axis=1) / counts


def plot(stages_or_results_file, path=None, *, figsize=(10, 9), dpi=100):
    """Draws the morva tool's picture: a panel per stage, bands by time.

    Each panel shows bands from the lowest (bottom) to the highest, labelled with their center
    frequencies in Hz, over time in seconds, with its own colour bar; each column is the mean of
    the values in its span of time, and there are no more columns than the panel has pixels (at
    most 1000), so nothing aliases. The envelope is in dB re 1 over the 60 dB below its loudest
    column (quieter columns darkest), the rectified stage linear from 0 (or its lowest column when
    that is below 0), the adapted stage in model units from its lowest to its highest column.
    Values that are not finite are drawn grey.

    Parameters
    ----------
    stages_or_results_file : Stages, str or os.PathLike
        What ``chain`` or ``process_file`` return, or a results file of the morva tool (or of
        python/examples/corpus.py), read with scipy.io.loadmat; a file holding only some stages
        gets a panel for each of those.
    path : str or os.PathLike, optional
        Where to save the picture; its extension names the format (.png, .pdf, .svg, ...).
    figsize, dpi
        The figure's size in inches and its pixels per inch.

    Returns
    -------
    matplotlib.figure.Figure

    Raises
    ------
    ImportError
        Without matplotlib (Debian: python3-matplotlib), or scipy for a results file.
    ValueError
        Stages with no samples, or a results file without stages.
    """
    try:
        import matplotlib
        from matplotlib.figure import Figure
    except ImportError as error:
        raise ImportError("morva.plot needs matplotlib (Debian: python3-matplotlib)") from error

    if isinstance(stages_or_results_file, (str, os.PathLike)):
        stages, fc, seconds = _from_results_file(stages_or_results_file)
    else:
        given = stages_or_results_file
        stages = {name: getattr(given, name) for name, _, _ in PANELS}
        fc = np.asarray(given.center_frequencies_hz)
        seconds = given.envelope.shape[1] / given.fsample
    bands, values = next(iter(stages.values())).shape
    if values == 0:
        raise ValueError("there is nothing to draw: the stages hold no samples")

    panels = [p for p in PANELS if p[0] in stages]
    figure = Figure(figsize=figsize, dpi=dpi, layout="constrained")
    axes = figure.subplots(len(panels), 1, squeeze=False)[:, 0]
    colours = matplotlib.colormaps["viridis"].with_extremes(bad="grey")
    ticks = np.unique(np.linspace(0, bands - 1, min(bands, MAX_TICKS)).round().astype(int))
    images = []
    for ax, (_, title, unit) in zip(axes, panels):
        images.append(ax.imshow(np.zeros((bands, 1)), origin="lower", aspect="auto",
                                interpolation="nearest", extent=(0, seconds, -0.5, bands - 0.5),
                                cmap=colours))
        figure.colorbar(images[-1], ax=ax, label=unit)
        ax.set_title(title)
        ax.set_yticks(ticks, [f"{fc[k]:.0f}" for k in ticks])
        ax.set_ylabel("center frequency (Hz)")
        ax.set_xlabel("time (s)")
    # Columns as many as each plot is pixels wide once laid out; twice, since the colour bars'
    # labels, and so the plots' widths, follow the values shown.
    for _ in range(2):
        figure.draw_without_rendering()
        for ax, image, (name, _, _) in zip(axes, images, panels):
            width = max(1, int(ax.get_window_extent().width))
            shown = _column_means(np.asarray(stages[name], dtype=np.float64),
                                  min(MAX_COLUMNS, values, width))
            if name == "envelope":
                shown = 20 * np.log10(np.maximum(shown, 1e-300))
            finite = shown[np.isfinite(shown)]
            low, high = (finite.min(), finite.max()) if finite.size else (0.0, 1.0)
            if name == "envelope":
                low = high - ENVELOPE_RANGE_DB
            elif name == "rectified":
                low = min(0.0, low)
            image.set_data(np.ma.masked_invalid(shown))
            image.set_clim(low, high)
    if path is not None:
        figure.savefig(path)
    return figure
