"""kts from-csv against pandas.read_csv as the judge.

Random numeric tables, written in random dialects by Python's csv module,
are read by `kts from-csv` given no dialect option and by pandas given the
true dialect: every case must give the same names and bit-identical float64
values, or be refused with exit status 1; at most one case in ten may be
refused. A table of instants and text columns is checked against
pandas.to_datetime, in seconds from the first row's instant.

    python3 tool_csv_pandas_test.py KTS_TOOL

Runs in a fresh temporary folder of its own, removed at the end,
also after a failure (which names the case).
"""
import csv
import io
import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

import pandas as pd

CASES = 300
SEED = 20261201
WORDS = ["time", "Force", "x", "Temp 1", "p_out", "Kraft", "v", "Strain", "a b", "y2"]
UNITS = ["s", "N", "mm", "degC", "bar", "1/s", "kN"]
# Spellings both read as NaN or infinities.
SPECIALS = ["nan", "NaN", "inf", "-inf", "Infinity", "-Infinity", "+inf"]


def bits(v):
    return struct.unpack("<Q", struct.pack("<d", v))[0]


def same(a, b):
    return (math.isnan(a) and math.isnan(b)) or bits(a) == bits(b)


def random_value(rng):
    pick = rng.random()
    if pick < 0.05:
        return rng.choice(SPECIALS)
    if pick < 0.15:
        return str(rng.randint(-100000, 100000))
    if pick < 0.25:
        return "%.3f" % rng.uniform(-1000, 1000)
    if pick < 0.35:
        return "%.6e" % (rng.uniform(-1, 1) * 10.0 ** rng.randint(-300, 300))
    return repr(rng.uniform(-1, 1) * 10.0 ** rng.randint(-20, 20))


def random_case(rng):
    delimiter = rng.choice([",", ";", "\t", " "])
    decimal = "," if delimiter == ";" and rng.random() < 0.5 else "."
    ncols = rng.randint(2 if delimiter == " " else 1, 6)
    names = rng.sample(WORDS, ncols)
    if delimiter == " ":
        names = [n.replace(" ", "_") for n in names]
    rows = [[random_value(rng) for _ in range(ncols)] for _ in range(rng.randint(1, 12))]
    if decimal == ",":
        rows = [[c.replace(".", ",") for c in row] for row in rows]
    units = [rng.choice(UNITS) for _ in range(ncols)] if rng.random() < 0.2 else None
    preamble = ["# logger %d" % rng.randint(1, 99), "rate: 100 Hz"][: rng.randint(0, 2)]
    quoting = rng.choice([csv.QUOTE_MINIMAL, csv.QUOTE_ALL])
    return {
        "delimiter": delimiter,
        "decimal": decimal,
        "names": names,
        "rows": rows,
        "units": units,
        "preamble": preamble,
        "quoting": quoting,
        "bom": rng.random() < 0.2,
        "line_end": rng.choice(["\n", "\r\n", "\r"]),
        # Blanks around unquoted cells, as fixed-width writers pad them.
        "pad": delimiter != " " and quoting == csv.QUOTE_MINIMAL and rng.random() < 0.3,
    }


def write_case(case, path):
    body = io.StringIO()
    writer = csv.writer(body, delimiter=case["delimiter"], quoting=case["quoting"],
                        lineterminator=case["line_end"])
    writer.writerow(case["names"])
    if case["units"]:
        writer.writerow(case["units"])
    for row in case["rows"]:
        writer.writerow([" %s " % c for c in row] if case["pad"] else row)
    text = "".join(line + case["line_end"] for line in case["preamble"]) + body.getvalue()
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(("\ufeff" if case["bom"] else "") + text)
    return text


def pandas_read(case, path):
    options = dict(
        sep=r"\s+" if case["delimiter"] == " " else case["delimiter"],
        decimal=case["decimal"],
        skiprows=len(case["preamble"]),
        float_precision="round_trip",
        encoding="utf-8-sig",
        skipinitialspace=case["pad"],
    )
    if case["line_end"] == "\r":
        options["lineterminator"] = "\r"  # the C parser's own guess fails on CR alone
    if case["units"]:
        frame = pd.read_csv(path, header=[0, 1], **options)
        names = ["%s [%s]" % (n, u) for n, u in frame.columns]
    else:
        frame = pd.read_csv(path, **options)
        names = [str(n) for n in frame.columns]
    columns = []
    for k, name in enumerate(names):
        values = frame.iloc[:, k]
        if values.dtype == object:
            values = values.map(lambda s: float(str(s).strip().replace(case["decimal"], ".")))
        columns.append((name, [float(v) for v in values]))
    return columns


def kts_read(kts, case, path, work):
    out = os.path.join(work, "out.kts")
    args = [kts, "from-csv", "-o", out, path]
    if case["preamble"]:
        args[2:2] = ["--skip-rows", str(len(case["preamble"]))]
    run = subprocess.run(args, capture_output=True, text=True)
    if run.returncode != 0:
        return run.returncode, run.stderr, None
    dump = subprocess.run([kts, "dump", "--json", "--values", out], capture_output=True,
                          text=True)
    if dump.returncode != 0:
        raise AssertionError("kts dump failed: " + dump.stderr)
    os.remove(out)
    return 0, run.stderr, components(json.loads(dump.stdout))


def components(document):
    columns = []
    for subcase in document["subcases"]:
        for datatype in subcase["datatypes"]:
            for request in datatype["requests"]:
                for c in request["components"]:
                    columns.append((c["name"], [float(v) for v in c["values"]]))
    return columns


def compare(expected, got):
    if [n for n, _ in expected] != [n for n, _ in got]:
        return "names %r against pandas' %r" % ([n for n, _ in got], [n for n, _ in expected])
    for (name, a), (_, b) in zip(expected, got):
        if len(a) != len(b):
            return "column %r: %d values against pandas' %d" % (name, len(b), len(a))
        for i, (x, y) in enumerate(zip(a, b)):
            if not same(x, y):
                return "column %r row %d: %r against pandas' %r" % (name, i, y, x)
    return None


def randomized(kts, work):
    rng = random.Random(SEED)
    refused = 0
    for n in range(CASES):
        case = random_case(rng)
        path = os.path.join(work, "case.csv")
        text = write_case(case, path)
        expected = pandas_read(case, path)
        status, err, got = kts_read(kts, case, path, work)
        if status == 1:
            refused += 1
            if os.environ.get("KTS_CSV_SHOW_REFUSED"):
                print("refused %d: %r\n  %s" % (n, text, err.strip().replace("\n", "\n  ")))
            continue
        if status != 0:
            raise AssertionError("case %d: exit status %d: %s\n%r" % (n, status, err, text))
        wrong = compare(expected, got)
        if wrong:
            raise AssertionError("case %d: %s\n%r\n%s" % (n, wrong, text, err))
    if refused * 10 > CASES:
        raise AssertionError("%d of %d cases refused" % (refused, CASES))
    print("randomized: %d cases, %d refused" % (CASES, refused))


# Instants and text columns: CSV text, the pandas.to_datetime options of the
# instant column, and the other numeric columns kts keeps.
INSTANTS = [
    ("t,x\n2026-12-01T12:00:00,1\n2026-12-01T12:00:00.123456789,2\n2026-12-02T00:00:00,3\n",
     {}, ","),
    ("t,x\n2026-12-01 12:00:00.5,1\n2026-12-01 12:00:07.25,2\n", {}, ","),
    ("t,x\n2026-12-01T12:00:00Z,1\n2026-12-01T12:00:00+01:00,2\n2026-12-01T13:30:00+01:30,3\n",
     {"utc": True}, ","),
    ("t;x;status\n01.12.2026 23:59:59,5;1;OK\n02.12.2026 00:00:01,25;2;FAIL\n",
     {"dayfirst": True, "comma": True}, ";"),
    ("t,x\n03/04/2026 10:00:00,1\n03/14/2026 10:00:00.5,2\n", {}, ","),
    ("t,x\n13/04/2026 10:00:00,1\n03/04/2026 10:00:00,2\n", {"dayfirst": True}, ","),
    ("t,x\n12:00:00,1\n12:00:00.001,2\n13:00:00,3\n", {}, ","),
]


def instants(kts, work):
    path = os.path.join(work, "instants.csv")
    for n, (text, options, delimiter) in enumerate(INSTANTS):
        with open(path, "w", newline="") as f:
            f.write(text)
        frame = pd.read_csv(path, sep=delimiter, dtype=str)
        if options.get("comma"):
            frame["t"] = frame["t"].str.replace(",", ".", regex=False)
        t = pd.to_datetime(frame["t"], **{k: v for k, v in options.items() if k != "comma"})
        # (t - t0).total_seconds(): the nanoseconds between, over 10**9.
        seconds = [float(ns) / 1e9 for ns in (t - t.iloc[0]).astype("int64")]
        expected = [("t", seconds), ("x", [float(v.replace(",", ".")) for v in frame["x"]])]
        status, err, got = kts_read(kts, {"preamble": []}, path, work)
        if status != 0:
            raise AssertionError("instants %d: exit status %d: %s" % (n, status, err))
        wrong = compare(expected, got)
        if wrong:
            raise AssertionError("instants %d: %s\n%r\n%s" % (n, wrong, text, err))
        if "status" in frame.columns and '"status"' not in err:
            raise AssertionError("instants %d: no note on the text column: %s" % (n, err))
    print("instants: %d cases" % len(INSTANTS))


def main():
    kts = sys.argv[1]
    work = tempfile.mkdtemp(prefix="kts-csv-pandas.")
    try:
        randomized(kts, work)
        instants(kts, work)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
