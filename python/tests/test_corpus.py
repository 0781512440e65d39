"""The corpus example's own safeguards, without a cluster: two inputs of one name refused before
any work, every save through a temporary file of its own, and workers by the CPUs it may use."""

import os
import pathlib
import subprocess
import sys
import threading

import numpy as np
import pytest
import scipy.io

EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "examples"
sys.path.insert(0, str(EXAMPLES))
import corpus  # noqa: E402


def test_two_inputs_of_one_name_are_refused_before_any_work(tmp_path, capsys):
    paths = [str(tmp_path / "a" / "x.wav"), str(tmp_path / "b" / "x.wav")]
    with pytest.raises(ValueError, match="would both write"):
        corpus.process_corpus(None, paths, str(tmp_path / "out"))
    assert corpus.main(["--out-dir", str(tmp_path / "out")] + paths) == 2
    assert f"{paths[0]} and {paths[1]} would both write" in capsys.readouterr().err
    assert not (tmp_path / "out").exists()


class Stages:
    """What save takes, each array filled with one value."""

    def __init__(self, value):
        self.fsample = 16000.0
        self.center_frequencies_hz = np.arange(1.0, 4.0)
        self.envelope = self.rectified = self.adapted = np.full((3, 20000), float(value))


def test_saves_of_one_name_at_once_never_mix(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    savers = [threading.Thread(target=corpus.save,
                               args=(Stages(i), str(tmp_path / f"{i}" / "x.wav"), str(out), {}))
              for i in range(8)]
    for saver in savers:
        saver.start()
    for saver in savers:
        saver.join()
    assert sorted(os.listdir(out)) == ["x.mat"]
    saved = scipy.io.loadmat(out / "x.mat")
    value = saved["adapted"][0, 0]
    for stage in ("envelope", "rectified", "adapted"):
        assert (saved[stage] == value).all()
    assert saved["input"][0] == str(tmp_path / f"{int(value)}" / "x.wav")


def test_the_default_workers_are_the_cpus_this_process_may_use():
    code = ("import os, sys; os.sched_setaffinity(0, {0}); sys.path.insert(0, %r); "
            "import corpus; print(corpus.default_workers())" % str(EXAMPLES))
    shown = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                           check=True, env=os.environ)
    assert shown.stdout.strip() == "1"
