"""pip's build of the morva package (pyproject.toml): the extension morva._core comes from the
project's own CMake build, with its flags and sources, for the interpreter that runs pip; the
version is the one package/DESCRIPTION names. Everything it writes lies under build-pip/, the CMake
tree among it, so a second build only rebuilds what changed."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
BUILD = ROOT / "build-pip"


def version():
    description = (ROOT / "package" / "DESCRIPTION").read_text()
    return re.search(r"^Version: (\S+)$", description, re.MULTILINE)[1]


class CMakeExtension(build_ext):
    def build_extension(self, ext):
        tree = pathlib.Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release",
                        f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(tree), "--target", "morva_core", "-j", jobs],
                       check=True)
        built = tree / "python" / "morva" / os.path.basename(self.get_ext_filename(ext.name))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


BUILD.mkdir(exist_ok=True)
setup(
    version=version(),
    ext_modules=[Extension("morva._core", sources=[])],
    cmdclass={"build_ext": CMakeExtension},
    options={"build": {"build_base": str(BUILD)}, "egg_info": {"egg_base": str(BUILD)}},
)
