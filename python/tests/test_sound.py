"""Sound input through the morva tool's own reader: channels mixed, taken or kept apart as the tool
does, and every input the tool refuses refused by the module with the tool's message."""

import os
import subprocess

import numpy as np
import pytest
import soundfile

import morva
from conftest import assert_same_bits, random_signal

MORVA = os.environ.get("MORVA")


def write(path, frames, rate=16000, subtype="DOUBLE", format=None):
    soundfile.write(path, frames, rate, subtype=subtype, format=format)
    return path


def test_channels_are_averaged_in_channel_order_taken_alone_or_kept_apart(tmp_path):
    # Values whose sum depends on the order of the additions.
    frames = np.array([[1e16, 1.0, -1e16], [0.1, 0.2, 0.3], [-0.0, -0.0, -0.0]] * 50)
    path = write(tmp_path / "three.wav", frames)
    signal, rate = morva.read_sound(path)
    assert rate == 16000.0
    assert_same_bits(signal, ((frames[:, 0] + frames[:, 1]) + frames[:, 2]) / 3)
    assert signal[0] == 0.0 and np.signbit(signal[2])
    mono = write(tmp_path / "mono.wav", frames[:, 2])
    assert_same_bits(morva.read_sound(mono)[0], frames[:, 2])
    # Counted from 1, as the tool counts them.
    assert_same_bits(morva.read_sound(path, channel=3)[0], frames[:, 2])
    assert_same_bits(morva.read_sound(path, channel="each")[0], frames.T)
    with pytest.raises(morva.InputError, match="has 3 channels; --channel 4 does not exist"):
        morva.read_sound(path, channel=4)
    for wrong in (0, -1, True, 1.0, "all"):
        with pytest.raises(ValueError, match="a channel number from 1, or 'each'"):
            morva.read_sound(path, channel=wrong)


def test_process_file_is_the_chain_over_the_file_and_each_channel_its_own(tmp_path):
    frames = random_signal(6000, 30, scale=0.5).reshape(3000, 2)
    path = write(tmp_path / "noise.flac", frames, 22050, "PCM_24")
    signal, rate = morva.read_sound(path)
    expected = morva.chain(signal, rate, f_low=200, bands_per_erb=2)
    actual = morva.process_file(path, f_low=200, bands_per_erb=2)
    assert actual.fsample == 22050
    for a, e in zip(actual[1:], expected[1:]):
        assert_same_bits(a, e)
    each = morva.process_file(path, channel="each", f_low=200, bands_per_erb=2)
    assert each.adapted.shape == (2,) + expected.adapted.shape
    for k in (1, 2):
        alone = morva.process_file(path, channel=k, f_low=200, bands_per_erb=2)
        for a, e in zip(each[2:], alone[2:]):
            assert_same_bits(a[k - 1], e)


def test_raw_samples_in_the_tools_layout(tmp_path):
    samples = (np.arange(-500, 500, dtype="<i2") * 7)
    path = tmp_path / "in.raw"
    path.write_bytes(samples.tobytes())
    signal, rate = morva.read_sound(path, raw="8000,1,s16le")
    assert rate == 8000
    assert_same_bits(signal, samples / 32768.0)
    with pytest.raises(ValueError, match="ENCODING one of s8, u8, s16le"):
        morva.read_sound(path, raw="8000,1,pcm")


def refused_inputs(folder):
    """(name, bytes) of inputs the tool refuses: files of every format whose header says how long
    it is, cut to half their bytes, and inputs whose samples or stages cannot be used."""
    formats = [("WAV", "PCM_16"), ("WAVEX", "PCM_16"), ("RF64", "PCM_16"), ("W64", "PCM_16"),
               ("AIFF", "PCM_16"), ("AU", "PCM_16"), ("AVR", "PCM_16"), ("CAF", "PCM_16"),
               ("FLAC", "PCM_16"), ("HTK", "PCM_16"), ("SVX", "PCM_16"), ("MAT4", "PCM_16"),
               ("MAT5", "DOUBLE"), ("MPC2K", "PCM_16"), ("NIST", "PCM_16"), ("SDS", "PCM_16"),
               ("VOC", "PCM_16"), ("WVE", "ALAW")]
    signal = random_signal(3000, 7, scale=0.5)
    inputs = []
    for container, subtype in formats:
        whole = folder / f"whole.{container.lower()}"
        rate = 8000 if container == "WVE" else 16000
        write(whole, signal, rate, subtype, container)
        content = whole.read_bytes()
        inputs.append((f"cut.{container.lower()}", content[:len(content) // 2]))
    not_finite = signal.copy()
    not_finite[40] = np.inf
    for name, samples in [("inf.wav", not_finite), ("loud.wav", np.full(500, 1e306)),
                          ("empty.wav", np.zeros(0))]:
        inputs.append((name, write(folder / "made.wav", samples).read_bytes()))
    inputs.append(("text.wav", b"not a sound file"))
    inputs.append(("nothing.wav", b""))
    return inputs


@pytest.mark.skipif(not MORVA, reason="MORVA names no morva tool")
def test_what_the_tool_refuses_the_module_refuses_with_its_message(tmp_path):
    for name, content in refused_inputs(tmp_path):
        path = tmp_path / name
        path.write_bytes(content)
        tool = subprocess.run([MORVA, "--quiet", str(path), "-o", str(tmp_path / "out.mat")],
                              capture_output=True, text=True)
        assert tool.returncode == 1, (name, tool.stderr)
        said = tool.stderr.splitlines()[0]
        with pytest.raises(morva.InputError) as refused:
            morva.process_file(path)
        assert f"morva: {refused.value}" == said, name
        assert not (tmp_path / "out.mat").exists()


def test_paths_that_are_not_there_raise_os_errors(tmp_path):
    for path in (tmp_path / "missing.wav", ""):
        with pytest.raises(FileNotFoundError):
            morva.process_file(path)


def test_a_stream_is_read_as_it_arrives_with_the_bits_of_the_file(tmp_path):
    import threading

    path = write(tmp_path / "in.wav", random_signal(5000, 3, scale=0.5), subtype="PCM_16")
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    # sox writes an AIFF to a pipe with placeholder sizes.
    writer = threading.Thread(target=subprocess.run, args=(
        f"sox {path} -t aiff - > {fifo}",), kwargs={"shell": True, "check": True})
    writer.start()
    streamed = morva.process_file(fifo)
    writer.join()
    for a, e in zip(streamed, morva.process_file(path)):
        assert_same_bits(a, e)


def test_ctrl_c_ends_a_wait_for_a_stream(tmp_path):
    import signal
    import threading

    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    header = write(tmp_path / "in.wav", np.zeros(16000), subtype="PCM_16").read_bytes()[:1044]
    gone = threading.Event()

    def writer():  # a header and some samples, then silence until the reader has gone
        with open(fifo, "wb") as out:
            out.write(header)
            out.flush()
            gone.wait(10)

    thread = threading.Thread(target=writer)
    thread.start()
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            morva.read_sound(fifo)
    finally:
        gone.set()
        thread.join()
        timer.join()
