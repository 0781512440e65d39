"""Sound files: channels mixed as the morva tool mixes them, and files that cannot be used."""

import numpy as np
import pytest
import soundfile

import morva
from conftest import assert_same_bits, random_signal


def write(path, frames, rate=16000, subtype="DOUBLE"):
    soundfile.write(path, frames, rate, subtype=subtype)
    return path


def test_channels_are_averaged_in_channel_order_or_taken_alone(tmp_path):
    # Values whose sum depends on the order of the additions.
    frames = np.array([[1e16, 1.0, -1e16], [0.1, 0.2, 0.3], [-0.0, -0.0, -0.0]] * 50)
    path = write(tmp_path / "three.wav", frames)
    signal, rate = morva.read_sound(path)
    assert rate == 16000.0
    assert_same_bits(signal, ((frames[:, 0] + frames[:, 1]) + frames[:, 2]) / 3)
    assert signal[0] == 0.0 and np.signbit(signal[2])
    mono = write(tmp_path / "mono.wav", frames[:, 2])
    assert_same_bits(morva.read_sound(mono)[0], frames[:, 2])
    assert_same_bits(morva.read_sound(path, channel=2)[0], frames[:, 2])
    with pytest.raises(ValueError, match="has 3 channel.* no channel 3"):
        morva.read_sound(path, channel=3)


def test_process_file_is_the_chain_over_the_file(tmp_path):
    frames = random_signal(3000, 30, scale=0.5)
    path = write(tmp_path / "noise.flac", frames, 22050, "PCM_24")
    signal, rate = morva.read_sound(path)
    expected = morva.chain(signal, rate, f_low=200, bands_per_erb=2)
    actual = morva.process_file(path, f_low=200, bands_per_erb=2)
    assert actual.fsample == 22050
    for a, e in zip(actual[1:], expected[1:]):
        assert_same_bits(a, e)


def test_files_that_cannot_be_used_are_refused_with_their_reason(tmp_path):
    good = write(tmp_path / "good.wav", np.zeros(4000), subtype="PCM_16")
    cut = tmp_path / "cut.wav"
    cut.write_bytes(good.read_bytes()[:1000])
    bad_samples = np.zeros(100)
    bad_samples[40] = np.inf
    text = tmp_path / "text.wav"
    text.write_text("not a sound file")
    cases = [
        (cut, ValueError, "cut short: its header gives data as 8000 bytes, the file holds 956"),
        (write(tmp_path / "inf.wav", bad_samples), ValueError, r"sample 40 \(0.002500 s\) is not"),
        (write(tmp_path / "empty.wav", np.zeros(0)), ValueError, "holds no samples"),
        (text, ValueError, "not a sound file libsndfile reads"),
        (tmp_path / "missing.wav", FileNotFoundError, "missing.wav"),
        ("", FileNotFoundError, ""),
    ]
    for path, error, says in cases:
        with pytest.raises(error, match=says):
            morva.process_file(path)
