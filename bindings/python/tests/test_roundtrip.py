"""Arrays written with kts_io.Writer and read back with kts_io.read."""
import collections.abc
import gc
import warnings

import numpy as np
import pytest

import kts_io


def unaligned(values):
    buffer = np.zeros(8 * len(values) + 1, dtype=np.uint8)
    view = buffer[1:].view(np.float64)
    view[:] = values
    assert not view.flags.aligned
    return view


# (id, values): the file holds the values converted to float64, in C order.
ARRAYS = [
    ("1-D", np.array([1.0, -2.5, 3e300])),
    ("2-D", np.arange(12.0).reshape(3, 4)),
    ("3-D", np.arange(24.0).reshape(2, 3, 4)),
    ("Fortran order", np.asfortranarray(np.arange(12.0).reshape(3, 4))),
    ("transposed", np.arange(12.0).reshape(3, 4).T),
    ("strided slice", np.arange(20.0)[::3]),
    ("2-D slice", np.arange(30.0).reshape(5, 6)[1:4, ::2]),
    ("reversed", np.arange(5.0)[::-1]),
    ("no values", np.empty(0)),
    ("no rows", np.empty((0, 4))),
    ("numpy scalar", np.float64(7.25)),
    ("0-d array", np.array(3.0)),
    ("float32", np.array([0.1, 1e-30, 3.5], dtype=np.float32)),
    ("int32", np.array([-(2**31), 0, 2**31 - 1], dtype=np.int32)),
    ("int64 to 2**53", np.array([2**53, -(2**53)], dtype=np.int64)),
    ("uint8", np.arange(256, dtype=np.uint8)),
    ("bool", np.array([True, False, True])),
    ("big-endian", np.array([1.5, -0.0, 2.0], dtype=">f8")),
    ("unaligned", unaligned([1.0, 2.0, 3.0, 4.0])),
    ("list", [1, 2.5, 3]),
    ("special values", np.array([np.nan, np.inf, -np.inf, -0.0, 5e-324])),
]


def bits(values):
    return np.ascontiguousarray(values, dtype=np.float64).view(np.uint64)


@pytest.mark.parametrize("values", [v for _, v in ARRAYS], ids=[i for i, _ in ARRAYS])
def test_round_trip(tmp_path, values):
    path = tmp_path / "out.kts"
    with kts_io.Writer(path) as w:
        w.create_subcase("Load")
        w.write("Displacement", "Node 1", "X", values)
        w.close_subcase()
    got = kts_io.read(path).subcases[0]["Displacement"]["Node 1"]["X"]
    want = np.asarray(values, dtype=np.float64).ravel(order="C")
    assert got.dtype == np.float64
    assert got.shape == want.shape
    np.testing.assert_array_equal(bits(got), bits(want))


def test_file_structure(tmp_path):
    path = tmp_path / "out.kts"
    long_name = "n" * 65535
    with kts_io.Writer(str(path)) as w:
        for name in ["Load", "Load", "Verschiebung \u00fc", "Never written"]:
            w.create_subcase(name)
        w.write("Displacement", "Node 1", "X", [1.0, 2.0])
        w.write("Displacement", "Node 1", "X", [3.0])  # appends to the series
        w.write("Displacement", "Node 2", "Y", [4.0])
        w.close_subcase()
        w.write("Stress", long_name, "\u03c3", [5.0])
        w.close_subcase()
        w.write("Temperature", "Node 1", "T", [6.0])
    f = kts_io.read(path)
    assert [s.name for s in f.subcases] == ["Load", "Load (2)", "Verschiebung \u00fc",
                                           "Never written"]
    assert [s.written for s in f.subcases] == [True, True, True, False]
    first = f.subcases[0]
    assert list(first) == ["Displacement"]
    # Every request lists every component of its datatype.
    disp = first["Displacement"]
    assert list(disp) == ["Node 1", "Node 2"]
    assert list(disp["Node 1"]) == ["X", "Y"]
    assert disp["Node 1"]["X"].tolist() == [1.0, 2.0, 3.0]
    assert disp["Node 1"]["Y"].tolist() == []
    assert disp["Node 2"]["X"].tolist() == []
    assert disp["Node 2"]["Y"].tolist() == [4.0]
    assert f.subcases[1]["Stress"][long_name]["\u03c3"].tolist() == [5.0]
    # The pending subcase is written when the Writer closes.
    assert f.subcases[2]["Temperature"]["Node 1"]["T"].tolist() == [6.0]
    never = f.subcases[3]
    assert len(never) == 0 and list(never) == [] and "Displacement" not in never
    assert f.version == "10.01"


def write_sample(path):
    with kts_io.Writer(path) as w:
        w.create_subcase("Load")
        w.write("Displacement", "Node 1", "X", np.arange(4.0))
        w.write("Displacement", "Node 1", "Y", np.arange(4.0) * 2)
        w.write("Displacement", "Node 2", "X", [9.0])
        w.close_subcase()


def test_arrays_are_read_only_views_of_the_file(tmp_path):
    path = tmp_path / "out.kts"
    write_sample(path)
    f = kts_io.read(path)
    request = f.subcases[0]["Displacement"]["Node 1"]
    x = request["X"]
    assert not x.flags.writeable and not x.flags.owndata
    assert np.shares_memory(x, request["X"])
    with pytest.raises(ValueError):
        x[0] = 1.0
    # The array keeps the mapping alive after everything else is gone.
    del f, request
    gc.collect()
    assert x.tolist() == [0.0, 1.0, 2.0, 3.0]
    assert float(x.sum()) == 6.0


def test_read_arrays_can_be_written_again(tmp_path):
    # They are read-only and in general unaligned.
    write_sample(tmp_path / "a.kts")
    source = kts_io.read(tmp_path / "a.kts").subcases[0]["Displacement"]
    with kts_io.Writer(tmp_path / "b.kts") as w:
        w.create_subcase("Copy")
        for request, components in source.items():
            for component, values in components.items():
                w.write("Displacement", request, component, values)
        w.close_subcase()
    copy = kts_io.read(tmp_path / "b.kts").subcases[0]["Displacement"]
    for request in source:
        for component in source[request]:
            assert copy[request][component].tolist() == source[request][component].tolist()


def test_mappings(tmp_path):
    path = tmp_path / "out.kts"
    write_sample(path)
    subcase = kts_io.read(path).subcases[0]
    disp = subcase["Displacement"]
    request = disp["Node 1"]
    for mapping in (subcase, disp, request):
        assert isinstance(mapping, collections.abc.Mapping)
    assert subcase.name == "Load" and disp.name == "Displacement" and request.name == "Node 1"
    assert len(disp) == 2 and list(disp) == disp.keys() == ["Node 1", "Node 2"]
    assert "Node 2" in disp and b"Node 2" in disp
    assert "Node 3" not in disp and 3 not in disp
    assert [k for k, _ in disp.items()] == ["Node 1", "Node 2"]
    assert [v.name for v in disp.values()] == ["Node 1", "Node 2"]
    assert disp.get("Node 3") is None and disp.get("Node 3", 0) == 0
    assert disp["Node 1"] is disp["Node 1"]
    with pytest.raises(KeyError, match="Node 3"):
        disp["Node 3"]
    assert sorted(request) == ["X", "Y"]
    assert repr(subcase) == "<kts_io.Subcase 'Load' with 1 datatype: 'Displacement'>"
    assert repr(disp) == "<kts_io.Datatype 'Displacement' with 2 requests: 'Node 1', 'Node 2'>"
    assert repr(request) == "<kts_io.Request 'Node 1' with 2 components: 'X', 'Y'>"
    assert repr(kts_io.read(path)) == "<kts_io.File %r with 1 subcase>" % str(path)


def test_writer_lifecycle(tmp_path):
    path = tmp_path / "out.kts"
    w = kts_io.Writer(path)
    assert not w.closed and w.file_name == str(path)
    assert repr(w) == "<kts_io.Writer %r open>" % str(path)
    w.create_subcase("Load")
    w.write("D", "R", "C", [1.0])
    w.close()
    w.close()  # a second close does nothing
    assert w.closed
    for call in (lambda: w.create_subcase("More"), lambda: w.write("D", "R", "C", [2.0]),
                 w.close_subcase):
        with pytest.raises(ValueError, match="closed"):
            call()
    assert kts_io.read(path).subcases[0]["D"]["R"]["C"].tolist() == [1.0]


# An exception inside the with block: the subcases closed before it stay,
# the one being written is left out (its slot 0, the file cut back) with a
# warning at the with statement. (subcases closed, a subcase pending)
@pytest.mark.parametrize("closed, pending", [(0, True), (1, True), (2, True), (1, False)])
def test_with_block_left_by_an_exception(tmp_path, closed, pending):
    names = ["Load 1", "Lastfall \u2605", "Load 3"]
    path = tmp_path / "out.kts"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(KeyError):
            with kts_io.Writer(path) as w:
                for name in names:
                    w.create_subcase(name)
                for k in range(closed):
                    w.write("D", "R", "C", [float(k)])
                    w.close_subcase()
                if pending:
                    w.write("D", "R", "C", [9.0])
                raise KeyError("host failure")
    assert w.closed
    if pending:
        [warning] = caught
        assert warning.category is RuntimeWarning and warning.filename == __file__
        assert ("while subcase %r was being written: it was left out" % names[closed]
                in str(warning.message))
    else:
        assert caught == []
    if closed == 0:
        assert path.stat().st_size == 0  # what a Writer leaves when no subcase held data
        return
    f = kts_io.read(path, strict=True)  # sound to the last byte
    assert [s.written for s in f.subcases] == [k < closed for k in range(3)]
    assert [s["D"]["R"]["C"].tolist() for s in f.subcases[:closed]] == [[0.0], [1.0]][:closed]


def test_dropped_writer_finishes_its_file(tmp_path):
    w = kts_io.Writer(tmp_path / "a.kts")
    w.create_subcase("Load")
    w.write("D", "R", "C", [1.0])
    del w
    gc.collect()
    assert kts_io.read(tmp_path / "a.kts").subcases[0]["D"]["R"]["C"].tolist() == [1.0]
    kts_io.Writer(tmp_path / "b.kts").close()  # the dropped one is no longer alive
