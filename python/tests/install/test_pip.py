"""pip on a copy of this checkout, offline: `pip install .` into a fresh virtual environment, which
then runs the shared cases; `pip wheel .` (the same build, reused), installed into an environment
of a second interpreter of the same version where the machine has one; `pip uninstall` of both.
The copy keeps the checkout free of pip's files, and builds once."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import types

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
VERSION = re.search(r"^Version: (\S+)$", (ROOT / "package" / "DESCRIPTION").read_text(),
                    re.MULTILINE)[1]
OFFLINE = ["--no-index", "--no-build-isolation", "--disable-pip-version-check"]

# Run in a venv: the module it imports, from where, with which version, and the bits of a chain.
CHECK = """
import hashlib, importlib.metadata, sys
import numpy as np
import morva
assert morva.__file__.startswith(sys.prefix), morva.__file__
assert morva.__version__ == importlib.metadata.version("morva"), morva.__version__
signal = np.sin(np.arange(4000) * 0.05) + np.random.default_rng(7).uniform(-1, 1, 4000)
stages = morva.chain(signal, 16000)
digest = hashlib.sha256()
for stage in (stages.envelope, stages.rectified, stages.adapted):
    digest.update(stage.tobytes())
print(morva.__version__, digest.hexdigest())
"""


def run(*command, **options):
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True, **options)
    assert result.returncode == 0, f"{command}:\n{result.stdout}\n{result.stderr}"
    return result.stdout


def environment():
    """This process's environment without the build tree's module on the path."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    return env


def site_packages(python):
    return pathlib.Path(run(python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])")
                        .strip())


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    """A venv with the package installed by `pip install .` (its python), the wheel of
    `pip wheel .`, and the digest of the chain's bits there."""
    top = tmp_path_factory.mktemp("pip")
    checkout = top / "checkout"
    shutil.copytree(ROOT, checkout, ignore=shutil.ignore_patterns(
        ".git", "build", "build-*", "__pycache__"))
    venv = top / "venv"
    run(sys.executable, "-m", "venv", "--system-site-packages", venv)
    python = venv / "bin" / "python"
    run(python, "-m", "pip", "install", *OFFLINE, checkout, env=environment())
    run(python, "-m", "pip", "wheel", *OFFLINE, "--no-deps", "-w", top / "wheels", checkout,
        env=environment())
    (wheel,) = (top / "wheels").glob("morva-*.whl")
    return types.SimpleNamespace(python=python, wheel=wheel, top=top, digest=check(python, top))


def check(python, cwd):
    version, digest = run(python, "-c", CHECK, cwd=cwd, env=environment()).split()
    assert version == VERSION
    return digest


def uninstall(python, cwd):
    site = site_packages(python)
    assert (site / "morva").is_dir()
    run(python, "-m", "pip", "uninstall", "-y", "morva", env=environment())
    assert not (site / "morva").exists()
    result = subprocess.run([python, "-c", "import morva"], capture_output=True, text=True,
                            cwd=cwd, env=environment())
    assert "No module named 'morva'" in result.stderr


def test_a_fresh_venv_installs_the_module_with_pip_runs_the_shared_cases_and_uninstalls_it(built):
    python, top = built.python, built.top
    listed = run(python, "-m", "pip", "list", "--disable-pip-version-check")
    assert re.search(rf"^morva +{re.escape(VERSION)}$", listed, re.MULTILINE)
    env = dict(environment(), MORVA_CASE_DIR=str(ROOT / "cases"))
    tests = ROOT / "python" / "tests"
    run(python, "-m", "pytest", "-q", "-p", "no:cacheprovider", tests / "test_cases.py",
        tests / "test_objects.py", cwd=top, env=env)
    uninstall(python, top)


def other_interpreter():
    """An interpreter on PATH of this one's version that is not this one (nor a venv of it)."""
    ours = pathlib.Path(sys.base_prefix).resolve()
    names = (f"python{sys.version_info.major}.{sys.version_info.minor}", "python3")
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        for name in names:
            candidate = pathlib.Path(folder) / name
            if not os.access(candidate, os.X_OK):
                continue
            found = subprocess.run(
                [candidate, "-c", "import sys; print(*sys.version_info[:2], sys.base_prefix)"],
                capture_output=True, text=True)
            if found.returncode:
                continue
            major, minor, prefix = found.stdout.split(maxsplit=2)
            if ((int(major), int(minor)) == sys.version_info[:2]
                    and pathlib.Path(prefix.strip()).resolve() != ours):
                return candidate
    return None


def test_a_second_interpreter_of_the_same_version_installs_the_wheel(built, tmp_path):
    other = other_interpreter()
    if other is None:
        pytest.skip(f"no other Python {sys.version_info.major}.{sys.version_info.minor} on PATH")
    venv = tmp_path / "venv"
    run(other, "-m", "venv", venv)
    second = venv / "bin" / "python"
    run(second, "-m", "pip", "install", "--no-index", "--no-deps",
        "--disable-pip-version-check", built.wheel, env=environment())
    if subprocess.run([second, "-c", "import numpy"], capture_output=True).returncode:
        # No numpy of its own, and none to fetch offline: this interpreter's, which is built for
        # the same version, alone on its path.
        import numpy

        lent = tmp_path / "numpy-only"
        lent.mkdir()
        (lent / "numpy").symlink_to(pathlib.Path(numpy.__file__).parent)
        (site_packages(second) / "numpy-only.pth").write_text(f"{lent}\n")
    assert check(second, tmp_path) == built.digest
    uninstall(second, tmp_path)
