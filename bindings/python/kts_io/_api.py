"""The public functions and methods of kts_io, in Python terms.

The classes are compiled (kts_io._kts_io), and the compiled methods carry
no signature that inspect.signature or help() can read. Each public method
is replaced here by a thin Python function of the same name that checks the
types of its arguments, says what it takes and returns, and calls the
compiled method it replaces.
"""
from __future__ import annotations

import os
import warnings
from types import TracebackType
from typing import IO, TYPE_CHECKING, Any, Callable, Dict, Iterator, TypeVar

import numpy as np

from . import _kts_io
from ._kts_io import Datatype, File, Request, SeriesIterator, Subcase, Writer

if TYPE_CHECKING:  # pragma: no cover
    import numpy
    import numpy.typing
    import pandas  # type: ignore[import]

_Self = TypeVar("_Self")

_PATH_TYPES = (str, bytes, os.PathLike)


def _check(value: Any, types: Any, argument: str, wanted: str) -> None:
    if not isinstance(value, types):
        raise TypeError("%s must be %s, not %s" % (argument, wanted, type(value).__name__))


def _over(cls: type) -> Callable[[Callable[..., Any]], Callable[..., Any]]:
    """Puts the decorated function on cls in place of the compiled method of
    its name, if there is one; that stays in _native[cls][name]."""
    def put(function: Callable[..., Any]) -> Callable[..., Any]:
        name = function.__name__
        if name in cls.__dict__:
            _native.setdefault(cls, {}).setdefault(name, cls.__dict__[name])
        function.__qualname__ = "%s.%s" % (cls.__name__, name)
        function.__module__ = "kts_io"
        setattr(cls, name, function)
        return function
    return put


_native: Dict[type, Dict[str, Any]] = {}


# --- Reading

def read(source: str | bytes | os.PathLike | bytearray | memoryview | IO[bytes] | None = None,
         strict: bool = False, *, data: bytes | bytearray | memoryview | None = None) -> File:
    """Opens a KTS file and returns a File.

    source is a path: str, bytes or os.PathLike. The file's content is read
    from memory when given as data=bytes (or any buffer), as a bytearray or
    memoryview source, or as a file object open in binary mode, read from
    its current position to the end; a buffer other than bytes is copied.

    Raises OSError when the file cannot be read and ValueError, with the byte
    offset, when its header is not sound. A damaged subcase is skipped
    (empty, .damaged True) with a KtsDamageWarning, and so are bytes after
    the last subcase; strict=True raises ValueError instead. Subcases after
    the listed ones are File.unlisted_subcases, announced by a
    KtsUnlistedWarning.
    """
    _check(strict, (bool, np.bool_), "strict", "bool")
    if data is not None:
        if source is not None:
            raise TypeError("read() takes a source or data=, not both")
        try:
            memoryview(data)
        except TypeError:
            raise TypeError("data must be bytes or another buffer, not %s"
                            % type(data).__name__) from None
        return _kts_io.read(data, bool(strict), True)
    if source is None:
        raise TypeError("read() needs a source (a path) or data=")
    if isinstance(source, _PATH_TYPES):
        return _kts_io.read(source, bool(strict), False)
    if isinstance(source, (bytearray, memoryview)) or hasattr(source, "read"):
        return _kts_io.read(source, bool(strict), True)
    raise TypeError("source must be str, bytes or os.PathLike (a path), a bytearray or "
                    "memoryview, or a binary file object, not %s" % type(source).__name__)


read.__module__ = "kts_io"


def _mapping_methods(cls: type, child: str, what: str) -> None:
    """The mapping methods of a node of the tree, whose children are `child`."""
    @_over(cls)
    def __getitem__(self, key: str | bytes) -> Any:
        return native_getitem(self, key)
    __getitem__.__doc__ = ("The %s of that name (str, or the name's bytes); the first of two "
                           "of one name.\nRaises KeyError when there is none." % what)
    native_getitem = _native[cls]["__getitem__"]

    @_over(cls)
    def __contains__(self, key: object) -> bool:
        return native_contains(self, key)
    native_contains = _native[cls]["__contains__"]

    @_over(cls)
    def __len__(self) -> int:
        return native_len(self)
    native_len = _native[cls]["__len__"]

    @_over(cls)
    def __iter__(self) -> Iterator[str]:
        return native_iter(self)
    native_iter = _native[cls]["__iter__"]

    @_over(cls)
    def keys(self) -> list[str]:
        """The names of the children, in file order."""
        return native_keys(self)
    native_keys = _native[cls]["keys"]

    @_over(cls)
    def values(self) -> list:
        return native_values(self)
    values.__doc__ = "The %ss, in file order." % what
    native_values = _native[cls]["values"]

    @_over(cls)
    def items(self) -> list[tuple[str, Any]]:
        return native_items(self)
    items.__doc__ = "(name, %s) pairs, in file order." % what
    native_items = _native[cls]["items"]

    @_over(cls)
    def get(self, key: str | bytes, default: Any = None) -> Any:
        return native_get(self, key, default)
    get.__doc__ = "The %s of that name, or default." % what
    native_get = _native[cls]["get"]

    __getitem__.__annotations__["return"] = child
    values.__annotations__["return"] = "list[%s]" % child
    items.__annotations__["return"] = "list[tuple[str, %s]]" % child
    get.__annotations__["return"] = "%s | None" % child


_mapping_methods(Subcase, "Datatype", "datatype")
_mapping_methods(Datatype, "Request", "request")
_mapping_methods(Request, "numpy.ndarray", "read-only array")
_mapping_methods(File, "Subcase", "subcase")


def _pandas() -> Any:
    from . import _pandas as module
    return module


@_over(Subcase)
def to_pandas(self, *, long: bool = False, index: str | None = None) -> pandas.DataFrame:
    """The subcase as a pandas DataFrame (the values are copied).

    Wide form: one float64 column per series that holds values, with
    MultiIndex columns (datatype, request, component) in file order; shorter
    series are padded with NaN. index='name' makes the component of that name
    the row index (it must be the same in every request that has it).
    long=True: one row per value, columns datatype, request, component, index
    (the position in the series) and value.
    Raises ImportError when pandas is not installed.
    """
    _check(long, (bool, np.bool_), "long", "bool")
    _check(index, (str, type(None)), "index", "str or None")
    return _pandas().subcase_frame(self, long, index)


@_over(File)  # type: ignore[no-redef]
def to_pandas(self, *, long: bool = False, index: str | None = None) -> pandas.DataFrame:
    """All subcases as one pandas DataFrame (the values are copied).

    The wide form of Subcase.to_pandas with the subcase name as the outer
    column level, or with long=True the long form with a leading 'subcase'
    column. Raises ImportError when pandas is not installed.
    """
    _check(long, (bool, np.bool_), "long", "bool")
    _check(index, (str, type(None)), "index", "str or None")
    return _pandas().file_frame(self, long, index)


# __getitem__ of a File takes a position too.
File.__getitem__.__annotations__["key"] = "int | str | bytes"
File.__getitem__.__doc__ = ("The subcase at that position (int) or of that name (str or bytes).\n"
                            "Raises KeyError for a name the header holds twice, naming its positions.")
File.get.__annotations__["key"] = "int | str | bytes"


@_over(File)
def series(self) -> SeriesIterator:
    """Iterates (subcase, datatype, request, component, array) over every series
    of the file, in file order; the names are str, the array a read-only view."""
    return _native[File]["series"](self)


@_over(File)  # type: ignore[no-redef]
def close(self) -> None:
    """Releases the file; later calls do nothing. Arrays taken before stay valid."""
    _native[File]["close"](self)


@_over(File)  # type: ignore[no-redef]
def __enter__(self: _Self) -> _Self:
    """Returns the File itself."""
    return self


@_over(File)  # type: ignore[no-redef]
def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
             traceback: TracebackType | None) -> None:
    """Closes the File, also when the block ends by an exception."""
    _native[File]["close"](self)


@_over(SeriesIterator)  # type: ignore[no-redef]
def __iter__(self) -> SeriesIterator:
    return self


@_over(SeriesIterator)
def __next__(self) -> tuple[str, str, str, str, numpy.ndarray]:
    return _native[SeriesIterator]["__next__"](self)


# --- Writing

@_over(Writer)
def __init__(self, path: str | bytes | os.PathLike) -> None:
    """Creates the file at path (str, bytes or os.PathLike).

    A file already there is replaced by a new one, with its permission bits,
    at the same path (a symlink's target); arrays still mapping the old file
    keep their values. Raises OSError when the file cannot be created,
    RuntimeError while another Writer is open.
    """
    _check(path, _PATH_TYPES, "path", "str, bytes or os.PathLike")
    _native[Writer]["__init__"](self, path)


@_over(Writer)
def create_subcase(self, name: str) -> None:
    """Declares the next subcase. A repeated name is stored as 'name (2)', ...

    Raises ValueError for an empty, over-long or NUL-holding name and
    RuntimeError once the first subcase with data was closed: the file's
    subcase table is written with it.
    """
    _check(name, str, "name", "str")
    _native[Writer]["create_subcase"](self, name)


@_over(Writer)
def write(self, datatype: str, request: str, component: str,
          values: numpy.typing.ArrayLike) -> None:
    """Appends the values (any shape, in C order, converted to float64) to the
    series named by the three names in the current subcase.

    Raises TypeError for a name that is not a str, ValueError for an empty,
    over-long or NUL-holding name and for values that are not real numbers or
    more than 2,147,483,647 of them.
    """
    _check(datatype, str, "datatype", "str")
    _check(request, str, "request", "str")
    _check(component, str, "component", "str")
    _native[Writer]["write"](self, datatype, request, component, values)


@_over(Writer)
def close_subcase(self) -> None:
    """Writes the subcase gathered since the last close, if it holds data.

    Raises OSError when the file could not be written, RuntimeError when more
    subcases were written than were declared before the first.
    """
    _native[Writer]["close_subcase"](self)


@_over(Writer)  # type: ignore[no-redef]
def close(self) -> None:
    """Writes a pending subcase and closes the file; later calls do nothing.
    Raises as close_subcase."""
    _native[Writer]["close"](self)


@_over(Writer)
def write_frame(self, frame: pandas.DataFrame, *, datatype: str | None = None,
                request: str | None = None) -> None:
    """Writes a pandas DataFrame into the current subcase, each column as one
    component (its values appended like write).

    Columns with three levels name (datatype, request, component); with two
    levels (request, component) under datatype=...; with one level the
    component, under datatype=... and request=.... Names are str (others are
    converted with str()). Unless the frame's index is the default RangeIndex
    (0, 1, ... without a name) it is written first in each (datatype, request)
    as a component named index.name, or 'index'. Values are written as
    float64, so a float64 frame comes back exactly from to_pandas (with
    index=... for a written index). Raises ValueError for repeated columns.
    """
    _check(datatype, (str, type(None)), "datatype", "str or None")
    _check(request, (str, type(None)), "request", "str or None")
    _pandas().write_frame(self, frame, datatype, request)


@_over(Writer)  # type: ignore[no-redef]
def __enter__(self: _Self) -> _Self:
    """Returns the Writer itself."""
    return self


@_over(Writer)  # type: ignore[no-redef]
def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
             traceback: TracebackType | None) -> None:
    """Closes the Writer. When the block ends by an exception, the subcases
    closed before it are kept and the one being written is left out, with a
    RuntimeWarning saying so."""
    if exc_type is None:
        _native[Writer]["close"](self)
        return
    left_out = self._abandon()
    if left_out is None:
        return
    position, name = left_out
    which = "subcase %r" % name if name is not None else "an undeclared subcase"
    warnings.warn("%s: the with block ended by %s while %s was being written: it was left "
                  "out, and the %d subcase%s closed before it kept"
                  % (self.file_name, exc_type.__name__, which, position,
                     "" if position == 1 else "s"),
                  RuntimeWarning, stacklevel=2)


del __init__, __enter__, __exit__, __iter__, __next__, close, close_subcase, create_subcase
del series, to_pandas, write, write_frame
