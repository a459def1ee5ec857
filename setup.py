"""The build step of `pip install .` (pyproject.toml): CMake builds the
module kts_io._kts_io and installs the package (component python) into a
staging folder; the package, its module and the shared library libkts_io
it links (beside the module, found through the module's $ORIGIN run path)
go into the wheel. The rest of the project (tool, tests, C interface) is
not built. CMake and a C++17 compiler come from the system, as do NumPy
and pybind11 for the interpreter that runs pip.

Environment: CMAKE_BUILD_PARALLEL_LEVEL (jobs, default 4), KTS_IO_CMAKE_ARGS
(more configure arguments, split at blanks).
"""
import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
# The wheel's own layout below the staging prefix: the package folder holds
# the libraries too, so the module's run path is $ORIGIN.
STAGE_PACKAGE_DIR = "wheel"
STAGE_LIB_DIR = "wheel/kts_io"


def project_version():
    """The version of the CMake project, the one source of it."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"^project\(kts_io VERSION ([0-9.]+)", f.read(), re.MULTILINE)
    if not match:
        raise RuntimeError("no 'project(kts_io VERSION ...)' in CMakeLists.txt")
    return match.group(1)


class CMakeBuild(build_ext):
    """Builds the one extension with CMake instead of the compiler calls of
    build_ext."""

    def run(self):
        if not sys.platform.startswith("linux"):
            raise RuntimeError("pip install of kts_io builds on Linux; elsewhere use CMake "
                               "(docs/python.md)")
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        stage = os.path.abspath(os.path.join(self.build_temp, "stage"))
        shutil.rmtree(stage, ignore_errors=True)
        self.cmake(["-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                    "-DPython3_EXECUTABLE=" + sys.executable,
                    "-DKTS_IO_BUILD_PYTHON=ON", "-DKTS_IO_BUILD_TESTS=OFF",
                    "-DKTS_IO_BUILD_TOOLS=OFF", "-DKTS_IO_BUILD_EXAMPLES=OFF",
                    "-DKTS_IO_BUILD_BENCH=OFF", "-DKTS_IO_INSTALL=ON",
                    "-DKTS_IO_PYTHON_INSTALL_DIR=" + STAGE_PACKAGE_DIR,
                    "-DCMAKE_INSTALL_LIBDIR=" + STAGE_LIB_DIR]
                   + os.environ.get("KTS_IO_CMAKE_ARGS", "").split())
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        self.cmake(["--build", build, "--target", "kts_io_python", "-j", jobs])
        self.cmake(["--install", build, "--component", "python", "--prefix", stage])
        staged = os.path.join(stage, STAGE_PACKAGE_DIR, "kts_io")
        if not glob.glob(os.path.join(staged, "_kts_io*.so")):
            raise RuntimeError("CMake built no kts_io module (is pybind11-dev installed? "
                               "the configure output above says what was skipped)")
        target = os.path.join(os.path.abspath(self.build_lib), "kts_io")
        os.makedirs(target, exist_ok=True)
        for name in os.listdir(staged):
            shutil.copy2(os.path.join(staged, name), os.path.join(target, name))
        shutil.copy2(self.shared_library(build), target)

    @staticmethod
    def shared_library(build):
        """libkts_io.so.MAJOR, the name the module asks the loader for (a
        copy of the file, since a wheel holds no symbolic links)."""
        found = [p for p in glob.glob(os.path.join(build, "src", "libkts_io.so.*"))
                 if re.search(r"\.so\.[0-9]+$", p)]
        if len(found) != 1:
            raise RuntimeError("no single libkts_io.so.MAJOR in %s/src: %s" % (build, found))
        return found[0]

    @staticmethod
    def cmake(args):
        print("cmake " + " ".join(args), flush=True)
        subprocess.check_call(["cmake"] + args)


setup(
    version=project_version(),
    packages=["kts_io"],
    package_dir={"kts_io": "bindings/python/kts_io"},
    package_data={"kts_io": ["_kts_io.pyi", "py.typed"]},
    # A placeholder: CMakeBuild builds it.
    ext_modules=[Extension("kts_io._kts_io", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
    # Beside the CMake build folders (build*/), not inside build/.
    options={"build": {"build_base": "build-pip"}},
)
