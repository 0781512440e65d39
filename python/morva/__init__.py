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

import numbers
import os
from typing import NamedTuple

import numpy as np

from ._core import (
    EVERY_CHANNEL,
    __version__,
    Adaptation,
    Analyzer,
    Chain,
    DesignError,
    InputError,
    ModulationFilterbank,
    ModulationLowpass,
    Rectifier,
    Sound,
    Synthesizer,
    adapt,
    default_f_high,
    design,
    diagfill,
    modulation_filterbank,
    modulation_lowpass,
    overflow_reason,
    rectlow,
)
from ._picture import plot

__all__ = [
    "Adaptation",
    "Analyzer",
    "Chain",
    "DesignError",
    "InputError",
    "ModulationFilterbank",
    "ModulationLowpass",
    "Rectifier",
    "Sound",
    "Stages",
    "Synthesizer",
    "adapt",
    "chain",
    "default_f_high",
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
        Default: default_f_high(fsample), 8000 or 0.45 * fsample when that is lower.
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


# The morva tool's block: which stage its overflow check names first depends on it.
_TOOL_BLOCK = 1024
# Frames per read of a sound; a multiple of 128, so the chain gives one call's bits.
_READ_FRAMES = 65536


def _open_sound(path, channel, raw):
    """The tool's reader over path, with read_sound's channel counted as the tool counts it."""
    path = os.fspath(path)
    if isinstance(channel, str) and channel == "each":
        number = EVERY_CHANNEL
    elif channel is None:
        number = 0
    elif isinstance(channel, numbers.Integral) and not isinstance(channel, bool) and channel >= 1:
        number = int(channel)
    else:
        raise ValueError(f"channel is None (the mean), a channel number from 1, or 'each'; "
                         f"not {channel!r}")
    if path != "-":
        os.stat(path)  # OSError for a path that is not there or cannot be reached
    return Sound(path, number, raw)


def _shown_name(path):
    path = os.fspath(path)
    return "standard input" if path == "-" else path


def read_sound(path, channel=None, raw=None):
    """Reads a sound with the morva tool's own reader and every check it makes.

    Parameters
    ----------
    path : str or os.PathLike
        A sound file libsndfile reads, a FIFO, or "-" for standard input; a stream is read as it
        arrives.
    channel : int or "each", optional
        The channel to take, counted from 1 as the tool counts them (``--channel K``); "each" for
        every channel apart (``--channels each``). Default: all channels averaged, each sample
        the sum of the channels in channel order divided by their count.
    raw : str, optional
        The tool's ``--raw`` layout of a headerless input, "RATE,CHANNELS,ENCODING".

    Returns
    -------
    (signal, fsample) : (numpy.ndarray, float)
        float64 samples as libsndfile scales them (full scale at 1), shaped (samples,), or
        (channels, samples) for "each".

    Raises
    ------
    OSError
        A path that is not there or cannot be opened.
    InputError (a ValueError)
        What the tool refuses, with its message: a file that is not a sound libsndfile reads,
        is empty, holds no samples, a NaN or infinite sample, or fewer data than its header
        promises, or lacks the channel.
    """
    sound = _open_sound(path, channel, raw)
    blocks = []
    while True:
        block = sound.read(_READ_FRAMES)
        if block.shape[-1] == 0:
            break
        blocks.append(block)
    return np.concatenate(blocks, axis=-1), sound.fsample


def process_file(path, channel=None, f_low=100.0, f_base=1000.0, f_high=None,
                 bands_per_erb=1.0, gamma_order=4.0, bandwidth_factor=1.0, raw=None):
    """Runs the whole model over a sound (``chain``), read as ``read_sound`` reads it.

    Parameters
    ----------
    path, channel, raw
        As for ``read_sound``; with channel "each", every channel runs through a chain of its
        own, with the bits of choosing that channel.
    f_low, f_base, f_high, bands_per_erb, gamma_order, bandwidth_factor
        As for ``chain``.

    Returns
    -------
    Stages
        Each stage (bands, samples), or (channels, bands, samples) for "each".

    Raises
    ------
    OSError, InputError (a ValueError)
        As ``read_sound`` raises them; InputError too, with the morva tool's reason, for an
        input so large that a stage overflows its precision.
    DesignError (a ValueError)
        A design that cannot be made or run.
    """
    sound = _open_sound(path, channel, raw)
    each = isinstance(channel, str)
    chains = [Chain(sound.fsample, f_low, f_base, f_high, bands_per_erb, gamma_order,
                    bandwidth_factor) for _ in range(sound.channels if each else 1)]
    pieces = [([], [], []) for _ in chains]
    done = 0
    while True:
        block = sound.read(_READ_FRAMES)
        if block.shape[-1] == 0:
            break
        for c, bank in enumerate(chains):
            stages = bank.process(block[c] if each else block)
            _refuse_overflow(path, stages, done, sound.fsample)
            for kept, stage in zip(pieces[c], stages):
                kept.append(stage)
        done += block.shape[-1]
    joined = [[np.concatenate(kept, axis=1) for kept in channel_pieces]
              for channel_pieces in pieces]
    stages = [np.stack(s) for s in zip(*joined)] if each else joined[0]
    return Stages(chains[0].fsample, chains[0].center_frequencies_hz, *stages)


def _refuse_overflow(path, stages, first, fsample):
    """Raises the tool's InputError where a stage holds a value that is not finite: the tool
    checks its blocks in turn, each stage in order, so the earliest block decides, then the
    stage."""
    found = []
    for index, stage in enumerate(stages):
        bad = np.flatnonzero(~np.isfinite(stage).all(axis=0))
        if bad.size:
            found.append(((first + int(bad[0])) // _TOOL_BLOCK, index, first + int(bad[0])))
    if found:
        _, index, sample = min(found)
        raise InputError(f"{_shown_name(path)}: {overflow_reason(index, sample / fsample)}")
