"""kts_io from outside the build tree: the launcher, and an install into a venv."""
import os
import shutil
import subprocess
import sys
import sysconfig

import pytest

SOURCE = os.environ.get("KTS_IO_SOURCE_DIR", "")
LAUNCHER = os.environ.get("KTS_IO_PYTHON_LAUNCHER", "")

ROUND_TRIP = """
import sys, kts_io
with kts_io.Writer(sys.argv[1]) as w:
    w.create_subcase("Load")
    w.write("D", "R", "X", [1.0, 2.0])
with kts_io.read(sys.argv[1]) as f:
    assert f["Load"]["D"]["R"]["X"].tolist() == [1.0, 2.0]
print(kts_io.__file__)
"""

# Checked by mypy against the installed stubs.
TYPED_OK = """
import numpy as np
import kts_io

with kts_io.Writer("out.kts") as w:
    w.create_subcase("Load")
    w.write("D", "R", "X", np.arange(3.0))
with kts_io.read("out.kts") as f:
    x: np.ndarray = f["Load"]["D"]["R"]["X"]
    names: list[str] = f.keys()
    for subcase, datatype, request, component, values in f.series():
        print(subcase.upper(), values.sum())
"""
TYPED_BAD = """
import kts_io

kts_io.read(3)
kts_io.Writer("out.kts").write("D", "R", 1, [1.0])
kts_io.read("out.kts")["Load"].nonexistent
"""


def outside_env():
    """The environment without the build tree on the path."""
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    return env


def run(args, cwd, env=None, **kwargs):
    result = subprocess.run(args, cwd=cwd, capture_output=True, text=True,
                            env=env or outside_env(), **kwargs)
    assert result.returncode == 0, "%s\n%s%s" % (" ".join(map(str, args)), result.stdout,
                                                  result.stderr)
    return result.stdout


@pytest.mark.skipif(not os.path.isfile(LAUNCHER), reason="KTS_IO_PYTHON_LAUNCHER unset")
def test_build_tree_launcher(tmp_path):
    out = run([LAUNCHER, "-c", ROUND_TRIP, str(tmp_path / "out.kts")], cwd=tmp_path)
    assert os.path.dirname(LAUNCHER) in out


@pytest.mark.install
@pytest.mark.skipif(not SOURCE or not shutil.which("cmake"),
                    reason="KTS_IO_SOURCE_DIR unset or no cmake")
def test_install_into_a_virtual_environment(tmp_path):
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)],
        cwd=tmp_path)
    python = venv / "bin" / "python"
    build = tmp_path / "build"
    run(["cmake", "-S", SOURCE, "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
         "-DPython3_EXECUTABLE=%s" % python, "-DKTS_IO_WERROR=ON", "-DKTS_IO_BUILD_TESTS=OFF",
         "-DKTS_IO_BUILD_TOOLS=OFF", "-DKTS_IO_BUILD_EXAMPLES=OFF", "-DKTS_IO_BUILD_BENCH=OFF"],
        cwd=tmp_path)
    run(["cmake", "--build", str(build), "-j", "3"], cwd=tmp_path)
    run(["cmake", "--install", str(build), "--prefix", str(venv)], cwd=tmp_path)
    shutil.rmtree(build)  # nothing may come from the build tree

    site = venv / "lib" / ("python%d.%d" % sys.version_info[:2]) / "site-packages"
    out = run([str(python), "-c", ROUND_TRIP, str(tmp_path / "out.kts")], cwd=tmp_path)
    assert out.strip() == str(site / "kts_io" / "__init__.py")
    for name in ("_kts_io.pyi", "py.typed", "dask.py", "_pandas.py"):
        assert (site / "kts_io" / name).is_file()
    text = run([str(python), "-c", "import pydoc, kts_io; print(pydoc.plain(pydoc.render_doc(kts_io)))"],
               cwd=tmp_path)
    for expected in ("class File", "class Writer", "read(source", "write_frame", "VERSION"):
        assert expected in text

    mypy = [str(python), "-m", "mypy", "--cache-dir", str(tmp_path / "mypy-cache"),
            "--no-error-summary"]
    if subprocess.run([str(python), "-c", "import mypy"], env=outside_env()).returncode:
        pytest.skip("mypy is not installed (python3-mypy)")
    (tmp_path / "ok.py").write_text(TYPED_OK)
    run(mypy + ["ok.py"], cwd=tmp_path)
    (tmp_path / "bad.py").write_text(TYPED_BAD)
    result = subprocess.run(mypy + ["bad.py"], cwd=tmp_path, capture_output=True, text=True,
                            env=outside_env())
    errors = result.stdout.splitlines()
    assert result.returncode == 1 and len(errors) == 3, result.stdout + result.stderr
    assert 'bad.py:4: error: Argument 1 to "read" has incompatible type "int"' in errors[0]
    assert 'bad.py:5: error: Argument 3 to "write" of "Writer"' in errors[1]
    assert 'bad.py:6: error: "Subcase" has no attribute "nonexistent"' in errors[2]


def has_modules(*names):
    return all(subprocess.run([sys.executable, "-c", "import " + name], env=outside_env(),
                              capture_output=True).returncode == 0 for name in names)


def copy_sources(destination):
    """The repository without build trees and earlier pip builds: pip builds
    in the tree it is given, so the test gives it a copy of its own."""
    def ignored(folder, names):
        skip = {n for n in names if n in (".git", "dist", "node_modules", "__pycache__")
                or n.endswith(".egg-info")}
        if os.path.samefile(folder, SOURCE):
            skip |= {n for n in names if n.startswith("build")}
        return skip
    shutil.copytree(SOURCE, destination, ignore=ignored, symlinks=True)


def venv_files(venv):
    return {os.path.relpath(os.path.join(d, f), venv) for d, _, files in os.walk(venv) for f in files}


@pytest.mark.install
@pytest.mark.skipif(not SOURCE or not shutil.which("cmake"),
                    reason="KTS_IO_SOURCE_DIR unset or no cmake")
def test_pip_wheel_and_pip_install(tmp_path):
    if not has_modules("pip", "setuptools", "wheel"):
        pytest.skip("needs pip, setuptools and wheel (python3-pip, python3-setuptools, python3-wheel)")
    source = tmp_path / "source"
    copy_sources(source)
    # Without an index: the build step and NumPy come from the system.
    pip = ["-m", "pip", "--disable-pip-version-check", "--no-input", "--no-cache-dir"]
    offline = ["--no-index", "--no-build-isolation"]
    env = dict(outside_env(), CMAKE_BUILD_PARALLEL_LEVEL="3")
    run([sys.executable] + pip + ["wheel"] + offline + ["-w", str(tmp_path / "dist"), str(source)],
        cwd=tmp_path, env=env)
    wheels = list((tmp_path / "dist").glob("kts_io-*.whl"))
    assert len(wheels) == 1, wheels

    # A fresh venv sees the system's NumPy; its python runs the system's pip.
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)],
        cwd=tmp_path)
    python = str(venv / "bin" / "python")
    before = venv_files(venv)
    site = venv / "lib" / ("python%d.%d" % sys.version_info[:2]) / "site-packages"
    outside = tmp_path / "elsewhere"
    outside.mkdir()
    for install in ([str(wheels[0])], [str(source)]):
        run([python] + pip + ["install"] + offline + install, cwd=outside, env=env)
        out = run([python, "-c", ROUND_TRIP, str(outside / "out.kts")], cwd=outside)
        assert out.strip() == str(site / "kts_io" / "__init__.py")
        for name in ("_kts_io.pyi", "py.typed", "libkts_io.so.0"):
            assert (site / "kts_io" / name).is_file(), name
        version = run([python, "-c", "import kts_io; print(kts_io.__version__)"], cwd=outside)
        assert version.strip() == os.environ.get("KTS_IO_VERSION", version.strip())
        run([python] + pip + ["uninstall", "-y", "kts_io"], cwd=outside, env=env)
        assert venv_files(venv) == before, sorted(venv_files(venv) - before)
