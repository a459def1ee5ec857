"""kts_io.dask.read_many: many files as one lazy dask DataFrame."""
import os
import re
import sys

import numpy as np
import pytest

import kts_io

pytestmark = pytest.mark.dask
pd = pytest.importorskip("pandas", reason="pandas is not installed (python3-pandas)")
dd = pytest.importorskip("dask.dataframe", reason="dask is not installed (python3-dask)")
import kts_io.dask  # noqa: E402

SERIES_KEYS = ["subcase", "datatype", "request", "component"]


def write_run(path, seed, subcases=("Load", "Unload")):
    """A small result file; series lengths vary from file to file."""
    rng = np.random.default_rng(seed)
    with kts_io.Writer(path) as w:
        for name in subcases:
            w.create_subcase(name)
        for _ in subcases:
            for node in ("Node 1", "Node 2"):
                for component in ("X", "Y"):
                    w.write("Displacement", node, component, rng.normal(size=rng.integers(1, 20)))
            w.write("Stress", "Element 1", "Sxx", rng.normal(size=5) * 100)
            w.close_subcase()
    return str(path)


def test_lazy_long_form_with_declared_meta(tmp_path):
    paths = [write_run(tmp_path / ("run%d.kts" % i), i) for i in range(3)]
    frame = kts_io.dask.read_many(str(tmp_path / "run*.kts"))
    # A partition per subcase.
    assert frame.npartitions == 6
    assert frame.columns.tolist() == ["file", "subcase", "datatype", "request", "component",
                                      "index", "value"]
    got = frame.compute(scheduler="sync")
    assert got.dtypes[["index", "value"]].tolist() == frame.dtypes[["index", "value"]].tolist()
    assert all(str(got.dtypes[name]) == "category" for name in kts_io.dask.NAME_COLUMNS)
    # The categories of the partitions, united.
    assert got["file"].cat.categories.tolist() == paths
    pd.testing.assert_frame_equal(
        got.reset_index(drop=True).astype({name: object for name in kts_io.dask.NAME_COLUMNS}),
        object_frame(paths).astype({"index": got.dtypes["index"]}), check_exact=True)
    # The values are read on compute: a file gone is noticed then.
    later = kts_io.dask.read_many(paths)
    os.remove(paths[1])
    with pytest.raises(FileNotFoundError):
        later.compute(scheduler="sync")


def test_wide_form_per_subcase(tmp_path):
    paths = [write_run(tmp_path / ("run%d.kts" % i), i) for i in range(2)]
    frame = kts_io.dask.read_many(paths, long=False)
    # The series with values in the first file, over both subcases.
    series = list(dict.fromkeys((d, r, c) for _, d, r, c, a in kts_io.read(paths[0]).series()
                                if len(a)))
    assert frame.columns.tolist() == [("file", "", ""), ("subcase", "", "")] + series
    got = frame.compute(scheduler="sync")
    for path in paths:
        for name in ("Load", "Unload"):
            rows = got[(got["file"] == path) & (got["subcase"] == name)]
            want = kts_io.read(path)[name].to_pandas()
            np.testing.assert_array_equal(rows[want.columns].to_numpy(), want.to_numpy())
    # A file with series the first lacks is refused unless columns= chooses.
    odd = tmp_path / "odd.kts"
    with kts_io.Writer(odd) as w:
        w.create_subcase("Load")
        w.write("Temperature", "Node 1", "T", [1.0])
    with pytest.raises(ValueError, match="first file lacks"):
        kts_io.dask.read_many([paths[0], str(odd)], long=False).compute(scheduler="sync")
    chosen = [("Temperature", "Node 1", "T"), ("Stress", "Element 1", "Sxx")]
    both = kts_io.dask.read_many([paths[0], str(odd)], long=False, columns=chosen)
    got = both.compute(scheduler="sync")
    assert got.columns.tolist()[2:] == chosen
    assert got[got["file"] == str(odd)][chosen[0]].tolist() == [1.0]


def test_no_files(tmp_path):
    with pytest.raises(FileNotFoundError, match="no file matches"):
        kts_io.dask.read_many(str(tmp_path / "*.kts"))


def object_frame(paths):
    """The long form with the names as str, as one pandas frame."""
    parts = []
    for path in paths:
        part = kts_io.read(path).to_pandas(long=True)
        part.insert(0, "file", path)
        parts.append(part)
    return pd.concat(parts, ignore_index=True)


def test_compact_long_form_groups_like_names_as_str(tmp_path):
    paths = [write_run(tmp_path / ("run%d.kts" % i), i) for i in range(3)]
    frame = kts_io.dask.read_many(paths)
    assert all(str(frame.dtypes[name]) == "category" for name in kts_io.dask.NAME_COLUMNS)
    # The longest series has fewer than 128 values.
    assert frame.dtypes["index"] == np.int8 and frame.dtypes["value"] == np.float64
    want = object_frame(paths)
    keys = SERIES_KEYS
    peaks = frame.groupby(keys, observed=True).agg({"value": "max"})["value"].compute(scheduler="sync")
    assert peaks.to_dict() == want.groupby(keys).value.max().to_dict()


def test_index_dtype_follows_the_longest_series(tmp_path):
    cases = [(1, np.int8), (128, np.int8), (129, np.int16), (40000, np.int32)]
    for count, dtype in cases:
        path = tmp_path / ("n%d.kts" % count)
        with kts_io.Writer(path) as w:
            w.create_subcase("Load")
            w.write("D", "R", "C", np.arange(count, dtype=np.float64))
        frame = kts_io.dask.read_many(str(path))
        assert frame.dtypes["index"] == dtype, count
        assert frame.compute(scheduler="sync")["index"].iloc[-1] == count - 1


def write_study(folder, files, subcases, values):
    """Files of 2 x 4 series; the subcases' series differ in length."""
    rng = np.random.default_rng(7)
    paths = []
    for f in range(files):
        path = str(folder / ("study%d.kts" % f))
        with kts_io.Writer(path) as w:
            for s in range(subcases):
                w.create_subcase("Load %d" % (s + 1))
            for s in range(subcases):
                for node in ("Node 1", "Node 2"):
                    for component in ("X", "Y", "Z", "M"):
                        series = rng.normal(size=values + 17 * s)
                        series[rng.integers(0, len(series), size=3)] = np.nan
                        w.write("Displacement", node, component, series)
                w.close_subcase()
        paths.append(path)
    return paths


def test_partitions_per_subcase_and_split_above_blocksize(tmp_path):
    paths = write_study(tmp_path, files=2, subcases=3, values=1000)
    frame = kts_io.dask.read_many(paths)
    assert frame.npartitions == 6
    rows = frame.map_partitions(len).compute(scheduler="sync").tolist()
    assert rows == [8 * (1000 + 17 * s) for s in range(3)] * 2
    # 8 series of 1,000 values: 64,000 bytes; 20,000 a part gives 4 parts.
    split = kts_io.dask.read_many(paths[0], subcase="Load 1", blocksize=20000)
    assert split.npartitions == 4
    parts = [split.get_partition(i).compute(scheduler="sync") for i in range(4)]
    assert [len(p) for p in parts] == [2000] * 4
    whole = pd.concat(parts, ignore_index=True)
    want = object_frame(paths[:1])
    want = want[want.subcase == "Load 1"].reset_index(drop=True)
    np.testing.assert_array_equal(whole["value"].to_numpy(), want["value"].to_numpy())
    np.testing.assert_array_equal(whole["index"].to_numpy(), want["index"].to_numpy())
    assert (whole["request"].astype(str) == want["request"]).all()


@pytest.fixture
def taken(monkeypatch):
    """The positions of the series whose values kts_io.dask takes, in order."""
    positions = []
    real = kts_io.dask.take_values
    monkeypatch.setattr(kts_io.dask, "take_values",
                        lambda file, position: positions.append(position) or real(file, position))
    return positions


def test_selection_reads_only_the_selected_series(tmp_path, taken):
    paths = write_study(tmp_path, files=2, subcases=3, values=50)
    # (keywords, the (subcase, request, component) kept)
    cases = [
        (dict(component="X"), lambda s, r, c: c == "X"),
        (dict(component=["X", "[YZ]"], request="* 2"), lambda s, r, c: c in "XYZ" and r == "Node 2"),
        (dict(subcase="Load 2", component="[!M]"), lambda s, r, c: s == "Load 2" and c != "M"),
        (dict(component="?", request="Node ?"), lambda s, r, c: True),
        # A position in the subcase table, and a pattern.
        (dict(subcase=["0", "*3"], datatype="Disp*"), lambda s, r, c: s in ("Load 1", "Load 3")),
        (dict(subcase=2), lambda s, r, c: s == "Load 3"),
    ]
    everything = object_frame(paths)
    for keywords, kept in cases:
        taken.clear()
        got = kts_io.dask.read_many(paths, **keywords).compute(scheduler="sync")
        mask = [kept(s, r, c) for s, r, c in zip(everything.subcase, everything.request,
                                                  everything.component)]
        want = everything[mask].reset_index(drop=True)
        np.testing.assert_array_equal(got["value"].to_numpy(), want["value"].to_numpy(), str(keywords))
        assert set(got["component"].astype(str)) == set(want["component"]), keywords
        series = want.groupby(["file", "subcase", "request", "component"]).ngroups
        assert len(taken) == series, keywords


def test_selection_that_matches_nothing(tmp_path):
    paths = write_study(tmp_path, files=1, subcases=1, values=5)
    cases = [
        (dict(datatype="Displacment"), 'no datatype "Displacment" in .*did you mean "Displacement"'),
        (dict(component="W"), 'no component "W" in .*components: "X", "Y", "Z", "M"'),
        (dict(subcase="Unload"), 'no subcase "Unload" .*"Load 1"'),
        (dict(request="Node 3", component="X"), 'no request "Node 3"'),
    ]
    for keywords, message in cases:
        # read_many reads the records here; summary where it is computed.
        with pytest.raises(ValueError, match=message):
            kts_io.dask.read_many(paths, **keywords)
        lazy = kts_io.dask.summary(paths, **keywords)
        with pytest.raises(ValueError, match=message):
            lazy.compute(scheduler="sync")
    with pytest.raises(TypeError, match="component="):
        kts_io.dask.read_many(paths, component=[1.5])


def test_wide_form_with_selection(tmp_path, taken):
    paths = write_study(tmp_path, files=2, subcases=2, values=20)
    frame = kts_io.dask.read_many(paths, long=False, subcase="Load 2", component=["X", "Y"])
    series = [("Displacement", node, c) for node in ("Node 1", "Node 2") for c in ("X", "Y")]
    assert frame.columns.tolist() == kts_io.dask.WIDE_KEYS + series
    got = frame.compute(scheduler="sync")
    assert len(taken) == 2 * 4 and set(got["subcase"]) == {"Load 2"}
    for path in paths:
        rows = got[got["file"] == path]
        want = kts_io.read(path)["Load 2"].to_pandas()[series]
        np.testing.assert_array_equal(rows[series].to_numpy(), want.to_numpy())
    # columns= with a selection: the columns asked for, read where selected.
    chosen = [("Displacement", "Node 1", "X"), ("Displacement", "Node 1", "M")]
    got = kts_io.dask.read_many(paths, long=False, columns=chosen,
                                component="X").compute(scheduler="sync")
    assert got.columns.tolist()[2:] == chosen and got[chosen[1]].isna().all()


def numpy_summary(paths):
    rows = []
    for path in paths:
        for subcase, datatype, request, component, values in kts_io.read(path).series():
            if not len(values):
                continue
            numbers = values[~np.isnan(values)]
            rows.append([path, subcase, datatype, request, component, len(values),
                         int(np.isnan(values).sum()), numbers.min(), numbers.max(), numbers.mean(),
                         np.sqrt(np.mean(numbers ** 2)), values[0], values[-1],
                         int(np.nanargmin(values)), int(np.nanargmax(values))])
    return pd.DataFrame(rows, columns=kts_io.dask.SUMMARY_COLUMNS)


def test_summary_against_numpy(tmp_path):
    paths = write_study(tmp_path, files=2, subcases=2, values=9000)
    lazy = kts_io.dask.summary(paths, blocksize=100000)
    assert lazy.columns.tolist() == kts_io.dask.SUMMARY_COLUMNS
    # Files of over a megabyte: one a partition; small files share one.
    assert lazy.npartitions == 2
    assert kts_io.dask.summary(paths * 3, blocksize="4MB").npartitions == 2
    got = lazy.compute(scheduler="sync").reset_index(drop=True)
    want = numpy_summary(paths)
    assert got.dtypes["count"] == np.int64 and got.dtypes["argmax"] == np.int64
    names = kts_io.dask.NAME_COLUMNS
    pd.testing.assert_frame_equal(got[names].astype(object), want[names])
    exact = ["count", "nan_count", "min", "max", "first", "last", "argmin", "argmax"]
    pd.testing.assert_frame_equal(got[exact], want[exact], check_exact=True)
    pd.testing.assert_frame_equal(got[["mean", "rms"]], want[["mean", "rms"]], rtol=1e-12)
    selected = kts_io.dask.summary(paths[0], component="M", compute=True)
    assert isinstance(selected, pd.DataFrame)
    assert selected["component"].astype(str).tolist() == ["M"] * 4


def test_summary_edge_series(tmp_path):
    path = tmp_path / "edges.kts"
    with kts_io.Writer(path) as w:
        w.create_subcase("Load")
        w.write("D", "R", "nan", [np.nan, np.nan])
        w.write("D", "R", "one", [np.nan, 2.0, -np.inf, 2.0, -np.inf])
        w.write("D", "R", "empty", [])
    got = kts_io.dask.summary(str(path), compute=True).set_index("component")
    assert got.index.astype(str).tolist() == ["nan", "one"]
    assert got.loc["nan", ["count", "nan_count", "argmin", "argmax"]].tolist() == [2, 2, -1, -1]
    assert got.loc["nan", ["min", "max", "mean", "rms"]].isna().all()
    one = got.loc["one"]
    assert (one["min"], one["argmin"], one["max"], one["argmax"]) == (-np.inf, 2, 2.0, 1)
    assert np.isnan(one["first"]) and one["last"] == -np.inf and one["nan_count"] == 1


def count_taken_values():
    """In a worker: counts the series whose values kts_io.dask takes from then on."""
    import kts_io.dask as module
    real = getattr(module.take_values, "real", module.take_values)

    def counting(file, position):
        counting.taken += 1
        return real(file, position)
    counting.taken, counting.real = 0, real
    module.take_values = counting


def taken_values():
    import kts_io.dask as module
    return module.take_values.taken


# The Debian tornado warns about an asyncio call distributed makes.
@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_cluster_of_two_worker_processes(tmp_path, monkeypatch):
    distributed = pytest.importorskip("distributed",
                                      reason="dask.distributed is not installed (python3-distributed)")
    import cloudpickle
    paths = [write_run(tmp_path / ("run%02d.kts" % i), 100 + i) for i in range(20)]
    study = write_study(tmp_path, files=3, subcases=2, values=2000)
    # The workers inherit TMPDIR: their scratch space stays in this test's folder.
    scratch = tmp_path / "dask"
    scratch.mkdir()
    monkeypatch.setenv("TMPDIR", str(scratch))
    # The workers cannot import this module: its functions travel by value.
    cloudpickle.register_pickle_by_value(sys.modules[__name__])
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, local_directory=str(scratch),
                                  scheduler_port=0, host="127.0.0.1") as cluster, \
            distributed.Client(cluster) as client:
        frame = kts_io.dask.read_many(str(tmp_path / "run*.kts"))
        assert frame.npartitions == 40
        peaks = frame.groupby(SERIES_KEYS, observed=True).agg({"value": "max"})["value"].compute()
        # Each file was opened in a worker process, not here.
        pids = set(frame.map_partitions(lambda part: pd.Series([os.getpid()]),
                                        meta=(None, np.int64)).compute())
        assert os.getpid() not in pids and len(client.scheduler_info()["workers"]) == 2

        # Partitions of thousands of rows, at most 28 bytes a row.
        compact = kts_io.dask.read_many(study)
        assert compact.npartitions == 6
        per_row = compact.map_partitions(
            lambda part: pd.Series([part.memory_usage(deep=True).sum() / len(part)]),
            meta=(None, np.float64)).compute()
        assert (per_row <= 28).all(), per_row.tolist()

        # The workers take the values of the selected series only.
        client.run(count_taken_values)
        selected = kts_io.dask.read_many(study, component="X", request="Node 2").compute()
        assert sum(client.run(taken_values).values()) == 3 * 2
        assert set(selected["component"]) == {"X"} and set(selected["request"]) == {"Node 2"}
        wide = kts_io.dask.read_many(study, long=False, subcase="Load 1", component="M").compute()
        assert sum(client.run(taken_values).values()) == 3 * 2 + 3 * 2
        assert wide.columns.tolist()[2:] == [("Displacement", n, "M") for n in ("Node 1", "Node 2")]

        figures = kts_io.dask.summary(study, compute=True)
    cloudpickle.unregister_pickle_by_value(sys.modules[__name__])
    want = {}
    for path in paths:
        for subcase, datatype, request, component, values in kts_io.read(path).series():
            if len(values):
                key = (subcase, datatype, request, component)
                want[key] = max(want.get(key, -np.inf), values.max())
    assert peaks.to_dict() == want
    expected = numpy_summary(study)
    np.testing.assert_array_equal(figures[["min", "max", "argmin", "argmax"]].to_numpy(),
                                  expected[["min", "max", "argmin", "argmax"]].to_numpy())
    np.testing.assert_allclose(figures["mean"], expected["mean"], rtol=1e-12)


def test_lazy_frames_check_their_files(tmp_path):
    """A file changed between building a frame and computing it raises, naming it."""
    def write(path, components=("X", "Y"), values=4):
        with kts_io.Writer(path) as w:
            w.create_subcase("Load")
            for c in components:
                w.write("Displacement", "Node 1", c, np.arange(values) + 10.0 * ord(c))

    def later(path, stat):
        os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 10**9))

    def restored(path, stat):
        os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns))

    # (change, what stamps the file afterwards, frames that must notice)
    builders = {"long": kts_io.dask.read_many,
                "wide": lambda p: kts_io.dask.read_many(p, long=False),
                "summary": kts_io.dask.summary}
    def in_place(path, components):
        """The bytes of another file written over the file's own: same inode, same size."""
        write(path + ".other", components)
        with open(path + ".other", "rb") as other, open(path, "r+b") as own:
            own.write(other.read())

    cases = [
        (lambda p: write(p, ("Y", "X")), later, builders),
        # The same identity as before: the records tell.
        (lambda p: in_place(p, ("Y", "X")), restored, ["long", "wide"]),
        (lambda p: write(p, values=3), later, builders),
        (lambda p: None, later, builders),
        (lambda p: os.replace(write(p + ".new") or p + ".new", p), None, builders),
    ]
    for number, (change, stamp, names) in enumerate(cases):
        for name in names:
            path = str(tmp_path / ("c%d%s.kts" % (number, name)))
            write(path)
            before = os.stat(path)
            frame = builders[name](path)
            change(path)
            if stamp:
                stamp(path, before)
            with pytest.raises(kts_io.dask.FileChangedError, match=re.escape(path)):
                frame.compute(scheduler="sync")
