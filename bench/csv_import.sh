#!/usr/bin/env bash
# The import benchmark of `kts from-csv`: a CSV file of 16 columns and
# 2,000,000 rows (values as a solver prints them, 17 significant digits),
# imported RUNS times (3 by default) by the
# kts tool given; prints the file's size, each run's time and the best MB/s
# (10^6 bytes a second). The file stays in a fresh folder of the run's own,
# removed at the end.
#
#   bash bench/csv_import.sh build-rel/tools/kts [ROWS]
set -euo pipefail
kts="$(cd "$(dirname "${1:?usage: csv_import.sh KTS [ROWS]}")" && pwd)/$(basename "$1")"
rows="${2:-2000000}"
runs="${RUNS:-3}"
work="$(mktemp -d "${TMPDIR:-/tmp}/kts-csv-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

python3 - "$work/table.csv" "$rows" <<'PY'
import random, sys
path, rows = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261201)
columns = 16
with open(path, "w", newline="") as out:
    out.write("time," + ",".join(f"signal {k}" for k in range(1, columns)) + "\n")
    lines = []
    for i in range(rows):
        cells = [repr(i * 1e-3)]
        for k in range(1, columns):
            cells.append("%.17g" % rng.gauss(0.0, 10.0 ** (k % 7 - 3)))
        lines.append(",".join(cells))
        if len(lines) == 10000:
            out.write("\n".join(lines) + "\n")
            lines = []
    if lines:
        out.write("\n".join(lines) + "\n")
PY

bytes=$(stat -c %s "$work/table.csv")
echo "csv_import: $rows rows, 16 columns, $bytes bytes"
best=""
for run in $(seq 1 "$runs"); do
  start=$(date +%s.%N)
  "$kts" from-csv -o "$work/table.kts" "$work/table.csv" 2>/dev/null
  end=$(date +%s.%N)
  seconds=$(echo "$end - $start" | bc -l)
  printf 'csv_import: run %d: %.3f s, %.1f MB/s\n' "$run" "$seconds" "$(echo "$bytes / $seconds / 1000000" | bc -l)"
  if [ -z "$best" ] || [ "$(echo "$seconds < $best" | bc -l)" = 1 ]; then best=$seconds; fi
  rm -f "$work/table.kts"
done
printf 'csv_import: best %.1f MB/s\n' "$(echo "$bytes / $best / 1000000" | bc -l)"
