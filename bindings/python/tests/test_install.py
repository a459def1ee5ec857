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


def run(args, cwd, **kwargs):
    result = subprocess.run(args, cwd=cwd, capture_output=True, text=True, env=outside_env(),
                            **kwargs)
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
