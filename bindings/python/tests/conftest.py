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


def pytest_configure(config):
    for name, text in MARKERS.items():
        config.addinivalue_line("markers", "%s: %s" % (name, text))


def pytest_sessionfinish(session, exitstatus):
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    # 5: nothing was collected, as when a test file skips as a whole.
    if reporter is None or exitstatus not in (0, 5):
        return
    ran = sum(len(reporter.stats.get(key, [])) for key in ("passed", "failed", "error", "xfailed", "xpassed"))
    if ran == 0 and reporter.stats.get("skipped"):
        session.exitstatus = SKIPPED_ALL


@pytest.fixture(autouse=True)
def no_trace(monkeypatch):
    # The library reads the trace switch when a Writer starts it.
    monkeypatch.delenv("KTSLIB_DEBUG", raising=False)
