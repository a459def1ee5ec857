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
import math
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
    parser.add_argument("--cores", help="pin the workers to these cores, one each, and this "
                        "process to the next one, e.g. 8-12 (default: not pinned)")
    parser.add_argument("--summary-only", action="store_true",
                        help="time the loop and summary only (for large studies)")
    parser.add_argument("--dir", help="write the study here and keep it (default: a temporary "
                                      "folder, removed after)")
    args = parser.parse_args(argv)
    if args.cores:
        first, _, last = args.cores.partition("-")
        args.cores = list(range(int(first), int(last or first) + 1))
        if len(args.cores) < args.workers + 1:
            parser.error("--cores needs %d cores: one a worker and one for the loop"
                         % (args.workers + 1))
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


def run_peaks(part):
    """The fast groupby recipe of docs/python.md: per partition, numpy's maximum
    over each run of rows of one series (read_many gives a series' rows
    together); the runs are then grouped across partitions."""
    change = np.zeros(max(len(part) - 1, 0), dtype=bool)
    for key in KEYS:
        codes = part[key].cat.codes.to_numpy()
        change |= codes[1:] != codes[:-1]
    starts = np.flatnonzero(np.r_[len(part) > 0, change])
    runs = part[KEYS].iloc[starts].reset_index(drop=True)
    values = part["value"].to_numpy()
    runs["value"] = np.fmax.reduceat(values, starts) if len(starts) else values[:0]
    return runs


def count_gc_warnings():
    """Counts distributed's warnings about garbage collection in this process."""
    import logging

    class Counter(logging.Handler):
        def emit(self, record):
            if "garbage collection" in record.getMessage():
                Counter.seen += 1
    Counter.seen = 0
    logging.getLogger("distributed.utils_perf").addHandler(Counter())
    return Counter


def gc_warnings():
    import logging
    return sum(getattr(h, "seen", 0) for h in logging.getLogger("distributed.utils_perf").handlers)


def pin(cores):
    os.sched_setaffinity(0, cores)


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

        with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                      processes=True, dashboard_address=None,
                                      local_directory=scratch, host="127.0.0.1") as cluster, \
                distributed.Client(cluster) as client:
            workers = sorted(client.scheduler_info()["workers"])
            if args.cores:
                for worker, core in zip(workers, args.cores):
                    client.run(pin, {core}, workers=[worker])
                pin({args.cores[len(workers)]})
            loop_time, want = best_time(lambda: loop_peaks(paths), args.reps)
            client.run(warm_up, paths[:1])
            client.run(count_gc_warnings)
            count_gc_warnings()

            def summary_table():
                return kts_io.dask.summary(paths, compute=True)

            def summary_peaks():
                # The recipe for figures per series across the runs: the
                # summary is small, so pandas groups it in the client.
                table = kts_io.dask.summary(paths, compute=True)
                return table.groupby(KEYS, observed=True).agg({"max": "max"})["max"]

            def read_many_peaks(**selection):
                frame = kts_io.dask.read_many(paths, **selection)
                return frame.groupby(KEYS, observed=True).agg({"value": "max"})["value"].compute()

            def read_many_run_peaks(**selection):
                frame = kts_io.dask.read_many(paths, **selection)
                from dask.dataframe.utils import make_meta
                runs = frame.map_partitions(run_peaks, meta=run_peaks(make_meta(frame)))
                return runs.groupby(KEYS, observed=True).agg({"value": "max"})["value"].compute()

            build_time, _ = best_time(lambda: kts_io.dask.summary(paths), args.reps)
            x_only = {k: v for k, v in want.items() if k[3] == "X"}
            cases = [("summary (table)", summary_table, None),
                     ("summary + per-series max", summary_peaks, want),
                     ("read_many + agg", read_many_peaks, want),
                     ("read_many + runs recipe", read_many_run_peaks, want),
                     ("read_many X + runs recipe",
                      lambda: read_many_run_peaks(component="X"), x_only)]
            if args.summary_only:
                cases = cases[:2]
            results = []
            for name, run, expected in cases:
                elapsed, got = best_time(run, args.reps)
                if expected is None:
                    got = got.groupby(KEYS, observed=True).agg({"max": "max"})["max"]
                    expected = want
                if not same_peaks(got, expected):
                    raise SystemExit("%s: the peaks differ from the loop's" % name)
                results.append((name, elapsed, run))
            warned = sum(client.run(gc_warnings).values()) + gc_warnings()
            # The rows a worker holds at once: its largest partition.
            rows = 0 if args.summary_only else int(
                kts_io.dask.read_many(paths).map_partitions(len).compute().max())
            memory = [(name, worker_peak_growth(client, run)) for name, _, run in results
                      if name.startswith("read_many + runs")]
            partitions = kts_io.dask.summary(paths).npartitions

        print("summary partitions: %d; graph built in the client in %.3f s (best of %d)"
              % (partitions, build_time, args.reps))
        print("%-28s %9s  %s" % ("case", "time (s)", "against the loop"))
        print("%-28s %9.3f" % ("loop (1 process)", loop_time))
        for name, elapsed, _ in results:
            print("%-28s %9.3f  %.2f x loop" % (name, elapsed, elapsed / loop_time))
        for name, growth in memory:
            print("worker peak memory in %s: %.1f MB above before (largest partition %d rows, "
                  "%.1f bytes a row)" % (name, growth / 1e6, rows, growth / rows))
        print("distributed's garbage collection warnings: %d" % warned)
        times = {name: elapsed for name, elapsed, _ in results}
        summary_ratio = times["summary (table)"] / loop_time
        recipe_ratio = times.get("read_many + runs recipe", math.nan) / loop_time
        print("targets: summary %.2f x loop (<= 0.8 at 400 files, 0.6 at 1,000); graph %.3f s "
              "(<= 0.2 s at 400, 0.5 s at 1,000); read_many + recipe %.2f x loop (<= 5 at 200)"
              % (summary_ratio, build_time, recipe_ratio))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        if not args.dir:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1:])
