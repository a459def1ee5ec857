"""What scipy.io.loadmat (MAT 5) or h5py (MAT 7.3) sees in a MAT file written
by `kts to-mat`, as JSON on standard output: every variable's fields, nested
as written, with each column vector's values as hex of their 64-bit
patterns, its shape (MATLAB's), and the rows of kts_names, kts_names_utf8
and the fields of kts_source as text.

Exit status 77 when scipy (or, for MAT 7.3, h5py) cannot be imported, so
that the test can skip.
"""
import json
import sys

try:
    import numpy as np
    import scipy.io
except ImportError as e:
    print(e, file=sys.stderr)
    sys.exit(77)

NAME_FIELDS = ["path", "subcase", "datatype", "request", "component"]


def bits(values):
    return [format(int(b), "016x") for b in values.astype("<f8").view(np.uint64).ravel()]


def text(cell):
    # A char row (an empty one reads back as an empty array) or UTF-8 bytes.
    if cell.dtype == np.uint8:
        return bytes(cell.ravel()).decode("utf-8")
    return "".join(cell.tolist()) if cell.size else ""


def tree(value):
    if value.dtype.names is not None:
        record = value[0, 0]
        return {name: tree(record[name]) for name in value.dtype.names}
    return {"shape": list(value.shape), "bits": bits(value)}


def mat5(path):
    mat = scipy.io.loadmat(path, mat_dtype=True)
    names = mat.pop("kts_names")
    names_utf8 = mat.pop("kts_names_utf8")
    source = mat.pop("kts_source")[0, 0]
    return {
        "header": mat.pop("__header__").decode("latin-1"),
        "names": [[text(cell) for cell in row] for row in names],
        "names_utf8": [[text(cell) for cell in row] for row in names_utf8],
        "source": {name: text(source[name]) for name in source.dtype.names},
        "variables": {k: tree(v) for k, v in mat.items() if not k.startswith("__")},
        "order": [k for k in scipy.io.whosmat(path)],
    }


def mat73(path):
    try:
        import h5py
    except ImportError as e:
        print(e, file=sys.stderr)
        sys.exit(77)

    # HDF5 lists MATLAB's dimensions last first: a row of a MATLAB matrix is
    # a column here.
    def rows(dataset):
        data = dataset[()]
        if dataset.attrs["MATLAB_class"] == b"char":
            return [np.asarray(data[:, i], "<u2").tobytes().decode("utf-16-le").rstrip(" ")
                    for i in range(data.shape[1])]
        return [bytes(data[:, i]).rstrip(b"\0").decode("utf-8") for i in range(data.shape[1])]

    def tree73(item):
        if isinstance(item, h5py.Group):
            return {k: tree73(item[k]) for k in item}
        return {"shape": list(reversed(item.shape)), "bits": bits(item[()])}

    with h5py.File(path, "r") as f:
        names = [rows(f["kts_names"][k]) for k in NAME_FIELDS]
        names_utf8 = [rows(f["kts_names_utf8"][k]) for k in NAME_FIELDS]
        source = f["kts_source"]
        skip = ("kts_names", "kts_names_utf8", "kts_source")
        return {
            "header": open(path, "rb").read(116).decode("latin-1"),
            "names": [list(row) for row in zip(*names)],
            "names_utf8": [list(row) for row in zip(*names_utf8)],
            "source": {k: rows(source[k])[0] for k in source},
            "variables": {k: tree73(v) for k, v in f.items()
                          if k not in skip and not k.startswith("#")},
            "order": [k for k in f if not k.startswith("#")],
            "empty_marks": sorted(name for name, item in _datasets(f, h5py)
                                  if "MATLAB_empty" in item.attrs),
        }


def _datasets(f, h5py):
    found = []
    f.visititems(lambda name, item: found.append((name, item))
                 if isinstance(item, h5py.Dataset) else None)
    return found


def main():
    with open(sys.argv[1], "rb") as f:
        hdf5 = f.read(512 + 4)[512:] == b"\x89HDF"  # behind MAT 7.3's 512-byte header
    json.dump(mat73(sys.argv[1]) if hdf5 else mat5(sys.argv[1]), sys.stdout)


if __name__ == "__main__":
    main()
