import os
import shutil
import tempfile

import pytest

# Test groups, each run by a ctest entry of its own (bindings/python/CMakeLists.txt).
MARKERS = {
    "pandas": "needs pandas (python3-pandas)",
    "dask": "needs dask and dask.distributed (python3-dask, python3-distributed)",
    "install": "builds and installs kts_io into a virtual environment",
}

# ctest's SKIP_RETURN_CODE: a run whose tests were all skipped (a missing
# optional package) reports as skipped, not as passed.
SKIPPED_ALL = 77

# Each pytest process works in a directory of its own, made fresh: tmp_path
# lives below it (--basetemp, unless given), and so do the temporary files
# of the programs a test starts (TMPDIR). It is removed when no test failed
# and kept, and named, otherwise; nothing is left in pytest's shared
# folders, so two runs at once never meet.
_run_dir = None


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    global _run_dir
    for name, text in MARKERS.items():
        config.addinivalue_line("markers", "%s: %s" % (name, text))
    if config.option.basetemp is not None:
        return
    _run_dir = tempfile.mkdtemp(prefix="kts-pytest.")
    config.option.basetemp = os.path.join(_run_dir, "basetemp")
    os.environ["TMPDIR"] = _run_dir
    tempfile.tempdir = None  # tempfile reads TMPDIR again


def _all_skipped(session, exitstatus):
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    # 5: nothing was collected, as when a test file skips as a whole.
    if reporter is None or exitstatus not in (0, 5):
        return False
    ran = sum(len(reporter.stats.get(key, [])) for key in ("passed", "failed", "error", "xfailed", "xpassed"))
    return ran == 0 and bool(reporter.stats.get("skipped"))


@pytest.hookimpl(trylast=True)
def pytest_sessionfinish(session, exitstatus):
    if _all_skipped(session, exitstatus):
        session.exitstatus = SKIPPED_ALL
    if _run_dir is None:
        return
    if exitstatus in (0, 5):
        shutil.rmtree(_run_dir, ignore_errors=True)
    else:
        print(f"\nfiles of this run kept in {_run_dir}")


@pytest.fixture(autouse=True)
def no_trace(monkeypatch):
    # The library reads the trace switch when a Writer starts it.
    monkeypatch.delenv("KTSLIB_DEBUG", raising=False)
