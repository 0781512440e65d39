"""The auditory model of the morva plug-ins for numpy, bit for bit.

A gammatone filterbank (``design``, ``Analyzer``: Morva_new and Morva_run), threshold
rectification with a 1 kHz lowpass (``rectlow``, ``Rectifier``), five divisive adaptation
loops (``adapt``, ``Adaptation``), the whole chain as the morva tool runs it (``chain``,
``Chain``, ``process_file``), the Toeplitz builder ``diagfill``, and ``plot``, the morva tool's
picture of the stages (with matplotlib, when it is installed).

Every result holds the bits the plug-ins give for the same input. Inputs are 1-D real arrays
(float64 is used as it is; float16, float32, integers, lists and non-contiguous arrays are
converted to a float64 copy; complex, boolean and other arrays are refused with TypeError) and
are never written. Banks of signals come out as C-contiguous arrays of shape (bands, samples).
The GIL is released while a kernel runs, so objects in separate threads run in parallel.

Example
-------
>>> import morva
>>> stages = morva.process_file("speech.wav")
>>> stages.adapted.shape                   # (bands, samples)
>>> analyzer = morva.design(16000, 100, 1000, 6000)
>>> out = analyzer.process(signal)         # complex128, states carried to the next call
"""

import re
from typing import NamedTuple

import numpy as np

from ._core import (
    __version__,
    Adaptation,
    Analyzer,
    Chain,
    DesignError,
    ModulationFilterbank,
    ModulationLowpass,
    Rectifier,
    Synthesizer,
    adapt,
    design,
    diagfill,
    modulation_filterbank,
    modulation_lowpass,
    rectlow,
)
from ._picture import plot

__all__ = [
    "Adaptation",
    "Analyzer",
    "Chain",
    "DesignError",
    "ModulationFilterbank",
    "ModulationLowpass",
    "Rectifier",
    "Stages",
    "Synthesizer",
    "adapt",
    "chain",
    "design",
    "diagfill",
    "modulation_filterbank",
    "modulation_lowpass",
    "plot",
    "process_file",
    "read_sound",
    "rectlow",
]


class Stages(NamedTuple):
    """What ``chain`` and ``process_file`` return: the stages the morva tool saves, each float64
    of shape (bands, samples), with the sampling rate and the bands' center frequencies."""

    fsample: float
    center_frequencies_hz: np.ndarray
    envelope: np.ndarray  #: sqrt(re*re + im*im) of the filterbank output
    rectified: np.ndarray  #: the output's real part after rectlow
    adapted: np.ndarray  #: that after adapt


def chain(signal, fsample, f_low=100.0, f_base=1000.0, f_high=None, bands_per_erb=1.0,
          gamma_order=4.0, bandwidth_factor=1.0):
    """Runs the whole model over a signal, as the morva tool does.

    The filterbank (``design``'s parameters), then each band's real part through rectlow
    (threshold 0) and that through adapt (its defaults): the bits of Morva_run over the whole
    signal, rectlow(real(OUT(k,:)), fsample) and adapt(..., fsample) per band.

    Parameters
    ----------
    signal : array_like, shape (samples,), real
        Converted as ``Analyzer.process`` converts it; never written.
    fsample : float
        Sampling rate in Hz.
    f_low, f_base : float, defaults 100 and 1000
    f_high : float, optional
        Default: 8000, or 0.45 * fsample when that is lower.
    bands_per_erb, gamma_order, bandwidth_factor : float, defaults 1, 4 and 1
        As for ``design``.

    Returns
    -------
    Stages
        fsample, center_frequencies_hz and the three stages; they take 24 bytes per band and
        sample (use ``Chain`` on pieces for long recordings).

    Raises
    ------
    TypeError, ValueError
        A signal that is not 1-D real numbers; a design that cannot be made or run
        (``DesignError``).
    """
    bank = Chain(fsample, f_low, f_base, f_high, bands_per_erb, gamma_order, bandwidth_factor)
    envelope, rectified, adapted = bank.process(signal)
    return Stages(bank.fsample, bank.center_frequencies_hz, envelope, rectified, adapted)


def read_sound(path, channel=None):
    """Reads a sound file with soundfile (libsndfile: WAV, FLAC, AIFF, Ogg, ...).

    Parameters
    ----------
    path : str or os.PathLike
    channel : int, optional
        The channel to take, from 0. Default: all channels averaged, each sample as the sum of
        the channels in channel order divided by their count (as the morva tool mixes them).

    Returns
    -------
    (signal, fsample) : (numpy.ndarray float64 of shape (samples,), float)
        Samples as libsndfile scales them (full scale at 1).

    Raises
    ------
    OSError
        A file that cannot be opened.
    ValueError
        A file libsndfile cannot read, one cut short of what its header says, one with no
        samples or with samples that are not finite, or a channel it does not have.
    """
    import soundfile

    with open(path, "rb") as file:
        try:
            sound = soundfile.SoundFile(file)
        except (RuntimeError, TypeError) as error:
            raise ValueError(f"{path}: not a sound file libsndfile reads ({error})") from None
        with sound:
            channels, frames = sound.channels, sound.frames
            short = _cut_short(sound.extra_info)
            if short:
                raise ValueError(f"{path}: cut short: its header gives {short}")
            if channel is not None and not 0 <= channel < channels:
                raise ValueError(f"{path}: has {channels} channel(s); there is no channel {channel}")
            # In blocks until the data ends, so a header that claims more than the file holds
            # costs neither memory nor time.
            pieces = []
            while True:
                block = sound.read(65536, dtype="float64", always_2d=True)
                if len(block) == 0:
                    break
                if channel is not None:
                    pieces.append(block[:, channel].copy())
                    continue
                # From the first channel on, so one channel passes as it is, -0 included.
                mixed = block[:, 0].copy()
                for c in range(1, channels):
                    mixed += block[:, c]
                pieces.append(mixed / channels)
    signal = np.concatenate(pieces) if pieces else np.zeros(0)
    if len(signal) < frames:
        raise ValueError(f"{path}: cut short: {len(signal)} of the {frames} frames its header "
                         "promises")
    if len(signal) == 0:
        raise ValueError(f"{path}: holds no samples")
    bad = np.flatnonzero(~np.isfinite(signal))
    if bad.size:
        raise ValueError(f"{path}: sample {bad[0]} ({bad[0] / sound.samplerate:.6f} s) is not "
                         "finite")
    return signal, float(sound.samplerate)


def _cut_short(log):
    """What libsndfile's log says a file lacks: it reads a file whose chunks claim more than it
    holds as if it were complete, and notes each such chunk as "NAME : CLAIMED (should be
    ACTUAL)"; the data chunk says the most."""
    found = []
    for line in log.splitlines():
        match = re.match(r"\s*(\S.*?)\s*: (\d+) \(should be (\d+)\)", line)
        if match and int(match[2]) > int(match[3]):
            found.append(f"{match[1]} as {match[2]} bytes, the file holds {match[3]}")
    data = [f for f in found if f.split(" as ")[0] in ("data", "SSND")]
    return (data or found or [None])[-1]


def process_file(path, channel=None, f_low=100.0, f_base=1000.0, f_high=None,
                 bands_per_erb=1.0, gamma_order=4.0, bandwidth_factor=1.0):
    """Reads a sound file (``read_sound``) and runs the whole model over it (``chain``).

    Parameters
    ----------
    path : str or os.PathLike
    channel : int, optional
        As for ``read_sound``: default, all channels averaged.
    f_low, f_base, f_high, bands_per_erb, gamma_order, bandwidth_factor
        As for ``chain``.

    Returns
    -------
    Stages

    Raises
    ------
    OSError, ValueError
        As ``read_sound`` and ``chain`` raise them.
    """
    signal, fsample = read_sound(path, channel)
    return chain(signal, fsample, f_low, f_base, f_high, bands_per_erb, gamma_order,
                 bandwidth_factor)
