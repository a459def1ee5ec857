"""Many KTS files as one lazy dask DataFrame.

    import kts_io.dask
    frame = kts_io.dask.read_many("runs/*.kts")        # nothing is read yet
    peaks = frame.groupby(["datatype", "request", "component"]).value.max().compute()

dask (and dask.distributed for a cluster) is imported on first use, so that
this module imports without it.
"""
from __future__ import annotations

import glob
import os
from typing import TYPE_CHECKING, Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _pandas
from ._kts_io import read

if TYPE_CHECKING:  # pragma: no cover
    import dask.dataframe
    import pandas as pd  # type: ignore[import]

PathArg = Union[str, "os.PathLike[str]"]

LONG_COLUMNS = ["file", "subcase", "datatype", "request", "component", "index", "value"]


def import_dask() -> Any:
    """dask.dataframe, or ImportError telling which package to install."""
    try:
        import dask.dataframe
    except ImportError as error:
        raise ImportError(
            "kts_io.dask.read_many needs dask, which is not installed: install the packages "
            "python3-dask and python3-pandas (Debian, Ubuntu; python3-distributed for a "
            "cluster) or run `pip install \"dask[dataframe]\"`") from error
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
        raise ValueError("read_many needs at least one file")
    return paths


def long_meta(pd: Any) -> "pd.DataFrame":
    columns = {name: pd.Series([], dtype=object) for name in LONG_COLUMNS[:5]}
    columns["index"] = pd.Series([], dtype=np.int64)
    columns["value"] = pd.Series([], dtype=np.float64)
    return pd.DataFrame(columns)


def read_long(path: str) -> "pd.DataFrame":
    """One partition of the long form: the file's long frame with a leading `file` column."""
    with read(path) as file:
        frame = file.to_pandas(long=True)
    frame.insert(0, "file", path)
    return frame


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


def wide_series(path: str) -> List[Tuple[str, str, str]]:
    """The series with values in the file, over all subcases, in file order."""
    seen: Dict[Tuple[str, str, str], None] = {}
    with read(path) as file:
        for _, datatype, request, component, values in file.series():
            if len(values):
                seen.setdefault((datatype, request, component), None)
    return list(seen)


def read_wide(path: str, series: Sequence[Tuple[str, str, str]], strict: bool) -> "pd.DataFrame":
    """One partition of the wide form: each subcase's wide frame, one below the other."""
    pd = _pandas.import_pandas("kts_io.dask.read_many")
    wanted = list(series)
    parts = []
    with read(path) as file:
        for subcase in file.values():
            frame = subcase.to_pandas()
            if strict:
                extra = [key for key in frame.columns if key not in set(wanted)]
                if extra:
                    raise ValueError(
                        "%s: subcase %r holds series that the first file lacks: %r; "
                        "pass columns= to choose the series" % (path, subcase.name, extra[:5]))
            frame = frame.reindex(columns=pd.MultiIndex.from_tuples(wanted)) if wanted \
                else frame.iloc[:, :0]
            frame.insert(0, WIDE_KEYS[1], subcase.name)
            frame.insert(0, WIDE_KEYS[0], path)
            frame.index = pd.Index(np.arange(len(frame), dtype=np.int64), name="index")
            parts.append(frame)
    meta = wide_meta(pd, wanted)
    if not parts:
        return meta
    frame = pd.concat(parts)
    frame.columns = meta.columns
    return frame.astype(meta.dtypes.to_dict())


def read_many(paths_or_glob: Union[PathArg, Iterable[PathArg]], long: bool = True,
              columns: Optional[Sequence[Tuple[str, str, str]]] = None) -> "dask.dataframe.DataFrame":
    """A lazy dask DataFrame over many KTS files, one partition per file.

    paths_or_glob is a glob pattern ("runs/*.kts", sorted) or a list of paths.
    Each file is opened when its partition is computed, in the process that
    computes it (on a dask.distributed cluster: in the workers; only the
    paths travel), and closed after; its values are copied into the frame.

    long=True (the default): the columns file, subcase, datatype, request,
    component, index (the position in the series) and value; the meta is
    known without opening any file.

    long=False: the wide form per subcase, one row per position: columns
    (file, '', ''), (subcase, '', '') and one float64 column per series,
    MultiIndex (datatype, request, component), padded with NaN; the index is
    the position. The series are given by columns=[(datatype, request,
    component), ...], by default those with values in the first file (which
    is opened to declare the meta). Without columns=, a file with series the
    first one lacks raises ValueError when its partition is computed.
    """
    dd = import_dask()
    pd = _pandas.import_pandas("kts_io.dask.read_many")
    paths = file_paths(paths_or_glob)
    if long:
        if columns is not None:
            raise ValueError("columns= applies to the wide form (long=False) only")
        return dd.from_map(read_long, paths, meta=long_meta(pd), label="kts-read-long",
                           enforce_metadata=False)
    strict = columns is None
    series = wide_series(paths[0]) if columns is None else [(d, r, c) for d, r, c in columns]
    return dd.from_map(read_wide, paths, series=series, strict=strict,
                       meta=wide_meta(pd, series), label="kts-read-wide", enforce_metadata=False)


__all__ = ["read_many"]
