"""kts from-csv against pandas.read_csv as the judge.

Random numeric tables, written in random dialects by Python's csv module
(delimiters , ; tab blanks |, decimal commas, thousands separators, padded
and quoted numbers, Excel's error values, comment lines, preambles, units
rows, files without a header, UTF-16, line ends LF CRLF CR LFCR, a last
line cut short), are read by `kts from-csv` given no option and given the
true options, and by pandas given the true options: every case must give
the same names and bit-identical float64 values; without options it may be
refused with exit status 1 (at most one case in four), with them never. A table of instants and text columns is checked against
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
# Excel's error values and infinities, and what they stand for.
EXCEL = {"#N/A": math.nan, "#DIV/0!": math.nan, "#VALUE!": math.nan, "N/A": math.nan,
         "1.#IND": math.nan, "-1.#IND": math.nan, "1.#QNAN": math.nan,
         "1.#INF": math.inf, "-1.#INF": -math.inf}


def bits(v):
    return struct.unpack("<Q", struct.pack("<d", v))[0]


def same(a, b):
    return (math.isnan(a) and math.isnan(b)) or bits(a) == bits(b)


def grouped(v, thousands, decimal):
    """v with thousands separators, as a spreadsheet in that locale prints it."""
    text = "{:,.2f}".format(v)
    return text.replace(",", "\0").replace(".", decimal).replace("\0", thousands)


def random_value(rng, case):
    if case["thousands"] and rng.random() < 0.15:
        return grouped(rng.uniform(-1e7, 1e7), case["thousands"], case["decimal"])
    text = plain_value(rng, case)
    return text.replace(".", ",") if case["decimal"] == "," and text not in EXCEL else text


def plain_value(rng, case):
    pick = rng.random()
    if pick < 0.05:
        return rng.choice(SPECIALS)
    if pick < 0.08 and case["excel"]:
        return rng.choice(list(EXCEL))
    if pick < 0.25:
        return str(rng.randint(-100000, 100000))
    if pick < 0.32:
        return "%.3f" % rng.uniform(-1000, 1000)
    if pick < 0.4:
        return "%.6e" % (rng.uniform(-1, 1) * 10.0 ** rng.randint(-300, 300))
    return repr(rng.uniform(-1, 1) * 10.0 ** rng.randint(-20, 20))


def random_case(rng):
    delimiter = rng.choice([",", ";", "\t", " ", "|"])
    quoting = rng.choice([csv.QUOTE_MINIMAL, csv.QUOTE_ALL])
    decimal = "," if rng.random() < (0.15 if delimiter in ", " else 0.5) else "."
    if delimiter == " ":
        decimal = "."
    thousands = None
    if rng.random() < 0.2:
        thousands = rng.choice([c for c in ".,' " if c != decimal and c != delimiter])
        if delimiter == " " and thousands == " ":
            thousands = None
    header = rng.random() < 0.85
    ncols = rng.randint(2 if delimiter == " " or not header else 1, 6)
    names = rng.sample(WORDS, ncols)
    if delimiter == " ":
        names = [n.replace(" ", "_") for n in names]
    case = {
        "delimiter": delimiter, "decimal": decimal, "thousands": thousands,
        "excel": rng.random() < 0.2, "quoting": quoting, "header": header,
    }
    rows = [[random_value(rng, case) for _ in range(ncols)] for _ in range(rng.randint(2, 12))]
    # A table without a header starts with a line of numbers, no NaN spelt
    # as text, so that it reads like the lines below it.
    if not header:
        rows[0] = [str(rng.randint(0, 999)) for _ in range(ncols)]
    units = [rng.choice(UNITS) for _ in range(ncols)] if header and rng.random() < 0.2 else None
    preamble = []
    if ncols >= 2 and rng.random() < 0.3:
        sep = delimiter if delimiter != " " else " "
        preamble = rng.choice([
            ["# logger %d" % rng.randint(1, 99)],
            ["rate: 100 Hz"] if delimiter != " " else ["rate:100Hz"],
            ["Instrument%sRig_%d" % (sep, rng.randint(1, 9)), "Samples%s%d" % (sep, len(rows))],
            ["Title_of_run", "Date%s2026-12-01" % sep],
        ])
    case.update({
        "names": names,
        "rows": rows,
        "units": units,
        "preamble": preamble,
        # Comment lines between data lines, after the first one.
        "comments": sorted(rng.sample(range(1, len(rows)), rng.randint(0, 1))) if len(rows) > 1 and rng.random() < 0.15 else [],
        "bom": rng.random() < 0.2,
        "utf16": rng.random() < 0.08,
        "cut": rng.random() < 0.1,
        "line_end": rng.choice(["\n", "\r\n", "\r", "\n\r"]),
        # Blanks around cells, as fixed-width writers pad them; inside
        # quotes too.
        "pad": delimiter != " " and rng.random() < 0.3,
    })
    return case


def write_case(case, path):
    """Writes the case; returns its text and the file pandas reads (the same
    without a cut-short last line, which kts leaves out)."""
    body = io.StringIO()
    writer = csv.writer(body, delimiter=case["delimiter"], quoting=case["quoting"],
                        lineterminator="\n")
    if case["header"]:
        writer.writerow(case["names"])
    if case["units"]:
        writer.writerow(case["units"])
    for k, row in enumerate(case["rows"]):
        if k in case["comments"]:
            body.write("# paused %d\n" % k)
        writer.writerow([" %s " % c for c in row] if case["pad"] else row)
    lines = case["preamble"] + body.getvalue().split("\n")[:-1]
    whole = "".join(line + case["line_end"] for line in lines)
    text = whole
    if case["cut"]:
        # A logger stopped mid-write: the last line short, its last cell
        # not a number, no line end.
        last = case["rows"][-1]
        keep = len(last) - 1 if len(last) > 1 else 1
        cells = last[:keep]
        cells[-1] = "1.5e"
        cut = io.StringIO()
        csv.writer(cut, delimiter=case["delimiter"], quoting=case["quoting"],
                   lineterminator="").writerow(cells)
        text = whole + cut.getvalue()
    with open(path, "wb") as f:
        content = ("\ufeff" if case["bom"] or case["utf16"] else "") + text
        f.write(content.encode("utf-16-le" if case["utf16"] else "utf-8"))
    judge = path + ".judge.csv"
    with open(judge, "w", encoding="utf-8", newline="") as f:
        f.write(whole.replace(case["line_end"], "\n"))
    return text, judge


def to_float(value, case):
    text = str(value).strip()
    if text in EXCEL:
        return EXCEL[text]
    if case["thousands"]:
        text = text.replace(case["thousands"], "")
    return float(text.replace(case["decimal"], "."))


def pandas_read(case, path):
    skip = list(range(len(case["preamble"])))
    first = len(case["preamble"]) + (1 if case["header"] else 0) + (1 if case["units"] else 0)
    lines = open(path, encoding="utf-8").read().split("\n")
    skip += [i for i, line in enumerate(lines) if line.startswith("# paused")]
    options = dict(
        sep=r"\s+" if case["delimiter"] == " " else case["delimiter"],
        decimal=case["decimal"],
        skiprows=skip,
        float_precision="round_trip",
        skipinitialspace=case["pad"],
        na_values=[k for k, v in EXCEL.items() if math.isnan(v)],
        keep_default_na=True,
        dtype=str,
    )
    if case["units"]:
        frame = pd.read_csv(path, header=[0, 1], **options)
        names = ["%s [%s]" % (n, u) for n, u in frame.columns]
    elif case["header"]:
        frame = pd.read_csv(path, **options)
        names = [str(n) for n in frame.columns]
    else:
        frame = pd.read_csv(path, header=None, **options)
        names = ["col%d" % (k + 1) for k in range(frame.shape[1])]
    del first
    columns = []
    for k, name in enumerate(names):
        values = frame.iloc[:, k]
        columns.append((name, [math.nan if pd.isna(v) else to_float(v, case) for v in values]))
    return columns


def true_options(case):
    options = ["--delimiter", "space" if case["delimiter"] == " " else case["delimiter"],
               "--decimal", case["decimal"]]
    if case["thousands"]:
        options += ["--thousands", "space" if case["thousands"] == " " else case["thousands"]]
    if case["preamble"]:
        options += ["--skip-rows", str(len(case["preamble"]))]
    if not case["header"]:
        options += ["--no-header"]
    if case["units"]:
        options += ["--units-row"]
    return options


def kts_read(kts, options, path, work):
    status, err, got = kts_batch(kts, options, [path], work)
    return status, err, got and list(got.values())[0]


def kts_batch(kts, options, paths, work):
    """Imports the files in one run, a subcase each; returns the status,
    standard error and the columns of each subcase by its name."""
    out = os.path.join(work, "out.kts")
    run = subprocess.run([kts, "from-csv", "-o", out] + options + paths, capture_output=True,
                         text=True)
    if run.returncode != 0:
        return run.returncode, run.stderr, None
    dump = subprocess.run([kts, "dump", "--json", "--values", out], capture_output=True,
                          text=True)
    if dump.returncode != 0:
        raise AssertionError("kts dump failed: " + dump.stderr)
    os.remove(out)
    return 0, run.stderr, components(json.loads(dump.stdout))


def components(document):
    subcases = {}
    for subcase in document["subcases"]:
        columns = subcases.setdefault(subcase["name"], [])
        for datatype in subcase["datatypes"]:
            for request in datatype["requests"]:
                for c in request["components"]:
                    columns.append((c["name"], [float(v) for v in c["values"]]))
    return subcases


def compare(expected, got):
    if [n for n, _ in expected] != [n for n, _ in got]:
        return "names %r against pandas' %r" % ([n for n, _ in got], [n for n, _ in expected])
    for (name, a), (_, b) in zip(expected, got):
        # Empty cells at the end of a column end it; pandas pads with NaN.
        while a and math.isnan(a[-1]) and len(a) > len(b):
            a = a[:-1]
        if len(a) != len(b):
            return "column %r: %d values against pandas' %d" % (name, len(b), len(a))
        for i, (x, y) in enumerate(zip(a, b)):
            if not same(x, y):
                return "column %r row %d: %r against pandas' %r" % (name, i, y, x)
    return None


def randomized(kts, work):
    rng = random.Random(SEED)
    cases = {}
    for n in range(CASES):
        case = random_case(rng)
        path = os.path.join(work, "c%03d.csv" % n)
        case["text"], judge = write_case(case, path)
        case["expected"] = pandas_read(case, judge)
        cases["c%03d" % n] = (case, path)

    def check(name, options, got, err):
        case = cases[name][0]
        wrong = compare(case["expected"], got[name])
        if wrong:
            raise AssertionError("case %s %s: %s\n%r\n%s" % (name, options, wrong, case["text"], err))

    # Without options: one run for all; a refused file (the last named on
    # standard error) is taken out and the others run again.
    refused = []
    pending = sorted(cases)
    while pending:
        status, err, got = kts_batch(kts, [], [cases[k][1] for k in pending], work)
        if status == 0:
            for name in pending:
                check(name, [], got, err)
            break
        if status != 1:
            raise AssertionError("exit status %d: %s" % (status, err))
        last = err.strip().split("\n")[-1]
        name = next((k for k in pending if last.startswith(cases[k][1] + ":")), None)
        if name is None:
            raise AssertionError("no file named in: %s" % last)
        refused.append(name)
        pending.remove(name)
        if os.environ.get("KTS_CSV_SHOW_REFUSED"):
            print("refused %s: %r\n  %s" % (name, cases[name][0]["text"], last))
    # With the true options, grouped by them: never refused.
    groups = {}
    for name in sorted(cases):
        groups.setdefault(tuple(true_options(cases[name][0])), []).append(name)
    for options, names in groups.items():
        status, err, got = kts_batch(kts, list(options), [cases[k][1] for k in names], work)
        if status != 0:
            raise AssertionError("%s: exit status %d: %s" % (list(options), status, err))
        for name in names:
            check(name, list(options), got, err)
    if len(refused) * 4 > CASES:
        raise AssertionError("%d of %d cases refused" % (len(refused), CASES))
    print("randomized: %d cases, %d refused without options" % (CASES, len(refused)))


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
        status, err, got = kts_read(kts, [], path, work)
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
