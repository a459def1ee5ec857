"""pandas for kts_io: File.to_pandas, Subcase.to_pandas, Writer.write_frame.

pandas is imported on first use, so that kts_io works without it.
"""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Dict, Iterable, List, Optional, Sequence, Tuple

import numpy as np

if TYPE_CHECKING:  # pragma: no cover
    import pandas as pd  # type: ignore[import]

    from ._kts_io import File, Subcase, Writer

SERIES_LEVELS = ["datatype", "request", "component"]

# One series: its column key (names, outermost first) and its values.
Entry = Tuple[Tuple[str, ...], np.ndarray]


def import_pandas(what: str) -> Any:
    """pandas, or ImportError telling which package to install."""
    try:
        import pandas
    except ImportError as error:
        raise ImportError(
            "%s needs pandas, which is not installed: install the package "
            "python3-pandas (Debian, Ubuntu) or run `pip install pandas`" % what
        ) from error
    return pandas


def subcase_entries(subcase: "Subcase") -> List[Entry]:
    return [
        ((datatype_name, request_name, component_name), values)
        for datatype_name, datatype in subcase.items()
        for request_name, request in datatype.items()
        for component_name, values in request.items()
    ]


def wide_frame(pd: Any, entries: List[Entry], names: List[str], index: Optional[str]) -> "pd.DataFrame":
    """One float64 column per series with values, NaN below the shorter ones.

    Series without values have no column: every request lists every
    component of its datatype, mostly with no values for those it lacks.
    """
    entries = [(key, values) for key, values in entries if len(values)]
    row_index = None
    if index is not None:
        entries, row_index = split_index(pd, entries, index)
    rows = max((len(values) for _, values in entries), default=0)
    if row_index is not None:
        if rows > len(row_index):
            raise ValueError("a series has %d values, more than the %d of its index %r"
                             % (rows, len(row_index), index))
        rows = len(row_index)
    table = np.full((rows, len(entries)), np.nan)
    for column, (_, values) in enumerate(entries):
        table[: len(values), column] = values
    columns = pd.MultiIndex.from_tuples([key for key, _ in entries], names=names) if entries \
        else pd.MultiIndex.from_arrays([[] for _ in names], names=names)
    return pd.DataFrame(table, columns=columns, index=row_index, copy=False)


def split_index(pd: Any, entries: List[Entry], index: str) -> Tuple[List[Entry], Any]:
    """The series without the component `index`, and that component as row index."""
    found = [(key, values) for key, values in entries if key[-1] == index]
    if not found:
        raise KeyError("no series of component %r to take as the index" % index)
    first_key, first = found[0]
    for key, values in found[1:]:
        if not np.array_equal(values, first, equal_nan=True):
            raise ValueError("the index component %r differs between %r and %r"
                             % (index, first_key[:-1], key[:-1]))
    rest = [(key, values) for key, values in entries if key[-1] != index]
    return rest, pd.Index(np.asarray(first, dtype=np.float64), name=index)


def long_frame(pd: Any, entries: Iterable[Entry], names: List[str]) -> "pd.DataFrame":
    """One row per value: the names, the value's position `index`, `value`."""
    keys: List[Tuple[str, ...]] = []
    counts: List[int] = []
    arrays: List[np.ndarray] = []
    for key, values in entries:
        keys.append(key)
        counts.append(len(values))
        arrays.append(values)
    count_array = np.asarray(counts, dtype=np.int64)
    total = int(count_array.sum())
    data: Dict[str, Any] = {}
    for level, name in enumerate(names):
        labels = np.empty(len(keys), dtype=object)
        labels[:] = [key[level] for key in keys]
        data[name] = np.repeat(labels, count_array)
    # Positions 0..n-1 within each series.
    starts = np.repeat(np.cumsum(count_array) - count_array, count_array)
    data["index"] = np.arange(total, dtype=np.int64) - starts
    data["value"] = np.concatenate(arrays).astype(np.float64) if arrays else np.empty(0)
    return pd.DataFrame(data)


def subcase_frame(subcase: "Subcase", long: bool = False, index: Optional[str] = None) -> "pd.DataFrame":
    pd = import_pandas("Subcase.to_pandas")
    if long:
        if index is not None:
            raise ValueError("index= applies to the wide form only")
        return long_frame(pd, subcase_entries(subcase), SERIES_LEVELS)
    return wide_frame(pd, subcase_entries(subcase), SERIES_LEVELS, index)


def file_frame(file: "File", long: bool = False, index: Optional[str] = None) -> "pd.DataFrame":
    pd = import_pandas("File.to_pandas")
    entries: List[Entry] = [((s, d, r, c), values) for s, d, r, c, values in file.series()]
    names = ["subcase"] + SERIES_LEVELS
    if long:
        if index is not None:
            raise ValueError("index= applies to the wide form only")
        return long_frame(pd, entries, names)
    return wide_frame(pd, entries, names, index)


def frame_keys(frame: Any, datatype: Optional[str], request: Optional[str]) -> List[Tuple[str, str, str]]:
    """(datatype, request, component) of each column."""
    levels = frame.columns.nlevels
    given = [name for name in (datatype, request) if name is not None]
    if levels > 3:
        raise ValueError("the columns have %d levels; at most 3 (datatype, request, component)" % levels)
    # The names the columns lack, outermost first, come from the arguments.
    wanted = 3 - levels
    if wanted == 2 and (datatype is None or request is None):
        raise ValueError("columns of one level name the component: give datatype= and request=")
    if wanted == 1 and (datatype is None or request is not None):
        raise ValueError("columns of two levels name (request, component): give datatype= only")
    if wanted == 0 and given:
        raise ValueError("columns of three levels name (datatype, request, component) already")
    prefix = tuple(given)
    keys = []
    for column in frame.columns:
        parts = column if isinstance(column, tuple) else (column,)
        keys.append(prefix + tuple(name if isinstance(name, str) else str(name) for name in parts))
    return keys  # type: ignore[return-value]


def is_default_index(pd: Any, index: Any) -> bool:
    return (isinstance(index, pd.RangeIndex) and index.start == 0 and index.step == 1
            and index.name is None)


def column_values(pd: Any, column: Any) -> np.ndarray:
    values = column.to_numpy()
    if values.dtype == object and pd.api.types.is_numeric_dtype(column.dtype):
        # Nullable extension dtypes (Int64, Float64): pd.NA becomes NaN.
        values = column.to_numpy(dtype=np.float64, na_value=np.nan)
    return values


def write_frame(writer: "Writer", frame: Any, datatype: Optional[str] = None,
                request: Optional[str] = None) -> None:
    pd = import_pandas("Writer.write_frame")
    if not isinstance(frame, pd.DataFrame):
        raise TypeError("write_frame takes a pandas DataFrame, not %s" % type(frame).__name__)
    keys = frame_keys(frame, datatype, request)
    seen = set()
    for key in keys:
        if key in seen:
            # Writing it twice would append the second column to the first.
            raise ValueError("the frame has the column %r twice" % (key,))
        seen.add(key)
    if isinstance(frame.index, pd.MultiIndex):
        raise ValueError("a MultiIndex row index cannot be written; reset_index() first")
    index_name: Optional[str] = None
    if not is_default_index(pd, frame.index):
        index_name = "index" if frame.index.name is None else str(frame.index.name)
    # The columns grouped by (datatype, request), in order of first appearance;
    # the index comes first in each group.
    groups: Dict[Tuple[str, str], List[Tuple[str, int]]] = {}
    for position, (d, r, c) in enumerate(keys):
        if (d, r, c) == (d, r, index_name):
            raise ValueError("the index %r has the name of a column of (%r, %r)" % (index_name, d, r))
        groups.setdefault((d, r), []).append((c, position))
    for (d, r), components in groups.items():
        if index_name is not None:
            writer.write(d, r, index_name, column_values(pd, frame.index.to_series()))
        for c, position in components:
            writer.write(d, r, c, column_values(pd, frame.iloc[:, position]))


__all__: Sequence[str] = ["subcase_frame", "file_frame", "write_frame"]
