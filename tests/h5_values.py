"""Everything h5py sees in an HDF5 file written by `kts to-hdf5`, as JSON on
standard output, exact: names and texts as hex of their bytes, values as hex
of their 64-bit patterns, links in creation order.

Exit status 77 when h5py cannot be imported, so that the test can skip.
"""
import json
import sys

try:
    import h5py
    import numpy as np
except ImportError as e:
    print(e, file=sys.stderr)
    sys.exit(77)


def links(group):
    names = []
    group.id.links.iterate(names.append, idx_type=h5py.h5.INDEX_CRT_ORDER)
    return names


def text(value):
    if isinstance(value, str):
        return value.encode("utf-8", "surrogateescape").hex()
    return bytes(value).hex()


def attributes(obj):
    out = {}
    for key in obj.attrs:
        value = obj.attrs[key]
        out[key] = text(value) if isinstance(value, (str, bytes)) else int(value)
    return out


def node(parent, name):
    obj = parent[name]
    entry = {"link": name.hex(), "attrs": attributes(obj)}
    if isinstance(obj, h5py.Dataset):
        entry["dtype"] = obj.dtype.str
        entry["shape"] = list(obj.shape)
        entry["chunked"] = obj.chunks is not None
        entry["compression"] = obj.compression
        entry["bits"] = [format(int(b), "016x") for b in obj[()].view(np.uint64)]
    else:
        entry["children"] = [node(obj, child) for child in links(obj)]
    return entry


def main():
    with h5py.File(sys.argv[1], "r") as f:
        tree = {"attrs": attributes(f), "children": [node(f, name) for name in links(f)]}
    json.dump(tree, sys.stdout)


if __name__ == "__main__":
    main()
