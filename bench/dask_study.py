"""Many result files on a dask.distributed cluster against one process.

Writes a study of generated KTS files (by default 200 files x 100 series x
10,000 values, about 1.6 GB) into a temporary folder, starts a LocalCluster
of single-threaded worker processes, and times side by side the peak of
each series across the files, asked four ways:

  loop        one process: kts_io.read and numpy over every series
  summary     kts_io.dask.summary, then a groupby max of its `max` column
  read_many   kts_io.dask.read_many, then a groupby max of `value`
  one comp.   the same with component="X" (a quarter of the series)

and the workers' peak memory while read_many runs. Needs pandas, dask and
dask.distributed (python3-pandas, python3-dask, python3-distributed).

    build/kts-python bench/dask_study.py
    build/kts-python bench/dask_study.py --files 20 --values 1000   # a quick look
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

import numpy as np

import kts_io

KEYS = ["subcase", "datatype", "request", "component"]
COMPONENTS = ["X", "Y", "Z", "M"]
# Bytes a row may take in a partition: what the workers' memory is held to.
ROW_BYTES = 28


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="example: kts-python bench/dask_study.py --files 50")
    parser.add_argument("--files", type=int, default=200, help="files of the study (200)")
    parser.add_argument("--series", type=int, default=100,
                        help="series per file, a multiple of 4 (100)")
    parser.add_argument("--values", type=int, default=10_000, help="values per series (10,000)")
    parser.add_argument("--subcases", type=int, default=1, help="subcases per file (1)")
    parser.add_argument("--workers", type=int, default=4, help="worker processes (4)")
    parser.add_argument("--reps", type=int, default=3, help="runs of each case; the best counts (3)")
    parser.add_argument("--dir", help="write the study here and keep it (default: a temporary "
                                      "folder, removed after)")
    args = parser.parse_args(argv)
    if args.series <= 0 or args.series % len(COMPONENTS):
        parser.error("--series must be a positive multiple of %d" % len(COMPONENTS))
    return args


def write_study(folder, files, series, values, subcases):
    """The files run0000.kts, ...; each series a random walk of its own."""
    rng = np.random.default_rng(20240601)
    paths = []
    for f in range(files):
        path = os.path.join(folder, "run%04d.kts" % f)
        with kts_io.Writer(path) as writer:
            for s in range(subcases):
                writer.create_subcase("Load %d" % (s + 1))
            for _ in range(subcases):
                for node in range(series // len(COMPONENTS)):
                    for component in COMPONENTS:
                        walk = np.cumsum(rng.standard_normal(values))
                        writer.write("Displacement", "Node %d" % (node + 1), component, walk)
                writer.close_subcase()
        paths.append(path)
    return paths


def loop_peaks(paths):
    """The baseline: every file read in this process, numpy's max of every series."""
    peaks = {}
    for path in paths:
        with kts_io.read(path) as file:
            for subcase, datatype, request, component, values in file.series():
                if len(values):
                    key = (subcase, datatype, request, component)
                    peak = float(values.max())
                    if key not in peaks or peak > peaks[key]:
                        peaks[key] = peak
    return peaks


def best_time(function, reps):
    best, result = None, None
    for _ in range(reps):
        start = time.perf_counter()
        result = function()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def status_bytes(field):
    """VmRSS (resident now) or VmHWM (its peak) of this process, in bytes."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("/proc/self/status has no " + field)


def reset_peak():
    """Sets this process's peak resident size to what it holds now; returns that."""
    # Linux: writing 5 to clear_refs resets VmHWM to VmRSS.
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    return status_bytes("VmRSS")


def peak():
    return status_bytes("VmHWM")


def warm_up(paths):
    """The imports and the code paths of a read, once in each worker."""
    import kts_io.dask
    kts_io.dask.read_many(paths[:1]).groupby(KEYS, observed=True).agg(
        {"value": "max"}).compute(scheduler="sync")


def worker_peak_growth(client, run):
    """The most memory a worker held during run() above what it held before."""
    before = client.run(reset_peak)
    run()
    after = client.run(peak)
    return max(after[w] - before[w] for w in before)


def same_peaks(got, want):
    got = {tuple(key): float(value) for key, value in got.items()}
    return got.keys() == want.keys() and all(got[k] == want[k] for k in want)


def main(argv):
    args = parse_args(argv)
    import distributed
    import kts_io.dask

    folder = args.dir or tempfile.mkdtemp(prefix="kts-dask-study.")
    os.makedirs(folder, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="kts-dask-scratch.")
    try:
        start = time.perf_counter()
        paths = write_study(folder, args.files, args.series, args.values, args.subcases)
        size = sum(os.path.getsize(p) for p in paths)
        print("study: %d files x %d subcase(s) x %d series x %d values, %.2f GB, written in %.1f s"
              % (args.files, args.subcases, args.series, args.values, size / 1e9,
                 time.perf_counter() - start))
        loop_peaks(paths)  # the page cache holds the study from here on
        loop_time, want = best_time(lambda: loop_peaks(paths), args.reps)

        with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                      processes=True, dashboard_address=None,
                                      local_directory=scratch, host="127.0.0.1") as cluster, \
                distributed.Client(cluster) as client:
            client.run(warm_up, paths[:1])

            def summary_peaks():
                table = kts_io.dask.summary(paths)
                return table.groupby(KEYS, observed=True).agg({"max": "max"})["max"].compute()

            def read_many_peaks(**selection):
                frame = kts_io.dask.read_many(paths, **selection)
                return frame.groupby(KEYS, observed=True).agg({"value": "max"})["value"].compute()

            cases = [("summary", summary_peaks, want),
                     ("read_many", read_many_peaks,
                      want),
                     ("read_many component=X", lambda: read_many_peaks(component="X"),
                      {k: v for k, v in want.items() if k[3] == "X"})]
            results = []
            for name, run, expected in cases:
                elapsed, got = best_time(run, args.reps)
                if not same_peaks(got, expected):
                    raise SystemExit("%s: the peaks differ from the loop's" % name)
                results.append((name, elapsed, run))
            # The rows a worker holds at once: its largest partition.
            selections = {"summary": None, "read_many": {}, "read_many component=X": {"component": "X"}}
            held = {name: 0 if selection is None else int(
                        kts_io.dask.read_many(paths, **selection).map_partitions(len).compute().max())
                    for name, selection in selections.items()}
            partitions = kts_io.dask.read_many(paths).npartitions
            memory = [(name, worker_peak_growth(client, run)) for name, _, run in results]

        per_worker = loop_time / args.workers
        print("partitions of read_many: %d, rows of the largest: %d"
              % (partitions, held["read_many"]))
        print("%-24s %9s  %s" % ("case", "time (s)", "against the loop"))
        print("%-24s %9.3f" % ("loop (1 process)", loop_time))
        for name, elapsed, _ in results:
            print("%-24s %9.3f  %.2f x loop, %.2f x loop/%d workers"
                  % (name, elapsed, elapsed / loop_time, elapsed / per_worker, args.workers))
        print("worker peak memory above what the worker held before, against 2 x the rows of "
              "its largest partition x %d bytes:" % ROW_BYTES)
        for name, growth in memory:
            rows = held[name]
            print("  %-22s %8.1f MB  %s" % (name, growth / 1e6, "(no rows)" if not rows else
                  "limit %.1f MB, %.1f bytes per row held" % (2 * rows * ROW_BYTES / 1e6, growth / rows)))
        summary_time = results[0][1]
        read_time = results[1][1]
        print("targets: summary <= 1.5 x loop/workers: %s (%.2f); read_many <= 6 x loop: %s (%.2f); "
              "memory <= 2 x rows x %d: %s"
              % ("met" if summary_time <= 1.5 * per_worker else "missed", summary_time / per_worker,
                 "met" if read_time <= 6 * loop_time else "missed", read_time / loop_time, ROW_BYTES,
                 "met" if all(g <= 2 * held[n] * ROW_BYTES for n, g in memory if held[n])
                 else "missed"))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        if not args.dir:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1:])
