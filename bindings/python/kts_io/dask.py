"""Many KTS files as one lazy dask DataFrame.

    import kts_io.dask
    frame = kts_io.dask.read_many("runs/*.kts", component="X")   # nothing is read yet
    peaks = frame.groupby(["datatype", "request", "component"], observed=True).agg({"value": "max"})
    table = kts_io.dask.summary("runs/*.kts", compute=True)      # one row per series

The name columns are pandas categoricals: group them with observed=True,
which gives the groups that hold rows (without it, every combination of the
categories is a group, most of them empty). Aggregate with .agg({"value":
"max"}) rather than .value.max(): some dask releases drop observed=True when
a column is taken from the groupby.

The files' records (names and counts, no values) are read here to form the
partitions; the values are read where a partition is computed (on a
dask.distributed cluster: in the workers; only paths and names travel),
straight from the file's memory mapping, and only those of the selected
series. dask (and dask.distributed for a cluster) is imported on first use,
so that this module imports without it.
"""
from __future__ import annotations

import glob
import math
import os
from concurrent.futures import ThreadPoolExecutor
from typing import (TYPE_CHECKING, Any, Dict, Iterable, List, NamedTuple, Optional, Sequence,
                    Tuple, Union)

import numpy as np

from . import _pandas
from ._kts_io import read
from ._selection import Entries, Selection

if TYPE_CHECKING:  # pragma: no cover
    import dask.dataframe
    import pandas as pd  # type: ignore[import]

PathArg = Union[str, "os.PathLike[str]"]

NAME_COLUMNS = ["file", "subcase", "datatype", "request", "component"]
LONG_COLUMNS = NAME_COLUMNS + ["index", "value"]
SUMMARY_COLUMNS = NAME_COLUMNS + ["count", "nan_count", "min", "max", "mean", "rms", "first",
                                  "last", "argmin", "argmax"]
SUMMARY_FIGURES = SUMMARY_COLUMNS[len(NAME_COLUMNS):]
SUMMARY_INTEGERS = {"count", "nan_count", "argmin", "argmax"}

# A partition holds about this many bytes of values (8 per value, as in the
# frame's float64 column) before a subcase is split.
DEFAULT_BLOCKSIZE = 128 * 2**20

# Files whose records are read at once to form the partitions.
PLANNING_THREADS = 8


def import_dask(what: str) -> Any:
    """dask.dataframe, or ImportError telling which package to install."""
    try:
        import dask.dataframe
    except ImportError as error:
        raise ImportError(
            "%s needs dask, which is not installed: install the packages "
            "python3-dask and python3-pandas (Debian, Ubuntu; python3-distributed for a "
            "cluster) or run `pip install \"dask[dataframe]\"`" % what) from error
    return dask.dataframe


def file_paths(paths_or_glob: Union[PathArg, Iterable[PathArg]]) -> List[str]:
    """A str or path is a glob pattern (a plain path matches itself); a list is taken as is."""
    if isinstance(paths_or_glob, (str, os.PathLike)):
        pattern = os.fspath(paths_or_glob)
        paths = sorted(glob.glob(pattern))
        if not paths:
            raise FileNotFoundError("no file matches %r" % pattern)
        return paths
    paths = [os.fspath(path) for path in paths_or_glob]
    if not paths:
        raise ValueError("kts_io.dask needs at least one file")
    return paths


def block_bytes(blocksize: Union[int, str]) -> int:
    """blocksize as bytes: an int, or a text such as "64MB" or "1GiB"."""
    if isinstance(blocksize, str):
        from dask.utils import parse_bytes
        blocksize = parse_bytes(blocksize)
    if isinstance(blocksize, bool) or not isinstance(blocksize, int) or blocksize <= 0:
        raise ValueError("blocksize must be a positive number of bytes, not %r" % (blocksize,))
    return blocksize


# --- Forming the partitions from the files' records.

class Series(NamedTuple):
    """A selected series: its position in File.series(), its names, its values."""
    position: int
    datatype: str
    request: str
    component: str
    length: int  # values


class SubcasePlan(NamedTuple):
    name: str
    series: List[Series]  # the selected series with values, in file order


class FilePlan(NamedTuple):
    path: str
    subcases: List[SubcasePlan]  # the selected subcases with selected values


def file_records(path: str) -> Tuple[List[str], List[Tuple[int, str, str, str, int]]]:
    """The subcase names and the series listing of a file; no value is read."""
    with read(path) as file:
        return file.keys(), file._catalogue()


def select_series(path: str, names: List[str], listing: Sequence[Tuple[int, str, str, str, int]],
                  selection: Selection) -> FilePlan:
    chosen = set(selection.subcases(names))
    by_subcase: Dict[int, List[Series]] = {}
    for position, (subcase, datatype, request, component, count) in enumerate(listing):
        if subcase not in chosen or not selection.keeps("datatype", datatype) \
                or not selection.keeps("request", request) \
                or not selection.keeps("component", component):
            continue
        if count:
            by_subcase.setdefault(subcase, []).append(
                Series(position, datatype, request, component, count))
    return FilePlan(path, [SubcasePlan(names[s], by_subcase[s]) for s in sorted(by_subcase)])


def plan_files(paths: Sequence[str], selection: Selection) -> List[FilePlan]:
    """The selected series of every file, from the records the files were read with.

    Raises ValueError naming an entry of the selection that matched nothing
    in any of the files, with the names there were to choose from.
    """
    with ThreadPoolExecutor(min(PLANNING_THREADS, len(paths))) as pool:
        records = list(pool.map(file_records, paths))
    plans = [select_series(path, names, listing, selection)
             for path, (names, listing) in zip(paths, records)]
    where = "in " + (paths[0] if len(paths) == 1 else "%d files" % len(paths))
    wrong = selection.unmatched(where)
    if wrong is not None:
        raise ValueError(wrong)
    return plans


def smallest_integer(largest: int) -> np.dtype:
    """The smallest signed integer type that holds 0..largest."""
    for dtype in ("i1", "i2", "i4"):
        if largest <= np.iinfo(dtype).max:
            return np.dtype(dtype)
    return np.dtype("i8")


def index_dtype(plans: Sequence[FilePlan]) -> np.dtype:
    """The smallest signed integer type that holds every position of the longest series."""
    longest = max((s.length for plan in plans for sub in plan.subcases for s in sub.series), default=0)
    return smallest_integer(longest - 1)


def take_values(file: Any, position: int) -> np.ndarray:
    """The read-only array of one series: the one place a partition reads values."""
    return file._series_array(position)


def categorical(pd: Any, codes: Sequence[int], categories: Sequence[str], repeats: Any) -> Any:
    """Codes per series repeated over its rows, as a pandas Categorical."""
    small = np.asarray(codes, dtype=smallest_integer(len(categories)))
    return pd.Categorical.from_codes(np.repeat(small, repeats), categories=list(categories))


def level_codes(names: Sequence[str]) -> Tuple[List[int], List[str]]:
    """Each name's code, and the categories in order of first use."""
    categories: Dict[str, int] = {}
    codes = [categories.setdefault(name, len(categories)) for name in names]
    return codes, list(categories)


def name_codes(series: Sequence[Series]) -> Dict[str, Tuple[List[int], List[str]]]:
    """Per name level: each series' code, and the categories in order of first use."""
    return {level: level_codes([getattr(s, level) for s in series])
            for level in ("datatype", "request", "component")}


# --- The long form: a row per value.

class LongPart(NamedTuple):
    """Values first..stop-1 of a subcase's selected series, counted over all of them."""
    path: str
    subcase: str
    series: List[Series]
    first: int
    stop: int
    index_dtype: str


def long_parts(plans: Sequence[FilePlan], blocksize: int, index: np.dtype) -> List[LongPart]:
    """A part per subcase, or several of equal size for one above blocksize."""
    parts = []
    for plan in plans:
        for sub in plan.subcases:
            total = sum(s.length for s in sub.series)
            count = max(1, math.ceil(total * 8 / blocksize))
            bounds = [total * k // count for k in range(count + 1)]
            for first, stop in zip(bounds, bounds[1:]):
                inside: List[Series] = []
                start, offset = -1, 0
                for s in sub.series:
                    if offset < stop and offset + s.length > first:
                        start = offset if start < 0 else start
                        inside.append(s)
                    offset += s.length
                # The bounds count from the first series the part holds.
                parts.append(LongPart(plan.path, sub.name, inside, first - start, stop - start,
                                      index.str))
    return parts


def categorical_meta(pd: Any, columns: Dict[str, Any]) -> "pd.DataFrame":
    """The empty frame of the name columns as categoricals, then `columns`."""
    from dask.dataframe.utils import clear_known_categories
    names: Dict[str, Any] = {name: pd.Series(pd.Categorical([])) for name in NAME_COLUMNS}
    # The categories differ from partition to partition: they are unknown.
    return clear_known_categories(pd.DataFrame(dict(names, **columns)))


def long_meta(pd: Any, index: np.dtype) -> "pd.DataFrame":
    return categorical_meta(pd, {"index": pd.Series([], dtype=index),
                                 "value": pd.Series([], dtype=np.float64)})


def read_long(part: LongPart) -> "pd.DataFrame":
    """One partition of the long form: the part's values, the names as categoricals."""
    pd = _pandas.import_pandas("kts_io.dask.read_many")
    spans = []  # (series, first, stop) within each series
    offset = 0
    for s in part.series:
        first, stop = max(part.first - offset, 0), min(part.stop - offset, s.length)
        if first < stop:
            spans.append((s, first, stop))
        offset += s.length
    lengths = np.array([stop - first for _, first, stop in spans], dtype=np.int64)
    rows = int(lengths.sum())
    index = np.empty(rows, dtype=np.dtype(part.index_dtype))
    values = np.empty(rows, dtype=np.float64)
    row = 0
    with read(part.path) as file:
        for s, first, stop in spans:
            end = row + stop - first
            values[row:end] = take_values(file, s.position)[first:stop]
            index[row:end] = np.arange(first, stop, dtype=index.dtype)
            row = end
    kept = [s for s, _, _ in spans]
    data: Dict[str, Any] = {
        "file": categorical(pd, [0], [part.path], rows),
        "subcase": categorical(pd, [0], [part.subcase], rows),
    }
    for level, (codes, categories) in name_codes(kept).items():
        data[level] = categorical(pd, codes, categories, lengths)
    data["index"] = index
    data["value"] = values
    return pd.DataFrame(data, copy=False)


# --- The wide form: a row per position, a column per series.

# The leading columns of the wide form: with MultiIndex columns, frame["file"]
# gives the column ("file", "", "").
WIDE_KEYS = [("file", "", ""), ("subcase", "", "")]


def wide_meta(pd: Any, series: Sequence[Tuple[str, str, str]]) -> "pd.DataFrame":
    columns = pd.MultiIndex.from_tuples(WIDE_KEYS + list(series), names=_pandas.SERIES_LEVELS)
    frame = pd.DataFrame({key: pd.Series([], dtype=object if key in WIDE_KEYS else np.float64)
                          for key in columns})
    frame.columns = columns
    frame.index = pd.Index([], dtype=np.int64, name="index")
    return frame


def wide_series(plan: FilePlan) -> List[Tuple[str, str, str]]:
    """The selected series with values in a file, over its subcases, in file order."""
    seen: Dict[Tuple[str, str, str], None] = {}
    for sub in plan.subcases:
        for s in sub.series:
            seen.setdefault((s.datatype, s.request, s.component), None)
    return list(seen)


def read_wide(plan: FilePlan, series: Sequence[Tuple[str, str, str]], strict: bool) -> "pd.DataFrame":
    """One partition of the wide form: each selected subcase's wide frame, one below the other."""
    pd = _pandas.import_pandas("kts_io.dask.read_many")
    wanted = list(series)
    wanted_set = set(wanted)
    parts = []
    with read(plan.path) as file:
        for sub in plan.subcases:
            keys = [(s.datatype, s.request, s.component) for s in sub.series]
            extra = [key for key in keys if key not in wanted_set]
            if strict and extra:
                raise ValueError(
                    "%s: subcase %r holds series that the first file lacks: %r; "
                    "pass columns= to choose the series" % (plan.path, sub.name, extra[:5]))
            entries: List[_pandas.Entry] = [(key, take_values(file, s.position))
                       for key, s in zip(keys, sub.series) if key in wanted_set]
            frame = _pandas.wide_frame(pd, entries, _pandas.SERIES_LEVELS, None)
            frame = frame.reindex(columns=pd.MultiIndex.from_tuples(wanted)) if wanted \
                else frame.iloc[:, :0]
            frame.insert(0, WIDE_KEYS[1], sub.name)
            frame.insert(0, WIDE_KEYS[0], plan.path)
            frame.index = pd.Index(np.arange(len(frame), dtype=np.int64), name="index")
            parts.append(frame)
    meta = wide_meta(pd, wanted)
    if not parts:
        return meta
    frame = pd.concat(parts)
    frame.columns = meta.columns
    return frame.astype(meta.dtypes.to_dict())


# --- Summaries: a row per series.

# One partition of summary(): runs of series, each of one file, in file order.
SummaryPart = List[Tuple[str, List[Tuple[str, Series]]]]


def summary_dtype(name: str) -> type:
    return np.int64 if name in SUMMARY_INTEGERS else np.float64


def summary_parts(plans: Sequence[FilePlan], blocksize: int) -> List[SummaryPart]:
    """The series in file order, cut into parts of about blocksize bytes of values.

    A part may span files: a summary row is small, and a task per small file
    would spend its time being scheduled rather than reading."""
    parts: List[SummaryPart] = []
    part: SummaryPart = []
    size = 0
    for plan in plans:
        for sub in plan.subcases:
            for s in sub.series:
                if part and size + s.length * 8 > blocksize:
                    parts.append(part)
                    part, size = [], 0
                if not part or part[-1][0] != plan.path:
                    part.append((plan.path, []))
                part[-1][1].append((sub.name, s))
                size += s.length * 8
    if part:
        parts.append(part)
    return parts


def summary_meta(pd: Any) -> "pd.DataFrame":
    return categorical_meta(pd, {name: pd.Series([], dtype=summary_dtype(name))
                                 for name in SUMMARY_FIGURES})


def read_summary(part: SummaryPart) -> "pd.DataFrame":
    """One partition of summary(): the figures of its series, from the mapped values."""
    pd = _pandas.import_pandas("kts_io.dask.summary")
    figures = []
    for path, run in part:
        with read(path) as file:
            figures.extend(file._summary([s.position for _, s in run]))
    rows = [(path, subcase, s) for path, run in part for subcase, s in run]
    data: Dict[str, Any] = {
        "file": categorical(pd, *level_codes([path for path, _, _ in rows]), 1),
        "subcase": categorical(pd, *level_codes([subcase for _, subcase, _ in rows]), 1),
    }
    for level, (codes, categories) in name_codes([s for _, _, s in rows]).items():
        data[level] = categorical(pd, codes, categories, 1)
    columns: List[Sequence[Any]] = list(zip(*figures)) if figures \
        else [[] for _ in SUMMARY_FIGURES]
    for name, column in zip(SUMMARY_FIGURES, columns):
        data[name] = np.array(column, dtype=summary_dtype(name))
    return pd.DataFrame(data, copy=False)


# --- The public functions.

def from_parts(dd: Any, function: Any, parts: Sequence[Any], meta: Any, label: str) -> Any:
    if not parts:
        # Nothing selected holds values: one empty partition of the meta.
        return dd.from_pandas(meta, npartitions=1)
    return dd.from_map(function, list(parts), meta=meta, label=label, enforce_metadata=False)


def read_many(paths_or_glob: Union[PathArg, Iterable[PathArg]], long: bool = True,
              columns: Optional[Sequence[Tuple[str, str, str]]] = None, *,
              subcase: Entries = None, datatype: Entries = None, request: Entries = None,
              component: Entries = None,
              blocksize: Union[int, str] = DEFAULT_BLOCKSIZE) -> "dask.dataframe.DataFrame":
    """A lazy dask DataFrame over many KTS files.

    paths_or_glob is a glob pattern ("runs/*.kts", sorted) or a list of paths.
    The files' records (names and counts) are read to form the partitions;
    the values are read when a partition is computed, in the process that
    computes it (on a dask.distributed cluster: in the workers; only paths
    and names travel), and copied into the frame.

    Selection: subcase=, datatype=, request= and component= each take a name
    or glob pattern ("Node *", "[XY]") or a list of them, as the kts tool's
    --subcase, --datatype, --request and --component do (a subcase entry
    may also be a position in the subcase table). Only the selected series
    are read; the values of the others are never touched. An entry that
    matches nothing in any file raises ValueError naming the names there are.

    long=True (the default): one row per value, columns file, subcase,
    datatype, request, component (pandas categoricals), index (the position
    in the series, the smallest integer type that holds the longest series)
    and value (float64). A partition is one subcase of one file, or an equal
    part of it when its selected values exceed blocksize bytes (8 per value;
    an int or a text like "64MB"). Each partition has the categories of its
    own names; after compute() they are the union of them. Group with
    observed=True: frame.groupby(["datatype", "request", "component"],
    observed=True).agg({"value": "max"}) gives the groups that hold rows
    (.value.max() there loses observed=True in some dask releases).

    long=False: the wide form per subcase, one partition per file, one row
    per position: columns (file, '', ''), (subcase, '', '') and one float64
    column per series, MultiIndex (datatype, request, component), padded
    with NaN; the index is the position. The series are given by
    columns=[(datatype, request, component), ...], by default the selected
    ones with values in the first file. Without columns=, a file with
    selected series the first one lacks raises ValueError when its
    partition is computed.
    """
    dd = import_dask("kts_io.dask.read_many")
    pd = _pandas.import_pandas("kts_io.dask.read_many")
    paths = file_paths(paths_or_glob)
    if long and columns is not None:
        raise ValueError("columns= applies to the wide form (long=False) only")
    size = block_bytes(blocksize)
    plans = plan_files(paths, Selection(subcase, datatype, request, component))
    if long:
        index = index_dtype(plans)
        return from_parts(dd, read_long, long_parts(plans, size, index), long_meta(pd, index),
                          "kts-read-long")
    strict = columns is None
    series = wide_series(plans[0]) if columns is None else [(d, r, c) for d, r, c in columns]
    return dd.from_map(read_wide, plans, series=series, strict=strict,
                       meta=wide_meta(pd, series), label="kts-read-wide", enforce_metadata=False)


def summary(paths_or_glob: Union[PathArg, Iterable[PathArg]], *, subcase: Entries = None,
            datatype: Entries = None, request: Entries = None, component: Entries = None,
            blocksize: Union[int, str] = DEFAULT_BLOCKSIZE, compute: bool = False) -> Any:
    """One row per selected series that holds values, figured where the files are read.

    Columns: file, subcase, datatype, request, component (pandas
    categoricals; group with observed=True), count (values in the series),
    nan_count (how many of them are NaN), min, max, mean, rms (NaN left
    out; NaN when every value is NaN), first and last (the first and last
    value, as stored), argmin and argmax (the first positions of min and
    max; -1 when every value is NaN). The figures are computed from the
    file's memory mapping in one pass over each series, without a row per
    value. The selection keywords are those of read_many; a partition is a
    run of series in file order of about blocksize bytes of values.

    Returns a lazy dask DataFrame, or with compute=True a pandas DataFrame
    (computed by the current scheduler: a dask.distributed Client's cluster
    when there is one).
    """
    dd = import_dask("kts_io.dask.summary")
    pd = _pandas.import_pandas("kts_io.dask.summary")
    paths = file_paths(paths_or_glob)
    plans = plan_files(paths, Selection(subcase, datatype, request, component))
    frame = from_parts(dd, read_summary, summary_parts(plans, block_bytes(blocksize)),
                       summary_meta(pd), "kts-summary")
    return frame.compute() if compute else frame


__all__ = ["read_many", "summary"]
