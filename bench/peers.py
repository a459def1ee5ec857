#!/usr/bin/env python3
"""The readers and converters of kts against their peers, on the same data.

Makes one table of COLUMNS x ROWS values (default 16 x 2,000,000) as CSV,
then times, best of --reps runs, warm page cache, everything on one core:

  kts from-csv              against pandas.read_csv(float_precision="round_trip")
  kts to-csv                against DataFrame.to_csv of the same values
  kts_io.read + sum         against h5py reading the kts to-hdf5 copy + sum
  kts diff (one value off)  against h5diff of the two HDF5 copies
  kts to-hdf5               against h5py writing the same arrays
  kts to-mat                against scipy.io.savemat writing the same arrays
                            (in memory, for scale) and a Python command doing
                            the same job (kts_io.read, then savemat)
  kts to-mat --v73          against kts to-mat (MAT 5) for 20,000 series of
                            100 values (--mat-series), to stay within 3 x

and prints each ratio kts / peer, the peer as the denominator; each one is
to stay below 1. The command-line tools are timed as processes, the Python
libraries inside this process (imports excluded); to-hdf5 is compared both
with h5py writing arrays already in memory and with a Python command doing
the same job (kts_io.read, then h5py), timed as a process like kts.

  python3 bench/peers.py --kts build/tools/kts --module-path build/bindings/python
  python3 bench/peers.py --rows 20000 --reps 1     # a smoke run

Exit status 0 when every part ran (or, without pandas or h5py, when the
comparison was skipped), 1 when one failed, 2 for bad options.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kts", default="build/tools/kts", help="the kts tool (default %(default)s)")
    parser.add_argument("--module-path", default="build/bindings/python",
                        help="folder holding the built kts_io module (default %(default)s)")
    parser.add_argument("--h5diff", default="h5diff", help="h5diff of hdf5-tools")
    parser.add_argument("--columns", type=int, default=16)
    parser.add_argument("--rows", type=int, default=2000000)
    parser.add_argument("--reps", type=int, default=3, help="runs of each; the best counts")
    parser.add_argument("--cpu", type=int, default=None,
                        help="the one CPU to run on (default: the last one allowed)")
    parser.add_argument("--mat-series", type=int, default=20000,
                        help="series of the to-mat --v73 comparison (default %(default)s)")
    parser.add_argument("--dir", default=None, help="folder for the data (default: a fresh one)")
    return parser.parse_args()


def pin_to_one_cpu(cpu):
    """This process and every one it starts run on one CPU, with one thread."""
    allowed = sorted(os.sched_getaffinity(0))
    chosen = cpu if cpu is not None else allowed[-1]
    os.sched_setaffinity(0, {chosen})
    for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        os.environ[name] = "1"
    return chosen


def best_of(reps, run):
    """The least of reps timings of run() (seconds); run may return its own time."""
    best = None
    for _ in range(reps):
        start = time.perf_counter()
        own = run()
        seconds = own if isinstance(own, float) else time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    return best


def run_tool(args, ok_codes=(0,)):
    completed = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if completed.returncode not in ok_codes:
        raise RuntimeError("%s: exit status %d: %s" % (
            " ".join(args), completed.returncode, completed.stderr.decode(errors="replace")))


def timed_tool(reps, args, ok_codes=(0,)):
    return best_of(reps, lambda: run_tool(args, ok_codes))


def make_table(np, pd, columns, rows):
    """Values of six significant digits, as measurements are usually written."""
    rng = np.random.default_rng(20261225)
    data = {"x%d" % (c + 1): np.round(rng.standard_normal(rows) * 1000.0, 3)
            for c in range(columns)}
    return pd.DataFrame(data)


# Both sums return the sum of each series, in order of size: the two files
# list their series in different orders.
def series_sum_kts(kts_io, path):
    sums = []
    with kts_io.read(path) as kts_file:
        for _subcase, _datatype, _request, _component, values in kts_file.series():
            sums.append(float(values.sum()))
    return sorted(sums)


def series_sum_h5(h5py, np, path):
    sums = []

    def visit(_name, item):
        if isinstance(item, h5py.Dataset):
            sums.append(float(np.asarray(item[()]).sum()))

    with h5py.File(path, "r") as h5:
        h5.visititems(visit)
    return sorted(sums)


def write_h5(h5py, kts_io, source, target):
    """The arrays of source in groups subcase/datatype/request, as to-hdf5 lays them out."""
    with kts_io.read(source) as kts_file:
        arrays = [(s, d, r, c, v) for s, d, r, c, v in kts_file.series()]
    start = time.perf_counter()
    with h5py.File(target, "w") as h5:
        for subcase, datatype, request, component, values in arrays:
            group = h5.require_group(subcase).require_group(datatype).require_group(request)
            group.create_dataset(component, data=values)
    return time.perf_counter() - start


def write_many_series(kts_io, np, path, series, values=100):
    """One subcase of `series` series: requests of ten components each."""
    data = np.arange(values, dtype=np.float64)
    with kts_io.Writer(path) as writer:
        writer.create_subcase("Load")
        for k in range(series):
            writer.write("Displacement", "Node %d" % (k // 10), "c%d" % (k % 10), data + k)
        writer.close_subcase()


def has_command(kts, name):
    return subprocess.run([kts, name, "--help"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def change_one_value(source, target, np):
    """A copy of source with one value's bytes changed: the first occurrence of
    a value from the middle of the table, which occurs once."""
    data = bytearray(open(source, "rb").read())
    needle = np.float64(1234.5678).tobytes()
    # A value of the table (its bytes are the needle) is made unique by the
    # caller, which writes 1234.5678 into one cell.
    at = data.find(needle)
    if at < 0:
        raise RuntimeError("the marked value is not in " + source)
    data[at:at + 8] = np.float64(1234.5679).tobytes()
    with open(target, "wb") as out:
        out.write(data)


def main():
    args = parse_args()
    if args.columns < 1 or args.rows < 2 or args.reps < 1 or args.mat_series < 1:
        print("peers.py: --columns, --rows, --reps and --mat-series must be positive",
              file=sys.stderr)
        return 2
    sys.path.insert(0, os.path.abspath(args.module_path))
    try:
        import h5py
        import numpy as np
        import pandas as pd
        import kts_io
    except ImportError as error:
        # An optional part: the write benchmark before it has run already.
        print("peers: skipped: %s (pandas, h5py and the built kts_io are needed; Debian: "
              "python3-pandas python3-h5py)" % error)
        return 0
    kts = os.path.abspath(args.kts)
    cpu = pin_to_one_cpu(args.cpu)
    folder = args.dir or tempfile.mkdtemp(prefix="kts-peers-")
    own_folder = args.dir is None
    try:
        return measure(args, kts, cpu, folder, np, pd, h5py, kts_io)
    except (RuntimeError, OSError) as error:
        print("peers.py: %s" % error, file=sys.stderr)
        return 1
    finally:
        if own_folder:
            shutil.rmtree(folder, ignore_errors=True)


def measure(args, kts, cpu, folder, np, pd, h5py, kts_io):
    reps = args.reps
    csv = os.path.join(folder, "table.csv")
    kts_a = os.path.join(folder, "a.kts")
    kts_b = os.path.join(folder, "b.kts")
    h5_a = os.path.join(folder, "a.h5")
    h5_b = os.path.join(folder, "b.h5")
    csv_out = os.path.join(folder, "csv-out")
    print("peers: %d columns x %d rows, best of %d, CPU %d only, data in %s"
          % (args.columns, args.rows, reps, cpu, folder))
    frame = make_table(np, pd, args.columns, args.rows)
    frame.iloc[args.rows // 2, args.columns // 2] = 1234.5678

    rows = []
    to_csv_peer = best_of(reps, lambda: frame.to_csv(csv, index=False))
    from_csv = timed_tool(reps, [kts, "from-csv", csv, "-o", kts_a])
    read_csv_peer = best_of(reps, lambda: pd.read_csv(csv, float_precision="round_trip"))
    rows.append(("kts from-csv / pandas.read_csv(round_trip)", from_csv, read_csv_peer))
    to_csv = timed_tool(reps, [kts, "to-csv", kts_a, "-o", csv_out])
    rows.append(("kts to-csv / DataFrame.to_csv", to_csv, to_csv_peer))

    to_hdf5 = timed_tool(reps, [kts, "to-hdf5", kts_a, h5_a])
    h5_written = os.path.join(folder, "h5py.h5")
    h5py_write = best_of(reps, lambda: write_h5(h5py, kts_io, kts_a, h5_written))
    rows.append(("kts to-hdf5 / h5py writing arrays in memory", to_hdf5, h5py_write))
    # The same job as a command, as kts to-hdf5 is timed: a Python process
    # that reads the KTS file with kts_io and writes the arrays with h5py.
    script = ("import sys; sys.path.insert(0, %r); import h5py, kts_io\n"
              "with kts_io.read(%r) as f, h5py.File(%r, 'w') as h5:\n"
              "    for s, d, r, c, v in f.series():\n"
              "        h5.require_group(s).require_group(d).require_group(r)"
              ".create_dataset(c, data=v)\n"
              % (os.path.abspath(args.module_path), kts_a, h5_written))
    h5py_command = timed_tool(reps, [sys.executable, "-c", script])
    rows.append(("kts to-hdf5 / the same with kts_io + h5py (cmd)", to_hdf5, h5py_command))

    kts_total = series_sum_kts(kts_io, kts_a)
    h5_total = series_sum_h5(h5py, np, h5_a)
    if kts_total != h5_total:
        raise RuntimeError("the sums of the series differ between the KTS file and its HDF5 copy")
    read_sum = best_of(reps, lambda: series_sum_kts(kts_io, kts_a))
    h5_sum = best_of(reps, lambda: series_sum_h5(h5py, np, h5_a))
    rows.append(("kts_io.read + sum / h5py + sum", read_sum, h5_sum))

    change_one_value(kts_a, kts_b, np)
    run_tool([kts, "to-hdf5", kts_b, h5_b])
    # Both report a difference: exit status 1.
    diff = timed_tool(reps, [kts, "diff", "-q", kts_a, kts_b], ok_codes=(1,))
    h5diff = timed_tool(reps, [args.h5diff, "-q", h5_a, h5_b], ok_codes=(1,))
    rows.append(("kts diff / h5diff (one value differs)", diff, h5diff))

    targets = [1.0] * len(rows)
    if has_command(kts, "to-mat"):
        mat = os.path.join(folder, "a.mat")
        to_mat = timed_tool(reps, [kts, "to-mat", kts_a, mat])
        try:
            import scipy.io
            # The table's columns as to-mat lays them out: subcase, datatype,
            # request, a column per component.
            arrays = {"Load": {"CSV": {"Columns": {name: frame[name].to_numpy().reshape(-1, 1)
                                                   for name in frame.columns}}}}
            savemat = best_of(reps, lambda: scipy.io.savemat(mat, arrays))
            rows.append(("kts to-mat / scipy.io.savemat of arrays in memory", to_mat, savemat))
            targets.append(None)  # scipy's side neither reads nor converts: for scale only
            script = ("import sys; sys.path.insert(0, %r); import kts_io, scipy.io\n"
                      "with kts_io.read(%r) as f:\n"
                      "    tree = {}\n"
                      "    for s, d, r, c, v in f.series():\n"
                      "        tree.setdefault(s, {}).setdefault(d, {}).setdefault(r, {})[c] = "
                      "v.reshape(-1, 1)\n"
                      "    scipy.io.savemat(%r, {k.replace(' ', '_'): v for k, v in tree.items()})\n"
                      % (os.path.abspath(args.module_path), kts_a, mat))
            savemat_command = timed_tool(reps, [sys.executable, "-c", script])
            rows.append(("kts to-mat / the same with kts_io + savemat (cmd)", to_mat,
                         savemat_command))
            targets.append(1.0)
        except ImportError:
            print("peers: to-mat / scipy skipped: no scipy (python3-scipy)")
        many = os.path.join(folder, "many.kts")
        write_many_series(kts_io, np, many, args.mat_series)
        v5 = timed_tool(reps, [kts, "to-mat", many, mat])
        v73 = timed_tool(reps, [kts, "to-mat", "--v73", many, mat])
        rows.append(("kts to-mat --v73 / MAT 5, %d series" % args.mat_series, v73, v5))
        targets.append(3.0)
    else:
        print("peers: to-mat skipped: kts was built without matio (libmatio-dev)")

    print("  %-48s %10s %10s %7s" % ("", "kts s", "peer s", "ratio"))
    for (name, own, peer), target in zip(rows, targets):
        ratio = own / peer
        verdict = ("for scale, no target" if target is None else
                   "target < %g: %s" % (target, "met" if ratio < target else "MISSED"))
        print("  %-48s %10.4f %10.4f %7.2f  %s" % (name, own, peer, ratio, verdict))
    return 0


if __name__ == "__main__":
    sys.exit(main())
