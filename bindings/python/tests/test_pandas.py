"""Frames into files and back: Subcase/File.to_pandas and Writer.write_frame."""
import os
import subprocess
import sys

import numpy as np
import pytest

import kts_io

pd = pytest.importorskip("pandas", reason="pandas is not installed (python3-pandas)")
pytestmark = pytest.mark.pandas

LEVELS = ["datatype", "request", "component"]
SPECIAL = [np.nan, np.inf, -np.inf, -0.0, 5e-324, 1e308]


def bits(frame):
    return np.ascontiguousarray(frame.to_numpy(dtype=np.float64)).view(np.uint64)


def round_trip(tmp_path, frame, read=lambda subcase: subcase.to_pandas(), **names):
    path = tmp_path / "frame.kts"
    with kts_io.Writer(path) as w:
        w.create_subcase("Load")
        w.write_frame(frame, **names)
        w.close_subcase()
    with kts_io.read(path) as f:
        return read(f["Load"])


def test_round_trip_is_exact(tmp_path):
    columns = pd.MultiIndex.from_tuples(
        [("Displacement", "Node 1", "X"), ("Displacement", "Node 1", "Y"),
         ("Displacement", "Node 2", "X"), ("Stress", "Element \u03c3", "Sxx")], names=LEVELS)
    rng = np.random.default_rng(7)
    values = rng.standard_normal((6, 4)) * 10.0 ** rng.integers(-300, 300, (6, 4))
    values[:, 3] = SPECIAL
    frame = pd.DataFrame(values, columns=columns)
    back = round_trip(tmp_path, frame)
    pd.testing.assert_frame_equal(back, frame, check_exact=True)
    np.testing.assert_array_equal(bits(back), bits(frame))


def test_round_trip_with_a_written_index(tmp_path):
    time = pd.Index([0.0, 0.25, 0.5], name="time")
    frame = pd.DataFrame({"X": [1.0, 2.0, 3.0], "Y": [-1.0, np.nan, 1e-300]}, index=time)
    back = round_trip(tmp_path, frame, read=lambda s: s.to_pandas(index="time"),
                      datatype="Displacement", request="Node 1")
    assert back.columns.tolist() == [("Displacement", "Node 1", "X"), ("Displacement", "Node 1", "Y")]
    pd.testing.assert_frame_equal(back.droplevel([0, 1], axis=1).rename_axis(columns=None), frame,
                                  check_exact=True)
    # Without index=, the index is the first component of the request.
    plain = round_trip(tmp_path, frame, datatype="Displacement", request="Node 1")
    assert plain.columns.get_level_values("component").tolist() == ["time", "X", "Y"]
    assert plain[("Displacement", "Node 1", "time")].tolist() == [0.0, 0.25, 0.5]


@pytest.mark.parametrize("index, written", [
    (pd.RangeIndex(3), None),                      # the default: not written
    (pd.RangeIndex(3, name="step"), "step"),
    (pd.RangeIndex(1, 4), "index"),
    (pd.Index([3, 1, 2]), "index"),
])
def test_index_rules(tmp_path, index, written):
    frame = pd.DataFrame({("R", "X"): [1.0, 2.0, 3.0]}, index=index)
    back = round_trip(tmp_path, frame, datatype="D")
    components = back.columns.get_level_values("component").tolist()
    assert components == (["X"] if written is None else [written, "X"])
    if written:
        assert back[("D", "R", written)].tolist() == list(map(float, index))


def test_nan_padding_long_form_and_file_frame(tmp_path):
    path = tmp_path / "out.kts"
    with kts_io.Writer(path) as w:
        for name in ["Load", "Unload", "Spare"]:
            w.create_subcase(name)
        w.write("D", "A", "X", [1.0, 2.0, 3.0])
        w.write("D", "B", "Y", np.array([4, 5], dtype=np.int32))
        w.write("E", "A", "Z", [])
        w.close_subcase()
        w.write("D", "A", "X", [7.0])
        w.close_subcase()
    f = kts_io.read(path)
    wide = f["Load"].to_pandas()
    # Series without values (every request lists every component) have no column.
    assert wide.columns.names == LEVELS
    assert wide.columns.tolist() == [("D", "A", "X"), ("D", "B", "Y")]
    np.testing.assert_array_equal(wide.to_numpy(), [[1.0, 4.0], [2.0, 5.0], [3.0, np.nan]])
    assert (wide.dtypes == np.float64).all() and wide.index.equals(pd.RangeIndex(3))

    long = f["Load"].to_pandas(long=True)
    assert long.columns.tolist() == LEVELS + ["index", "value"]
    assert long.values.tolist() == [["D", "A", "X", 0, 1.0], ["D", "A", "X", 1, 2.0],
                                    ["D", "A", "X", 2, 3.0], ["D", "B", "Y", 0, 4.0],
                                    ["D", "B", "Y", 1, 5.0]]
    assert long["index"].dtype == np.int64 and long["value"].dtype == np.float64

    both = f.to_pandas()
    assert both.columns.names == ["subcase"] + LEVELS
    assert both.columns.tolist() == [("Load", "D", "A", "X"), ("Load", "D", "B", "Y"),
                                     ("Unload", "D", "A", "X")]
    assert both[("Unload", "D", "A", "X")].tolist()[:1] == [7.0]
    assert np.isnan(both[("Unload", "D", "A", "X")].iloc[1:]).all()
    long_all = f.to_pandas(long=True)
    assert long_all.columns.tolist() == ["subcase"] + LEVELS + ["index", "value"]
    assert long_all["subcase"].tolist() == ["Load"] * 5 + ["Unload"]

    spare = f["Spare"].to_pandas()
    assert spare.shape == (0, 0) and spare.columns.names == LEVELS
    assert f["Spare"].to_pandas(long=True).shape == (0, 5)
    # The frames are copies: they outlive the file.
    f.close()
    assert wide[("D", "A", "X")].sum() == 6.0


def test_index_component_errors(tmp_path):
    path = tmp_path / "out.kts"
    with kts_io.Writer(path) as w:
        w.create_subcase("Load")
        w.write("D", "A", "t", [0.0, 1.0])
        w.write("D", "B", "t", [0.0, 2.0])
        w.write("D", "C", "X", [0.0, 2.0, 3.0])
    subcase = kts_io.read(path)["Load"]
    with pytest.raises(ValueError, match="index component 't' differs"):
        subcase.to_pandas(index="t")
    with pytest.raises(KeyError, match="no series of component 'time'"):
        subcase.to_pandas(index="time")
    with pytest.raises(ValueError, match="wide form"):
        subcase.to_pandas(long=True, index="t")


def frame3(columns):
    return pd.DataFrame([[1.0] * len(columns)], columns=pd.MultiIndex.from_tuples(columns))


@pytest.mark.parametrize("case, frame, names, error, message", [
    ("repeated column", frame3([("D", "R", "X"), ("D", "R", "X")]), {}, ValueError, "twice"),
    ("one level, no request", pd.DataFrame({"X": [1.0]}), {"datatype": "D"}, ValueError,
     "give datatype= and request="),
    ("two levels, request given", pd.DataFrame({("R", "X"): [1.0]}),
     {"datatype": "D", "request": "R"}, ValueError, "datatype= only"),
    ("three levels, names given", frame3([("D", "R", "X")]), {"datatype": "D"}, ValueError,
     "already"),
    ("index named like a column", pd.DataFrame({"t": [1.0]}, index=pd.Index([5.0], name="t")),
     {"datatype": "D", "request": "R"}, ValueError, "has the name of a column"),
    ("MultiIndex rows", pd.DataFrame({"X": [1.0]}, index=pd.MultiIndex.from_tuples([(1, 2)])),
     {"datatype": "D", "request": "R"}, ValueError, "reset_index"),
    ("text column", pd.DataFrame({"X": ["a"]}), {"datatype": "D", "request": "R"}, ValueError,
     "dtype object"),
    ("no frame", {"X": [1.0]}, {"datatype": "D", "request": "R"}, TypeError, "DataFrame"),
])
def test_write_frame_refusals(tmp_path, case, frame, names, error, message):
    with kts_io.Writer(tmp_path / "out.kts") as w:
        w.create_subcase("Load")
        with pytest.raises(error, match=message):
            w.write_frame(frame, **names)


def test_write_frame_converts_names_and_nullable_values(tmp_path):
    frame = pd.DataFrame({0: pd.array([1, None, 3], dtype="Int64"), 1: [True, False, True]})
    back = round_trip(tmp_path, frame, datatype="D", request="R")
    assert back.columns.tolist() == [("D", "R", "0"), ("D", "R", "1")]
    np.testing.assert_array_equal(back.to_numpy(), [[1.0, 1.0], [np.nan, 0.0], [3.0, 1.0]])


def readme_plot_example():
    """The README's example from a file to a DataFrame to a plot."""
    readme = os.path.join(os.environ.get("KTS_IO_SOURCE_DIR", ""), "README.md")
    if not os.path.isfile(readme):
        return None
    text = open(readme, encoding="utf-8").read()
    start = text.index("```python\n", text.index("From a file to a DataFrame to a plot"))
    return text[start + len("```python\n"): text.index("```", start + 3)]


@pytest.mark.skipif(not os.path.isfile(os.environ.get("KTS_TOOL", "")),
                    reason="the kts tool was not built (KTS_TOOL unset)")
def test_readme_plot_example(tmp_path):
    pytest.importorskip("matplotlib", reason="matplotlib is not installed (python3-matplotlib)")
    example = readme_plot_example()
    if example is None:
        pytest.skip("README.md not found (KTS_IO_SOURCE_DIR unset)")
    subprocess.run([os.environ["KTS_TOOL"], "demo", "demo.kts"], cwd=tmp_path, check=True,
                   capture_output=True)
    # matplotlib keeps its cache in MPLCONFIGDIR.
    env = dict(os.environ, MPLBACKEND="Agg", MPLCONFIGDIR=str(tmp_path / "mpl"),
               PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run([sys.executable, "-c", example], cwd=tmp_path, env=env,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "displacement-x.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
