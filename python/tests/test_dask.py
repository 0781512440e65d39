"""The corpus example on a local Dask cluster of two worker processes: eight short files, saved
and returned, equal to a serial run bit for bit."""

import pathlib
import sys

import numpy as np
import pytest
import scipy.io
import soundfile

import morva
from conftest import assert_same_bits

EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "examples"
sys.path.insert(0, str(EXAMPLES))
import corpus  # noqa: E402


@pytest.fixture
def files(tmp_path):
    rng = np.random.default_rng(50)
    paths = []
    for i in range(8):
        rate = (16000, 22050, 44100, 8000)[i % 4]
        t = np.arange(int(0.2 * rate)) / rate
        tone = 0.3 * np.sin(2 * np.pi * 300 * (i + 1) * t) + 0.05 * rng.standard_normal(len(t))
        frames = np.stack([tone, tone[::-1]], axis=1) if i % 3 == 0 else tone
        paths.append(str(tmp_path / f"in{i}.wav"))
        soundfile.write(paths[-1], frames, rate, subtype="FLOAT")
    return paths


def test_a_corpus_on_a_local_cluster_equals_a_serial_run(files, tmp_path):
    from dask.distributed import Client, LocalCluster

    serial = {path: morva.process_file(path, bands_per_erb=2) for path in files}
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        saved, failed = corpus.process_corpus(client, files, str(out_dir), bands_per_erb=2)
        returned, _ = corpus.process_corpus(client, files + [str(tmp_path / "none.wav")],
                                            bands_per_erb=2)
    assert not failed and list(saved) == files
    assert list(returned) == files
    for path in files:
        expected = serial[path]
        mat = scipy.io.loadmat(saved[path])
        assert saved[path] == str(out_dir / (pathlib.Path(path).stem + ".mat"))
        assert mat["fs"][0, 0] == expected.fsample and mat["bands_per_erb"][0, 0] == 2
        assert mat["f_high_hz"][0, 0] == min(8000, 0.45 * expected.fsample)
        assert_same_bits(mat["center_frequencies_hz"][0], expected.center_frequencies_hz)
        for stage in ("envelope", "rectified", "adapted"):
            assert_same_bits(mat[stage], getattr(expected, stage))
            assert_same_bits(getattr(returned[path], stage), getattr(expected, stage))
    assert not list(out_dir.glob("*.part"))


def test_the_script_on_a_scheduler_s_address_reports_failed_inputs_and_goes_on(files, tmp_path,
                                                                              capsys):
    from dask.distributed import LocalCluster

    with LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster:
        status = corpus.main(["--scheduler", cluster.scheduler_address, "--out-dir",
                              str(tmp_path / "out"), files[0], str(tmp_path / "missing.wav")])
    assert status == 1
    out, err = capsys.readouterr()
    assert out.strip() == str(tmp_path / "out" / "in0.mat")
    assert "missing.wav: [Errno 2]" in err and "1 succeeded, 1 failed" in err


def carry_on(carried, piece):
    """A task: the next piece through the analyzer and the chain that the previous task left."""
    analyzer, chain = carried[0], carried[1]
    return analyzer, chain, analyzer.process(piece), chain.process(piece)


def test_an_analyzer_and_a_chain_passed_from_worker_to_worker_give_the_uninterrupted_bits():
    from dask.distributed import Client, LocalCluster

    signal = np.random.default_rng(51).uniform(-1, 1, 5 * 1280)
    pieces = np.split(signal, 5)  # multiples of 128, so they give the bits of one call
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        workers = sorted(client.scheduler_info()["workers"])
        carried = (morva.design(16000, 100, 1000, 7000), morva.Chain(16000))
        steps = []
        for i, piece in enumerate(pieces):  # each task on the other worker than the last
            carried = client.submit(carry_on, carried, piece, workers=[workers[i % 2]],
                                    allow_other_workers=False, pure=False)
            steps.append(carried)
        results = client.gather(steps)
    assert_same_bits(np.hstack([r[2] for r in results]),
                     morva.design(16000, 100, 1000, 7000).process(signal))
    whole = morva.Chain(16000).process(signal)
    for stage in range(3):
        assert_same_bits(np.hstack([r[3][stage] for r in results]), whole[stage])


def test_every_channel_apart_is_saved_channels_last_each_as_if_chosen(files, tmp_path):
    stereo = files[0]  # of two channels
    saved = scipy.io.loadmat(corpus.process_one(stereo, str(tmp_path), channel="each"))
    for k in (1, 2):
        alone = morva.process_file(stereo, channel=k)
        for stage in ("envelope", "rectified", "adapted"):
            assert saved[stage].shape == getattr(alone, stage).shape + (2,)
            assert_same_bits(saved[stage][:, :, k - 1], getattr(alone, stage))
