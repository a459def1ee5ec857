"""Write and read KTS 10.01 result files.

Write NumPy arrays (or a pandas DataFrame) with a Writer; read a file back
as nested mappings of read-only NumPy arrays, or as a DataFrame::

    import kts_io

    with kts_io.Writer("out.kts") as w:
        w.create_subcase("Load")
        w.write("Displacement", "Node 1", "X", [0.0, 0.5, 1.0])
        w.close_subcase()

    with kts_io.read("out.kts") as f:
        x = f["Load"]["Displacement"]["Node 1"]["X"]   # numpy array
        frame = f["Load"].to_pandas()                   # needs pandas

kts_io.dask.read_many reads many files into one dask DataFrame.
"""
from ._kts_io import (
    Datatype,
    File,
    KtsDamageWarning,
    KtsUnlistedWarning,
    Request,
    SeriesIterator,
    Subcase,
    Writer,
    __version__,
)
from ._api import read

__all__ = [
    "Datatype",
    "File",
    "KtsDamageWarning",
    "KtsUnlistedWarning",
    "Request",
    "SeriesIterator",
    "Subcase",
    "Writer",
    "__version__",
    "read",
]
