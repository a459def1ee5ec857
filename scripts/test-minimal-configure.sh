#!/usr/bin/env bash
# The two commands on a machine that has only what the library itself needs
# and no apt-get (another distribution, macOS): apt-get and Chromium are
# hidden from PATH and CMake is told not to find the optional packages
# (CMAKE_DISABLE_FIND_PACKAGE_<Name>). Three fresh build trees:
#   none      GoogleTest, no optional package: `make test` passes, the
#             tool's tests, the Python test and the benchmark's run report
#             as skipped;
#   tool      GoogleTest, CLI11 and nlohmann-json: `make test` passes, the
#             Python test, the benchmark's run and the rendered plot test
#             report as skipped;
#   demo      CLI11 only, no GoogleTest either (what `make demo` installs):
#             `make demo` writes and dumps its file.
# In each, install-deps.sh says in one line that there is no apt-get, and
# configure prints exactly one line per missing part, naming its package.
# Everything happens below one mktemp directory, removed when all passed.
#
#   scripts/test-minimal-configure.sh      (JOBS=N for the build, default nproc)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
work="$(mktemp -d "${TMPDIR:-/tmp}/kts-minimal.XXXXXX")"
passed=no
trap '[ "$passed" = yes ] && rm -rf "$work" || echo "test-minimal-configure: files kept in $work" >&2' EXIT

fail() {
  echo "test-minimal-configure: FAIL: $*" >&2
  exit 1
}
step() { printf '\n== test-minimal-configure: %s\n' "$*"; }

# A PATH of the same folders, each shadowed by one of links to its programs
# but those hidden.
hidden=" apt-get apt apt-cache chromium chromium-browser node npm npx gfortran f95 f77 "
hidden+=" gfortran-12 x86_64-linux-gnu-gfortran x86_64-linux-gnu-gfortran-12 "
hidden+=" mcs mono "
shadow_path=""
n=0
IFS=: read -r -a dirs <<<"$PATH"
for dir in "${dirs[@]}"; do
  [ -d "$dir" ] || continue
  n=$((n + 1))
  mkdir -p "$work/path/$n"
  for program in "$dir"/*; do
    name="$(basename "$program")"
    [[ "$hidden" == *" $name "* ]] && continue
    [ -x "$program" ] && ln -s "$program" "$work/path/$n/$name"
  done
  shadow_path="${shadow_path:+$shadow_path:}$work/path/$n"
done
PATH="$shadow_path" command -v apt-get >/dev/null && fail "apt-get is still on the shadowed PATH"
# The tests' temporary folder; others may pass through (a fault test runs a
# child as nobody in a folder of its own there).
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
chmod 0711 "$work" "$TMPDIR"

optional=(CLI11 nlohmann_json GTest Python3 pybind11 HDF5 PNG Doxygen)
# run_make NAME TARGET "PRESENT..." "LINE..." SKIPPED...: `make TARGET` in the
# build tree NAME with only the optional packages PRESENT findable; LINE are
# the configure lines expected (one each), SKIPPED the ctest entries that
# must report as skipped.
run_make() {
  local name="$1" target="$2" present=" $3 " lines="$4"
  shift 4
  local flags=() pkg log="$work/$name.log"
  for pkg in "${optional[@]}"; do
    [[ "$present" == *" $pkg "* ]] || flags+=("-DCMAKE_DISABLE_FIND_PACKAGE_$pkg=ON")
  done
  step "$name: make $target with only '${present# }' of the optional packages"
  if ! PATH="$shadow_path" make -C "$root" --no-print-directory "$target" \
    BUILD="$work/$name" JOBS="$jobs" CMAKE_FLAGS="${flags[*]}" DEMO_FILE="$work/demo.kts" \
    >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    fail "make $target in $name (log above)"
  fi
  grep -q "^install-deps: no apt-get on this machine" "$log" ||
    fail "$name: install-deps did not say that there is no apt-get"
  local skipped_lines
  skipped_lines="$(grep -E '^-- .*: skipped \(Debian: apt-get install [^)]+\)$' "$log" || true)"
  echo "$skipped_lines"
  local line
  while IFS= read -r line; do
    [ -z "$line" ] && continue
    [ "$(grep -cF -- "$line" <<<"$skipped_lines")" -eq 1 ] ||
      fail "$name: expected one configure line '$line'"
  done <<<"$lines"
  [ "$(wc -l <<<"$skipped_lines")" -eq "$(grep -c . <<<"$lines")" ] ||
    fail "$name: other 'skipped' lines than expected"
  local test
  for test in "$@"; do
    grep -qE "^[[:space:]]+[0-9]+ - $test \(Skipped\)$" "$log" ||
      fail "$name: $test is not reported as skipped"
  done
  grep -E "tests passed|Skipped\)$" "$log" || true
}

common="kts_bench (HDF5 C library not found): skipped (Debian: apt-get install libhdf5-dev)
kts_io Python module (no Python 3 with headers and NumPy): skipped (Debian: apt-get install python3-dev python3-numpy)
kts_io Fortran module (no Fortran compiler found): skipped (Debian: apt-get install gfortran)
docs, the API reference (doxygen not found): skipped (Debian: apt-get install doxygen)
kts_io .NET binding test (Mono not found): skipped (Debian: apt-get install mono-mcs mono-runtime)"
tool_parts="kts to-hdf5 (HDF5's C library not found): skipped (Debian: apt-get install libhdf5-dev)
kts view (node and npm not found, or the npm registry not reached): skipped (Debian: apt-get install nodejs)"

run_make none test "GTest" "kts tool and its tests (CLI11 not found): skipped (Debian: apt-get install libcli11-dev)
$common" \
  tool_tests tool_plot_tests bash_completion python_module python_install \
  kts_bench_tiny fortran_host dotnet_roundtrip

run_make tool test "CLI11 nlohmann_json GTest" "$common
$tool_parts
tests of rendered pictures (libpng not found): skipped (Debian: apt-get install libpng-dev)
tests in headless Chromium (Chromium not found): skipped (Debian: apt-get install chromium)" \
  python_module kts_bench_tiny tool_view_tests fortran_host dotnet_roundtrip \
  tool_plot_tests.PlotTest.RenderedCurvesCrossThePixelsTheyShould

run_make demo demo "CLI11" "kts_io test programs (GoogleTest not found): skipped (Debian: apt-get install googletest libgtest-dev)
$common
$tool_parts"
PATH="$shadow_path" "$work/demo/tools/kts" check "$work/demo.kts" ||
  fail "the file of make demo does not pass kts check"
grep -q "^file $work/demo.kts" "$work/demo.log" || fail "make demo printed no dump of its file"

if [ -n "$(ls -A "$TMPDIR")" ]; then
  ls -A "$TMPDIR" >&2
  fail "the test runs left files in their temporary folder (listed above)"
fi
step "passed"
passed=yes
