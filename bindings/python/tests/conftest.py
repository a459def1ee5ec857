import pytest


@pytest.fixture(autouse=True)
def no_trace(monkeypatch):
    # The library reads the trace switch when a Writer starts it.
    monkeypatch.delenv("KTSLIB_DEBUG", raising=False)
