"""What scipy.io.loadmat sees in a MAT file written by `kts to-mat`, as JSON
on standard output: every variable's fields, nested as written, with each
column vector's values as hex of their 64-bit patterns, its shape, and the
rows of kts_names and the fields of kts_source as text.

Exit status 77 when scipy cannot be imported, so that the test can skip.
"""
import json
import sys

try:
    import numpy as np
    import scipy.io
except ImportError as e:
    print(e, file=sys.stderr)
    sys.exit(77)


def text(cell):
    # A char row; an empty one reads back as an empty array.
    return "".join(cell.tolist()) if cell.size else ""


def tree(value):
    if value.dtype.names is not None:
        record = value[0, 0]
        return {name: tree(record[name]) for name in value.dtype.names}
    return {"shape": list(value.shape),
            "bits": [format(int(b), "016x") for b in value.astype("<f8").view(np.uint64).ravel()]}


def main():
    mat = scipy.io.loadmat(sys.argv[1], mat_dtype=True)
    names = mat.pop("kts_names")
    source = mat.pop("kts_source")[0, 0]
    out = {
        "header": mat.pop("__header__").decode("latin-1"),
        "names": [[text(cell) for cell in row] for row in names],
        "source": {name: text(source[name]) for name in source.dtype.names},
        "variables": {k: tree(v) for k, v in mat.items() if not k.startswith("__")},
        "order": [k for k in scipy.io.whosmat(sys.argv[1])],
    }
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
