"""A file written from Python, read by the kts tool."""
import json
import os
import subprocess

import numpy as np
import pytest

import kts_io

TOOL = os.environ.get("KTS_TOOL", "")

pytestmark = pytest.mark.skipif(not os.path.isfile(TOOL),
                                reason="the kts tool was not built (KTS_TOOL unset)")


def test_kts_check_and_dump_read_a_python_file(tmp_path):
    path = tmp_path / "out.kts"
    values = {
        ("Displacement", "Node 1", "X"): np.linspace(0.0, 1.0, 5),
        ("Displacement", "Node 2", "X"): np.arange(6, dtype=np.int32).reshape(2, 3)[:, ::2],
        ("Stress", "Element 7", "Sxx"): np.array([1e-30, -2.5], dtype=np.float32),
    }
    with kts_io.Writer(path) as w:
        w.create_subcase("Load")
        w.create_subcase("Unload")
        for (datatype, request, component), array in values.items():
            w.write(datatype, request, component, array)
        w.close_subcase()
        w.write("Displacement", "Node 1", "X", [0.0])

    check = subprocess.run([TOOL, "check", str(path)], capture_output=True, text=True)
    assert check.returncode == 0, check.stderr
    assert check.stdout.startswith("ok: 2 subcases, 4 series")

    dump = subprocess.run([TOOL, "dump", "--json", "--values", str(path)],
                          capture_output=True, text=True, check=True)
    load = json.loads(dump.stdout)["subcases"][0]
    found = {(d["name"], r["name"], c["name"]): c["values"]
             for d in load["datatypes"] for r in d["requests"] for c in r["components"]}
    for key, array in values.items():
        assert found[key] == np.asarray(array, dtype=np.float64).ravel().tolist()
