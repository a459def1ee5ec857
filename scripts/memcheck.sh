#!/usr/bin/env bash
# Runs the end-to-end tests under valgrind memcheck: whole files written
# through the Writer (facade and end-to-end tests, random call sequences read
# back by the reader, a host program of the shared module, the round trip
# through the kts tool). Fails on any memcheck error and on memory
# definitely or indirectly lost.
#
#   scripts/memcheck.sh [BUILD_DIR]    (default: build, as `make test` leaves it)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
if [ ! -x "$build/tests/writer_tests" ]; then
  echo "memcheck: no tests in $build; build it first (make test)" >&2
  exit 2
fi

if ! command -v valgrind >/dev/null 2>&1; then
  echo "memcheck: skipped, valgrind not found (Debian: apt-get install valgrind)"
  exit 0
fi

# The run's own folder: the files written here and the temporary
# directories of the test programs (TMPDIR); removed when all passed.
out="$(mktemp -d "${TMPDIR:-/tmp}/kts-memcheck.XXXXXX")"
passed=no
trap '[ "$passed" = yes ] && rm -rf "$out" || echo "memcheck: files kept in $out" >&2' EXIT
export TMPDIR="$out"

memcheck=(valgrind --tool=memcheck --quiet --error-exitcode=99 --leak-check=full
          --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect
          --track-origins=yes)

run() {
  echo "memcheck: $*"
  "${memcheck[@]}" "$@"
}

unset KTSLIB_DEBUG
run "$build/tests/writer_tests" --gtest_brief=1
run "$build/tests/property_tests" --gtest_brief=1
run "$build/tests/reader_tests" --gtest_brief=1 --gtest_filter='ReaderRoundTrip*'
run "$build/tests/host_two_subcases" "$out/host.kts"
cmp tests/data/host_two_subcases.kts "$out/host.kts"
# Tracing on: the trace switch and its trace file.
KTSLIB_DEBUG="$out/trace.log" run "$build/tests/host_two_subcases" "$out/host-traced.kts"
cmp tests/data/host_two_subcases.kts "$out/host-traced.kts"

if [ -x "$build/tools/kts" ]; then
  run "$build/tools/kts" demo "$out/demo.kts" > /dev/null
  run "$build/tools/kts" check "$out/demo.kts"
  run "$build/tools/kts" dump --json "$out/demo.kts" > /dev/null
fi
echo "memcheck: no errors, nothing definitely or indirectly lost"
passed=yes
