import os
import shutil
import tempfile

import pytest

# Each pytest process works in a directory of its own, made fresh: tmp_path
# lives below it (--basetemp, unless given), and so do the temporary files
# of the programs a test starts (TMPDIR). It is removed when every test
# passed and kept, and named, otherwise; nothing is left in pytest's shared
# folders, so two runs at once never meet.
_run_dir = None


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    global _run_dir
    if config.option.basetemp is not None:
        return
    _run_dir = tempfile.mkdtemp(prefix="kts-pytest.")
    config.option.basetemp = os.path.join(_run_dir, "basetemp")
    os.environ["TMPDIR"] = _run_dir
    tempfile.tempdir = None  # tempfile reads TMPDIR again


@pytest.hookimpl(trylast=True)
def pytest_sessionfinish(session, exitstatus):
    if _run_dir is None:
        return
    if exitstatus == 0:
        shutil.rmtree(_run_dir, ignore_errors=True)
    else:
        print(f"\nfiles of this run kept in {_run_dir}")


@pytest.fixture(autouse=True)
def no_trace(monkeypatch):
    # The library reads the trace switch when a Writer starts it.
    monkeypatch.delenv("KTSLIB_DEBUG", raising=False)
