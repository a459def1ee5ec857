"""kts_io.dask.read_many: many files as one lazy dask DataFrame."""
import os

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
    assert frame.npartitions == 3
    assert frame.columns.tolist() == ["file", "subcase", "datatype", "request", "component",
                                      "index", "value"]
    assert frame.dtypes["index"] == np.int64 and frame.dtypes["value"] == np.float64
    got = frame.compute(scheduler="sync")
    want = []
    for path in paths:
        part = kts_io.read(path).to_pandas(long=True)
        part.insert(0, "file", path)
        want.append(part)
    pd.testing.assert_frame_equal(got.reset_index(drop=True),
                                  pd.concat(want).reset_index(drop=True), check_exact=True)
    # Nothing was read to build the frame: a file gone is noticed on compute.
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


# The Debian tornado warns about an asyncio call distributed makes.
@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_cluster_of_two_worker_processes(tmp_path, monkeypatch):
    distributed = pytest.importorskip("distributed",
                                      reason="dask.distributed is not installed (python3-distributed)")
    paths = [write_run(tmp_path / ("run%02d.kts" % i), 100 + i) for i in range(50)]
    # The workers inherit TMPDIR: their scratch space stays in this test's folder.
    scratch = tmp_path / "dask"
    scratch.mkdir()
    monkeypatch.setenv("TMPDIR", str(scratch))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, local_directory=str(scratch),
                                  scheduler_port=0, host="127.0.0.1") as cluster, \
            distributed.Client(cluster) as client:
        frame = kts_io.dask.read_many(str(tmp_path / "run*.kts"))
        assert frame.npartitions == 50
        peaks = frame.groupby(SERIES_KEYS).value.max().compute()
        # Each file was opened in a worker process, not here.
        pids = set(frame.map_partitions(lambda part: pd.Series([os.getpid()]),
                                        meta=(None, np.int64)).compute())
        assert os.getpid() not in pids and len(client.scheduler_info()["workers"]) == 2
    want = {}
    for path in paths:
        for subcase, datatype, request, component, values in kts_io.read(path).series():
            if len(values):
                key = (subcase, datatype, request, component)
                want[key] = max(want.get(key, -np.inf), values.max())
    assert peaks.to_dict() == want
