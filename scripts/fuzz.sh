#!/usr/bin/env bash
# Builds the reader's fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer), writes the seed corpus and fuzzes the reader
# for FUZZ_SECONDS (60 by default). Inputs that crash it are left in the
# build folder as crash-* files and make the script fail; once the fault is
# mended, copy the input into fuzz/regressions/ under a name that says what
# it is, so that every test build replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FUZZ_BUILD:-build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
jobs="$(nproc 2>/dev/null || echo 2)"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" -DKTS_FUZZ=ON \
  -DKTS_IO_BUILD_TESTS=OFF -DKTS_IO_BUILD_EXAMPLES=OFF -DKTS_IO_BUILD_TOOLS=OFF \
  -DKTS_IO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target kts_fuzz_reader kts_fuzz_seeds

seeds="$build/fuzz/seeds"
corpus="$build/fuzz/corpus"
mkdir -p "$corpus"
"$build/fuzz/kts_fuzz_seeds" "$seeds" 2>/dev/null
cd "$build/fuzz"
./kts_fuzz_reader -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 corpus seeds
