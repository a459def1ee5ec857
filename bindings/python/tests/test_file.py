"""kts_io.File: subcases by name and position, close(), series(), sources."""
import collections.abc
import gc
import inspect
import io
import os
import pydoc
import subprocess
import sys

import numpy as np
import pytest

import kts_io
import kts_io.dask


def write_three(path):
    """Subcases Load (two series), Unload (one), Spare (never written)."""
    with kts_io.Writer(path) as w:
        for name in ["Load", "Unload", "Spare"]:
            w.create_subcase(name)
        w.write("Displacement", "Node 1", "X", [1.0, 2.0])
        w.write("Stress", "Element 7", "Sxx", [3.0])
        w.close_subcase()
        w.write("Displacement", "Node 2", "Y", [4.0, 5.0, 6.0])
        w.close_subcase()
    return path


def test_subcases_by_name_and_position(tmp_path):
    f = kts_io.read(write_three(tmp_path / "out.kts"))
    assert isinstance(f, collections.abc.Mapping)
    assert list(f) == f.keys() == ["Load", "Unload", "Spare"] and len(f) == 3
    assert f["Unload"] is f[1] is f[-2] is f.subcases[1] is f.get("Unload") is f.get(1)
    assert f[b"Load"] is f[0] and f.values() == f.subcases
    assert [name for name, _ in f.items()] == f.keys()
    assert "Spare" in f and "spare" not in f and 0 not in f
    assert f.get("Missing") is None and f.get(3, "none") == "none"
    with pytest.raises(KeyError, match="Missing"):
        f["Missing"]
    with pytest.raises(IndexError, match="subcase index 3"):
        f[3]
    with pytest.raises(IndexError):
        f[-4]
    assert not f["Spare"].written and len(f["Spare"]) == 0


def test_duplicate_subcase_names_raise_key_error_with_the_indexes(tmp_path):
    # The header allows a name twice, though the Writer never writes one:
    # rename "Lxad" to "Load" in the subcase table.
    with kts_io.Writer(tmp_path / "out.kts") as w:
        for name in ["Load", "Other", "Lxad"]:
            w.create_subcase(name)
        for value in [1.0, 2.0, 3.0]:
            w.write("D", "R", "C", [value])
            w.close_subcase()
    data = (tmp_path / "out.kts").read_bytes()
    assert data.count(b"Lxad") == 1
    f = kts_io.read(data=data.replace(b"Lxad", b"Load"))
    assert f.keys() == ["Load", "Other", "Load"]
    with pytest.raises(KeyError, match=r"'Load' names subcases 0 and 2"):
        f["Load"]
    assert "Load" in f
    assert [s["D"]["R"]["C"][0] for s in f.subcases] == [1.0, 2.0, 3.0]


def test_series_in_file_order(tmp_path):
    f = kts_io.read(write_three(tmp_path / "out.kts"))
    series = [(s, d, r, c, a.tolist()) for s, d, r, c, a in f.series()]
    # Every request lists every component of its datatype.
    assert series == [
        ("Load", "Displacement", "Node 1", "X", [1.0, 2.0]),
        ("Load", "Stress", "Element 7", "Sxx", [3.0]),
        ("Unload", "Displacement", "Node 2", "Y", [4.0, 5.0, 6.0]),
    ]
    # A series written with no values is there; a subcase never written has none.
    with kts_io.Writer(tmp_path / "empty.kts") as w:
        w.create_subcase("A")
        w.create_subcase("B")
        w.write("D", "R", "C", [])
    empty = [(s, d, r, c, a.tolist()) for s, d, r, c, a in kts_io.read(tmp_path / "empty.kts").series()]
    assert empty == [("A", "D", "R", "C", [])]


def test_close_keeps_handed_out_arrays_and_refuses_the_rest(tmp_path):
    path = write_three(tmp_path / "out.kts")
    with kts_io.read(path) as f:
        load = f["Load"]
        request = load["Displacement"]["Node 1"]
        x = request["X"]
        assert "X" in request  # its name index is built
        series = f.series()
        next(series)
    assert f.closed and repr(f) == "<closed kts_io.File %r>" % str(path)
    assert repr(load) == "<kts_io.Subcase of a closed file>"
    f.close()  # a second close does nothing
    closed_calls = [
        lambda: f["Load"], lambda: f[0], lambda: "Load" in f, lambda: len(f), lambda: list(f),
        lambda: f.subcases, lambda: f.version, lambda: list(f.series()), lambda: next(series),
        lambda: load["Displacement"], lambda: load.name, lambda: list(load), lambda: request["X"],
        lambda: "X" in request, lambda: load.written,
    ]
    for call in closed_calls:
        with pytest.raises(ValueError, match="closed kts_io.File"):
            call()
    # The array holds the mapping: the file may even go away.
    os.remove(path)
    del f, load, request, series
    gc.collect()
    assert x.tolist() == [1.0, 2.0]


@pytest.mark.parametrize("kind", ["str", "PathLike", "bytes path", "data=bytes", "bytearray",
                                  "memoryview", "BytesIO", "open file"])
def test_read_sources(tmp_path, kind):
    path = write_three(tmp_path / "out.kts")
    data = path.read_bytes()
    opened = []

    def binary_file():
        opened.append(open(path, "rb"))
        opened[0].read(0)
        return opened[0]

    sources = {
        "str": lambda: str(path),
        "PathLike": lambda: path,
        "bytes path": lambda: os.fsencode(path),
        "data=bytes": lambda: data,
        "bytearray": lambda: bytearray(data),
        "memoryview": lambda: memoryview(data),
        "BytesIO": lambda: io.BytesIO(data),
        "open file": binary_file,
    }
    source = sources[kind]()
    with (kts_io.read(data=source) if kind == "data=bytes" else kts_io.read(source)) as f:
        x = f["Unload"]["Displacement"]["Node 2"]["Y"]
        assert f.path == (source if kind in ("str", "PathLike", "bytes path") else None)
    if kind == "bytearray":
        source[:] = bytes(len(source))  # copied: the Reader never sees the change
    for handle in opened:
        handle.close()
    assert x.tolist() == [4.0, 5.0, 6.0]


def test_read_from_memory_errors(tmp_path):
    with pytest.raises(ValueError, match="^data in memory: not a sound KTS file: offset 0"):
        kts_io.read(data=b"not a result file\n" * 4)
    # What a Writer leaves when no subcase was written: no subcases.
    assert len(kts_io.read(data=b"")) == 0
    (tmp_path / "text.txt").write_text("text")
    with open(tmp_path / "text.txt") as text:
        with pytest.raises(TypeError, match="binary mode"):
            kts_io.read(text)
    with pytest.raises(TypeError):
        kts_io.read(3)


def public_names():
    for name in kts_io.__all__:
        obj = getattr(kts_io, name)
        if inspect.isclass(obj):
            yield name, obj
            for member, value in vars(obj).items():
                if not member.startswith("_") or member in ("__getitem__", "__enter__", "__exit__"):
                    yield "%s.%s" % (name, member), value
        elif callable(obj):
            yield name, obj


def described(obj):
    """The docstring says something; a compiled one more than pybind11's
    signature line."""
    doc = inspect.getdoc(obj) or ""
    if isinstance(obj, property) or inspect.isclass(obj) or inspect.isfunction(obj):
        return bool(doc.strip())
    lines = [line for line in doc.splitlines()[1:] if line.strip()]
    return bool(lines)


def test_version_and_docstrings():
    assert kts_io.__version__ == os.environ.get("KTS_IO_VERSION", kts_io.__version__)
    assert kts_io.File.__module__ == "kts_io" and kts_io.read.__module__ == "kts_io"
    assert kts_io.__doc__ and kts_io.dask.__doc__ and kts_io.dask.read_many.__doc__
    undocumented = [name for name, obj in public_names() if not described(obj)]
    assert undocumented == []


def run_python(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))


def test_import_needs_neither_pandas_nor_dask():
    result = run_python("import sys, kts_io, kts_io.dask\n"
                        "print(sorted(m for m in ('pandas', 'dask') if m in sys.modules))")
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "[]"


def test_without_pandas_the_error_names_the_package(tmp_path, monkeypatch):
    f = kts_io.read(write_three(tmp_path / "out.kts"))
    monkeypatch.setitem(sys.modules, "pandas", None)
    monkeypatch.setitem(sys.modules, "dask", None)
    monkeypatch.setitem(sys.modules, "dask.dataframe", None)
    calls = [
        ("File.to_pandas", "python3-pandas", f.to_pandas),
        ("Subcase.to_pandas", "python3-pandas", lambda: f["Load"].to_pandas(long=True)),
        ("Writer.write_frame", "python3-pandas",
         lambda: kts_io.Writer(tmp_path / "w.kts").write_frame(None)),
        ("read_many", "python3-dask", lambda: kts_io.dask.read_many(str(tmp_path / "*.kts"))),
        ("summary", "python3-dask", lambda: kts_io.dask.summary(str(tmp_path / "*.kts"))),
    ]
    for what, package, call in calls:
        with pytest.raises(ImportError, match="%s needs .*%s" % (what, package)):
            call()
        gc.collect()  # the refused write_frame's Writer


# What inspect.signature gives for the public API, in Python terms.
SIGNATURES = [
    (kts_io.read, "(source: 'str | bytes | os.PathLike | bytearray | memoryview | IO[bytes] | None'"
                  " = None, strict: 'bool' = False, *, data: 'bytes | bytearray | memoryview | None'"
                  " = None) -> 'File'"),
    (kts_io.Writer, "(path: 'str | bytes | os.PathLike') -> 'None'"),
    (kts_io.Writer.write, "(self, datatype: 'str', request: 'str', component: 'str', "
                          "values: 'numpy.typing.ArrayLike') -> 'None'"),
    (kts_io.Request.__getitem__, "(self, key: 'str | bytes') -> 'numpy.ndarray'"),
    (kts_io.File.get, "(self, key: 'int | str | bytes', default: 'Any' = None) -> 'Subcase | None'"),
    (kts_io.Subcase.to_pandas, "(self, *, long: 'bool' = False, index: 'str | None' = None) -> "
                               "'pandas.DataFrame'"),
]


@pytest.mark.parametrize("function, expected", SIGNATURES, ids=lambda v: getattr(v, "__qualname__", ""))
def test_signatures_in_python_terms(function, expected):
    assert str(inspect.signature(function)) == expected


def test_every_public_callable_has_a_signature():
    # Classes made only by kts_io.read, and the warnings, have no constructor to show.
    for name, obj in public_names():
        made_by_read = inspect.isclass(obj) and not inspect.isfunction(vars(obj).get("__init__"))
        if callable(obj) and not made_by_read:
            signature = str(inspect.signature(obj))
            assert "handle" not in signature and "-> object" not in signature, name
    assert "values: 'numpy.typing.ArrayLike'" in pydoc.render_doc(kts_io.Writer)
