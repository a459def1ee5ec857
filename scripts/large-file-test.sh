#!/usr/bin/env bash
# Builds and runs the test of a file past 4 GiB (ctest label "large") in its
# own build tree, when the disk holding it has at least 12 GB free; says so
# and succeeds when it has not. The test prints its peak memory.
#
#   scripts/large-file-test.sh [BUILD_DIR]    (default: build-rel)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-rel}"
needed_gb=12

mkdir -p "$build"
free_kb="$(df -Pk "$build" | awk 'NR == 2 { print $4 }')"
free_gb=$((free_kb / 1024 / 1024))
if [ "$free_gb" -lt "$needed_gb" ]; then
  echo "large-file test: skipped, ${free_gb} GB free at $build, ${needed_gb} GB needed"
  exit 0
fi
echo "large-file test: ${free_gb} GB free at $build, running it"

cmake -S . -B "$build" -DKTS_IO_WERROR=ON -DKTS_IO_LARGE_TESTS=ON
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target large_file_tests
ctest --test-dir "$build" -L large --output-on-failure -V
