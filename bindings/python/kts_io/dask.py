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

read_many reads the files' records (names and counts, no values) here to
form the partitions; summary takes only the paths and the files'
identities, and its tasks read the records. The values are read where a
partition is computed (on a dask.distributed cluster: in the workers; only
paths and names travel), straight from the file's memory mapping, and only
those of the selected series. A file changed since the frame was built
raises FileChangedError naming it. dask (and dask.distributed for a
cluster) is imported on first use, so that this module imports without it.
"""
from __future__ import annotations

import glob
import hashlib
import math
import os
import warnings
from concurrent.futures import ThreadPoolExecutor
from typing import (TYPE_CHECKING, Any, Dict, Iterable, List, NamedTuple, Optional, Sequence,
                    Tuple, Union)

import numpy as np

from . import _pandas
from ._kts_io import KtsDamageWarning, _identity, _open_checked
from ._selection import LEVELS, Entries, Selection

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

# A task of summary() takes files up to about this many bytes, or one
# larger file: enough work that the scheduler's cost per task is small.
SUMMARY_BLOCKSIZE = 100 * 2**20

# Files whose records are read at once to form the partitions.
PLANNING_THREADS = 8

# (device, inode, size, modification time in ns) of a file.
Identity = Tuple[int, int, int, int]


class FileChangedError(RuntimeError):
    """A file changed between building a lazy frame and computing it."""


IDENTITY_PARTS = ("device", "inode", "size", "modification time")


def open_checked(path: str, identity: Identity) -> Any:
    """The file opened for reading values, if it is still the one the graph was built from.

    The identity compared is that of the descriptor mapped, so a file
    renamed onto the path in between is noticed, as is one written again in
    place (size or modification time)."""
    file = _open_checked(path)
    try:
        check_unchanged(file, path, identity)
    except BaseException:
        file.close()
        raise
    return file


def check_unchanged(file: Any, path: str, identity: Identity) -> None:
    """Raises FileChangedError when the open file is not the one of `identity`.

    Called again after the values were read: a file rewritten in place
    while it was read would have given values of the new content."""
    now = tuple(file.identity)
    if now != tuple(identity):
        what = ", ".join(name for name, a, b in zip(IDENTITY_PARTS, identity, now) if a != b)
        raise FileChangedError(
            "%s changed after the dask frame was built (%s): its series may be others now; "
            "build the frame again" % (path, what))


def check_labels(file: Any, path: str, series: Iterable["Series"]) -> None:
    """Raises FileChangedError unless each planned series is still at its position.

    The identity can miss a file written again in place within one tick of
    the clock that stamps modification times; the records cannot lie: a
    value is never given another series' label."""
    listing = file._catalogue()
    for s in series:
        now = listing[s.position][1:] if s.position < len(listing) else None
        if now != (s.datatype, s.request, s.component, s.length):
            raise FileChangedError(
                "%s changed after the dask frame was built: series %d is %s, not %r; "
                "build the frame again" % (path, s.position, "gone" if now is None else repr(now),
                                           (s.datatype, s.request, s.component, s.length)))


def graph_token(*parts: Any) -> str:
    """The name of a graph from its inputs' paths and identities, without hashing objects."""
    text = repr(parts).encode("utf-8", "surrogateescape")
    return hashlib.sha1(text).hexdigest()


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
    identity: Identity = (0, 0, 0, 0)  # of the file the records were read from


Listing = List[Tuple[int, str, str, str, int]]


def file_records(path: str) -> Tuple[List[str], Listing, Identity, List[str]]:
    """The subcase names, the series listing, the identity and the damage of a file.

    No value is read; the identity is that of the file the records come from."""
    with _open_checked(path) as file:
        return file.keys(), file._catalogue(), file.identity, file.problems()


def select_series(path: str, names: List[str], listing: Listing,
                  selection: Selection, identity: Identity = (0, 0, 0, 0)) -> FilePlan:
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
    return FilePlan(path, [SubcasePlan(names[s], by_subcase[s]) for s in sorted(by_subcase)],
                    identity)


def plan_files(paths: Sequence[str], selection: Selection) -> List[FilePlan]:
    """The selected series of every file, from the records the files were read with.

    Raises ValueError naming an entry of the selection that matched nothing
    in any of the files, with the names there were to choose from.
    """
    with ThreadPoolExecutor(min(PLANNING_THREADS, len(paths))) as pool:
        records = list(pool.map(file_records, paths))
    plans = []
    for path, (names, listing, identity, problems) in zip(paths, records):
        for problem in problems:
            warnings.warn("%s: %s" % (path, problem), KtsDamageWarning, stacklevel=3)
        plans.append(select_series(path, names, listing, selection, identity))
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
    dtype = smallest_integer(len(categories))
    if np.ndim(repeats) == 0:
        rows = np.full(int(repeats) * len(codes), codes[0], dtype=dtype) if len(codes) == 1 \
            else np.repeat(np.asarray(codes, dtype=dtype), repeats)
    else:
        # A run of rows per series: a slice each is far faster than np.repeat.
        rows = np.empty(int(np.sum(repeats)), dtype=dtype)
        row = 0
        for code, count in zip(codes, repeats):
            rows[row:row + count] = code
            row += count
    return categorical_from_codes(pd, rows, list(categories))


def categorical_from_codes(pd: Any, codes: np.ndarray, categories: List[str]) -> Any:
    # The codes are ours and in range: pandas' check of every row is skipped
    # where pandas can (2.1 and later).
    try:
        return pd.Categorical.from_codes(codes, categories=categories, validate=False)
    except TypeError:
        return pd.Categorical.from_codes(codes, categories=categories)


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
    identity: Identity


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
                                      index.str, plan.identity))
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
    with open_checked(part.path, part.identity) as file:
        check_labels(file, part.path, part.series)
        for s, first, stop in spans:
            end = row + stop - first
            values[row:end] = take_values(file, s.position)[first:stop]
            index[row:end] = np.arange(first, stop, dtype=index.dtype)
            row = end
        check_unchanged(file, part.path, part.identity)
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
    with open_checked(plan.path, plan.identity) as file:
        check_labels(file, plan.path, (s for sub in plan.subcases for s in sub.series))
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
        check_unchanged(file, plan.path, plan.identity)
    meta = wide_meta(pd, wanted)
    if not parts:
        return meta
    frame = pd.concat(parts)
    frame.columns = meta.columns
    return frame.astype(meta.dtypes.to_dict())


# --- Summaries: a row per series.

# A task of summary(): files with the identities recorded when the graph
# was built. Their records are read in the task, not in the client.
SummaryGroup = Tuple[Tuple[str, ...], Tuple[Identity, ...]]


def summary_dtype(name: str) -> type:
    return np.int64 if name in SUMMARY_INTEGERS else np.float64


def summary_groups(paths: Sequence[str], identities: Sequence[Identity],
                   blocksize: int) -> List[SummaryGroup]:
    """The files in order, cut into groups of about blocksize bytes (the files'
    sizes: a file is almost all values), or of one file where it is larger."""
    groups: List[SummaryGroup] = []
    start, size = 0, 0
    for i, identity in enumerate(identities):
        if i > start and size + identity[2] > blocksize:
            groups.append((tuple(paths[start:i]), tuple(identities[start:i])))
            start, size = i, 0
        size += identity[2]
    groups.append((tuple(paths[start:]), tuple(identities[start:])))
    return groups


def summary_meta(pd: Any) -> "pd.DataFrame":
    return categorical_meta(pd, {name: pd.Series([], dtype=summary_dtype(name))
                                 for name in SUMMARY_FIGURES})


def level_categorical(pd: Any, names: Sequence[str]) -> Any:
    return categorical(pd, *level_codes(names), 1)


def read_summary(group: SummaryGroup, entries: Optional[Dict[str, List[str]]] = None) -> Any:
    """One partition of summary(): the figures of the selected series of the
    group's files, from the mapped values.

    With a selection (entries), returns (frame, what the selection met), for
    the check over all files."""
    pd = _pandas.import_pandas("kts_io.dask.summary")
    selection = Selection(**entries) if entries else None
    columns: List[Tuple[np.ndarray, ...]] = []
    names: Dict[str, List[str]] = {level: [] for level in NAME_COLUMNS}
    for path, identity in zip(*group):
        with open_checked(path, identity) as file:
            subcases, listing = file.keys(), file._catalogue()
            for problem in file.problems():
                warnings.warn("%s: %s" % (path, problem), KtsDamageWarning)
            if selection is None:
                chosen = [(k, entry) for k, entry in enumerate(listing) if entry[4]]
            else:
                plan = select_series(path, subcases, listing, selection)
                chosen = [(s.position, listing[s.position]) for sub in plan.subcases
                          for s in sub.series]
            columns.append(file._summary([k for k, _ in chosen]))
            check_unchanged(file, path, identity)
        names["file"].extend([path] * len(chosen))
        names["subcase"].extend(subcases[entry[0]] for _, entry in chosen)
        for level, at in (("datatype", 1), ("request", 2), ("component", 3)):
            names[level].extend(entry[at] for _, entry in chosen)
    data: Dict[str, Any] = {level: level_categorical(pd, names[level]) for level in NAME_COLUMNS}
    for i, name in enumerate(SUMMARY_FIGURES):
        data[name] = np.concatenate([c[i] for c in columns]).astype(summary_dtype(name), copy=False)
    frame = pd.DataFrame(data, copy=False)
    if selection is None:
        return frame
    return frame, (selection.seen, selection.used_subcase_entries)


def selection_checked(entries: Dict[str, List[str]], files: int, *met: Any) -> None:
    """Raises ValueError for an entry that matched nothing in any file."""
    selection = Selection(**entries)
    for seen, used in met:
        for level in LEVELS:
            selection.seen[level].update(seen[level])
        selection.used_subcase_entries.update(used)
    wrong = selection.unmatched("in %d file%s" % (files, "" if files == 1 else "s"))
    if wrong is not None:
        raise ValueError(wrong)


def selection_met(result: Any) -> Any:
    return result[1]


def frame_after_check(result: Any, checked: None) -> Any:
    return result[0]


# --- The public functions.

def from_parts(dd: Any, function: Any, parts: Sequence[Any], meta: Any, label: str, token: str,
               **keywords: Any) -> Any:
    """The frame of a partition per part. The token names the graph, so that
    dask does not hash every part (the cost of building a graph of many)."""
    if not parts:
        # Nothing selected holds values: one empty partition of the meta.
        return dd.from_pandas(meta, npartitions=1)
    return dd.from_map(function, list(parts), meta=meta, label=label, token=token,
                       enforce_metadata=False, **keywords)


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

    Which to use: figures per series (max, min, mean, rms, where the
    extreme is) come from summary() without a row per value, faster than
    one process; read_many is for what needs the values themselves
    (quantiles, histograms, conditions over positions). A groupby over the
    long form is fastest as numpy per partition over the runs of rows of
    one series (docs/python.md has the recipe). A file changed after this
    call raises FileChangedError naming it when its partition is computed.
    """
    dd = import_dask("kts_io.dask.read_many")
    pd = _pandas.import_pandas("kts_io.dask.read_many")
    paths = file_paths(paths_or_glob)
    if long and columns is not None:
        raise ValueError("columns= applies to the wide form (long=False) only")
    size = block_bytes(blocksize)
    selection = Selection(subcase, datatype, request, component)
    plans = plan_files(paths, selection)
    token = graph_token("read_many", long, [(plan.path, plan.identity) for plan in plans],
                        selection.entries, size, columns)
    if long:
        index = index_dtype(plans)
        return from_parts(dd, read_long, long_parts(plans, size, index), long_meta(pd, index),
                          "kts-read-long", token)
    strict = columns is None
    series = wide_series(plans[0]) if columns is None else [(d, r, c) for d, r, c in columns]
    return from_parts(dd, read_wide, plans, wide_meta(pd, series), "kts-read-wide", token,
                      series=series, strict=strict)


def summary(paths_or_glob: Union[PathArg, Iterable[PathArg]], *, subcase: Entries = None,
            datatype: Entries = None, request: Entries = None, component: Entries = None,
            blocksize: Union[int, str] = SUMMARY_BLOCKSIZE, compute: bool = False) -> Any:
    """One row per selected series that holds values, figured where the files are read.

    Columns: file, subcase, datatype, request, component (pandas
    categoricals; group with observed=True), count (values in the series),
    nan_count (how many of them are NaN), min, max, mean, rms (NaN left
    out; NaN when every value is NaN), first and last (the first and last
    value, as stored), argmin and argmax (the first positions of min and
    max; -1 when every value is NaN). The figures are computed from the
    file's memory mapping in one pass over each series, without a row per
    value.

    Only the paths and the files' identities are taken here; the records
    are read where the partitions are computed (on a dask.distributed
    cluster: in the workers). A partition is a run of files of about
    blocksize bytes (an int or a text like "64MB"; 100 MiB by default), or
    one file where it is larger. The selection keywords are those of
    read_many; an entry that matches nothing in any file raises ValueError
    when the frame is computed. A file changed since this call raises
    FileChangedError naming it.

    Returns a lazy dask DataFrame, or with compute=True a pandas DataFrame
    (computed by the current scheduler: a dask.distributed Client's cluster
    when there is one).
    """
    dd = import_dask("kts_io.dask.summary")
    pd = _pandas.import_pandas("kts_io.dask.summary")
    paths = file_paths(paths_or_glob)
    size = block_bytes(blocksize)
    entries = Selection(subcase, datatype, request, component).entries
    selected = {level: list(e) for level, e in entries.items() if e}
    identities = [_identity(path) for path in paths]
    groups = summary_groups(paths, identities, size)
    token = graph_token("summary", paths, identities, selected, size)
    meta = summary_meta(pd)
    if not selected:
        frame = dd.from_map(read_summary, groups, meta=meta, label="kts-summary", token=token,
                            enforce_metadata=False)
    else:
        # Whether an entry matched in some file is known once every file's
        # records were read: each partition waits for that check.
        from dask import delayed
        results = [delayed(read_summary, pure=True)(
                       group, selected, dask_key_name="kts-summary-read-%s-%d" % (token, i))
                   for i, group in enumerate(groups)]
        checked = delayed(selection_checked, pure=True)(
            selected, len(paths), *[delayed(selection_met, pure=True)(
                result, dask_key_name="kts-summary-met-%s-%d" % (token, i))
                for i, result in enumerate(results)],
            dask_key_name="kts-summary-check-" + token)
        parts = [delayed(frame_after_check, pure=True)(
                     result, checked, dask_key_name="kts-summary-part-%s-%d" % (token, i))
                 for i, result in enumerate(results)]
        frame = dd.from_delayed(parts, meta=meta, verify_meta=False, prefix="kts-summary")
    return frame.compute() if compute else frame


__all__ = ["FileChangedError", "read_many", "summary"]
