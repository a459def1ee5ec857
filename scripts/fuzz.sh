#!/usr/bin/env bash
# Builds the fuzz targets of the reader and of the CSV reader of
# `kts from-csv` with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer), writes the reader's seed corpus and fuzzes
# each for FUZZ_SECONDS (60 by default; the CSV reader starts from
# fuzz/csv_seeds/). Seeds, corpus and the fuzzer's files go
# into a fresh folder of the run's own, removed when it passes; an input
# that crashes the reader is left there as a crash-* file, the folder named,
# and the script fails. Once the fault is mended, copy the input into
# fuzz/regressions/ (a CSV input into fuzz/regressions/csv/) under a name
# that says what it is, so that every test build replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FUZZ_BUILD:-build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
jobs="$(nproc 2>/dev/null || echo 2)"
if ! command -v "${CXX_FUZZ:-clang++}" >/dev/null 2>&1; then
  echo "fuzz: skipped, ${CXX_FUZZ:-clang++} not found (Debian: apt-get install clang libclang-rt-14-dev)"
  exit 0
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" -DKTS_FUZZ=ON \
  -DKTS_IO_BUILD_TESTS=OFF -DKTS_IO_BUILD_EXAMPLES=OFF -DKTS_IO_BUILD_TOOLS=OFF \
  -DKTS_IO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target kts_fuzz_reader kts_fuzz_seeds kts_fuzz_csv

fuzzer="$(cd "$build/fuzz" && pwd)/kts_fuzz_reader"
csv_fuzzer="$(cd "$build/fuzz" && pwd)/kts_fuzz_csv"
csv_seeds="$(pwd)/fuzz/csv_seeds"
work="$(mktemp -d "${TMPDIR:-/tmp}/kts-fuzz.XXXXXX")"
passed=no
trap '[ "$passed" = yes ] && rm -rf "$work" || echo "fuzz: files kept in $work" >&2' EXIT
export TMPDIR="$work"
mkdir -p "$work/corpus" "$work/csv_corpus"
"$build/fuzz/kts_fuzz_seeds" "$work/seeds" 2>/dev/null
cd "$work"
"$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/" -print_final_stats=1 corpus seeds
"$csv_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/csv-" -print_final_stats=1 csv_corpus "$csv_seeds"
passed=yes
