#!/usr/bin/env bash
# Uses kts_io the way other projects do, from outside its build tree:
#   1. configure, build and `cmake --install` into a temporary prefix;
#   2. a consumer project with find_package(kts_io CONFIG REQUIRED): the
#      example host writes the golden file's bytes, which read back through
#      the reader library;
#   3. a consumer compiled with `pkg-config --cflags --libs kts_io`;
#   3a. C hosts of the C interface: one with find_package(kts_io)
#      (and the Fortran module's host, when gfortran is there), one compiled
#      with `pkg-config --cflags --libs kts_io_c`, and the example host
#      against kts_io/WriterOverC.h and kts_io_c alone (the golden bytes);
#   4. a consumer with add_subdirectory(), which must build only libraries
#      (and its example host the golden file's bytes);
#   5. `cpack -G DEB`: the package lists library, headers, tool and the
#      Python package, and its unpacked tree builds and runs the pkg-config
#      consumer and imports kts_io.
# The Python package (when the module is built) is checked after steps 1
# and 5: it imports from the installed tree alone, and the folder it went
# to under the prefix is on the system Python's path for /usr/local.
# Every file a consumer writes must pass the installed `kts check`.
# Everything happens below one mktemp directory, removed at the end.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
work="$(mktemp -d "${TMPDIR:-/tmp}/kts-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"  # and the programs it runs
prefix="$work/prefix"
consumers="$root/tests/consumers"
version="$(sed -n 's/^project(kts_io VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
soversion="${version%%.*}"

step() { printf '\n== test-install: %s\n' "$*"; }
fail() {
  echo "test-install: FAIL: $*" >&2
  exit 1
}
# run LOG CMD...: runs CMD with its output in $work/LOG.log, shown on failure.
run() {
  local log="$work/$1.log"
  shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    fail "$* (log above)"
  fi
}
# check_host_output BUILD FILE: the example host built in BUILD wrote FILE,
# the golden copy's bytes, which its kts_read_back reads back.
golden="$root/tests/data/host_two_subcases.kts"
check_host_output() {
  cmp "$golden" "$2" || fail "$2 differs from $golden"
  "$1/kts_read_back" "$2" "$golden" || fail "$1/kts_read_back failed"
}
# kts_check FILE: the installed tool (or the one given as $2) accepts FILE.
kts_check() {
  local tool="${2:-$prefix/bin/kts}" out
  out="$("$tool" check "$1")" || fail "kts check rejects $1: $out"
  case "$out" in
    ok:*) echo "kts check $(basename "$1"): $out" ;;
    *) fail "kts check $1 printed '$out'" ;;
  esac
}

step "configure, build and install kts_io $version into $prefix"
run configure cmake -S "$root" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DKTS_IO_WERROR=ON \
  -DKTS_IO_BUILD_TESTS=OFF -DKTS_IO_BUILD_EXAMPLES=OFF -DKTS_IO_BUILD_TOOLS=ON
run build cmake --build "$work/build" -j "$jobs"
run install cmake --install "$work/build"

for f in include/kts_io/Writer.h include/kts_io/export.h include/kts_io/Reader.h \
  include/kts_io/kts_io.h include/kts_io/WriterOverC.h "lib/libkts_io_c.so.$version" lib/pkgconfig/kts_io_c.pc \
  lib/cmake/kts_io/kts_io-c-targets.cmake \
  include/qsutl/qsString.h include/qsutl/qsMatrix.h \
  "lib/libkts_io.so.$version" lib/libkts_read.a \
  lib/cmake/kts_io/kts_ioConfig.cmake lib/cmake/kts_io/kts_ioConfigVersion.cmake \
  lib/cmake/kts_io/kts_io-targets.cmake lib/cmake/kts_io/kts_io-kts_read-targets.cmake \
  lib/pkgconfig/kts_io.pc lib/pkgconfig/kts_read.pc \
  share/man/man1/kts.1 share/bash-completion/completions/kts \
  share/kts_io/dotnet/KtsIo.cs share/kts_io/dotnet/KtsIo.csproj \
  share/kts_io/dotnet/tests/Roundtrip.cs; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
[ -x "$prefix/bin/kts" ] || fail "the kts tool is not installed (is there a target kts in tools/?)"
[ "$(readlink "$prefix/lib/libkts_io.so")" = "libkts_io.so.$soversion" ] ||
  fail "lib/libkts_io.so does not link to libkts_io.so.$soversion"
[ "$(readlink "$prefix/lib/libkts_io.so.$soversion")" = "libkts_io.so.$version" ] ||
  fail "lib/libkts_io.so.$soversion does not link to libkts_io.so.$version"
if readelf -d "$prefix/bin/kts" | grep -E "R(UN)?PATH" | grep -qF "$work/build"; then
  fail "the installed kts still looks for libraries in the build tree"
fi
readelf -d "$prefix/lib/libkts_io.so.$version" | grep -q "SONAME.*\[libkts_io.so.$soversion\]" ||
  fail "libkts_io.so.$version does not carry the soname libkts_io.so.$soversion"
if find "$prefix" -name '*internal*' -o -name '*objects*' -o -name '*_test*' | grep .; then
  fail "internal libraries or tests were installed (listed above)"
fi
find "$prefix" -type f -o -type l | sed "s|^$prefix/|  |" | sort

# The Python package, when the configure step built the module.
python_dir=""
if grep -q "kts_io Python module: for" "$work/configure.log"; then
  python_exe="$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$work/build/CMakeCache.txt")"
  python_dir="$(sed -n 's|.*installs into <prefix>/\(.*\)$|\1|p' "$work/configure.log")"
fi
# check_python TREE PREFIX: kts_io under TREE/python_dir imports (from an
# unrelated folder, the build tree off the path) and writes a sound file;
# PREFIX/python_dir is on the path of the Python it was built for.
check_python() {
  local site="$1/$python_dir" out
  for f in __init__.py _pandas.py dask.py _selection.py _kts_io.pyi py.typed; do
    [ -f "$site/kts_io/$f" ] || fail "not installed: $site/kts_io/$f"
  done
  ls "$site"/kts_io/_kts_io*.so >/dev/null 2>&1 || fail "not installed: $site/kts_io/_kts_io*.so"
  if readelf -d "$site"/kts_io/_kts_io*.so | grep -E "R(UN)?PATH" | grep -qF "$work/build"; then
    fail "the installed Python module still looks for libraries in the build tree"
  fi
  out="$(cd "$work" && PYTHONPATH="$site" "$python_exe" -c '
import sys, kts_io
with kts_io.Writer(sys.argv[1]) as w:
    w.create_subcase("Load")
    w.write("D", "R", "X", [1.0, 2.0])
print(kts_io.__version__, kts_io.__file__)' "$work/python-$(basename "$1").kts")" ||
    fail "kts_io does not import from $site"
  echo "python: kts_io $out"
  [ "${out%% *}" = "$version" ] || fail "kts_io.__version__ is not $version"
  kts_check "$work/python-$(basename "$1").kts"
  "$python_exe" -c 'import sys; sys.exit(sys.argv[1] not in sys.path)' "$2/$python_dir" ||
    fail "$2/$python_dir is not on the path of $python_exe"
}
if [ -n "$python_dir" ]; then
  check_python "$prefix" /usr/local
fi

step "consumer with find_package(kts_io CONFIG REQUIRED)"
run fp-configure cmake -S "$consumers/find-package" -B "$work/find-package" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release -DKTS_IO_SOURCE_DIR="$root"
run fp-build cmake --build "$work/find-package" -j "$jobs"
"$work/find-package/kts_consumer" "$work/find-package.kts" || fail "find-package consumer failed"
check_host_output "$work/find-package" "$work/find-package.kts"
kts_check "$work/find-package.kts"

# build_pc_consumer PKGCONFIGDIR OUT: compiles the pkg-config consumer with
# nothing but what pkg-config says, the library found through its libdir.
build_pc_consumer() {
  local flags libdir
  flags="$(PKG_CONFIG_PATH="$1" pkg-config --cflags --libs kts_io)" ||
    fail "pkg-config finds no kts_io in $1"
  libdir="$(PKG_CONFIG_PATH="$1" pkg-config --variable=libdir kts_io)"
  echo "pkg-config --cflags --libs kts_io: $flags"
  # shellcheck disable=SC2086 # the flags are words
  run "pc-build-$(basename "$2")" c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror \
    "$consumers/pkg-config/main.cpp" $flags -Wl,-rpath,"$libdir" -o "$2"
}

step "consumer compiled with pkg-config --cflags --libs kts_io"
[ "$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --modversion kts_io)" = "$version" ] ||
  fail "pkg-config --modversion kts_io is not $version"
build_pc_consumer "$prefix/lib/pkgconfig" "$work/pc_consumer"
"$work/pc_consumer" "$work/pkg-config.kts" || fail "pkg-config consumer failed"
kts_check "$work/pkg-config.kts"

step "C consumers: find_package(kts_io) and pkg-config kts_io_c"
run cfp-configure cmake -S "$consumers/c-find-package" -B "$work/c-find-package" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release -DKTS_IO_SOURCE_DIR="$root"
run cfp-build cmake --build "$work/c-find-package" -j "$jobs"
(cd "$work" && "$work/c-find-package/kts_c_consumer" c-find-package.kts) ||
  fail "find-package C consumer failed"
kts_check "$work/c-find-package.kts"
if [ -x "$work/c-find-package/kts_fortran_consumer" ]; then
  (cd "$work" && "$work/c-find-package/kts_fortran_consumer" fortran.kts) ||
    fail "find-package Fortran consumer failed"
  kts_check "$work/fortran.kts"
  [ -f "$prefix/include/kts_io/fortran/kts_io.mod" ] || fail "not installed: kts_io.mod"
fi
c_flags="$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs kts_io_c)" ||
  fail "pkg-config finds no kts_io_c"
echo "pkg-config --cflags --libs kts_io_c: $c_flags"
# shellcheck disable=SC2086 # the flags are words
run c-pc-build cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$root/bindings/c/tests/c_host.c" \
  $c_flags -Wl,-rpath,"$prefix/lib" -o "$work/c_pc_consumer"
(cd "$work" && "$work/c_pc_consumer" c-pkg-config.kts) || fail "pkg-config C consumer failed"
kts_check "$work/c-pkg-config.kts"
# The example host, its include turned to the Writer over the C interface.
sed 's|#include "kts_io/Writer.h"|#include "kts_io/WriterOverC.h"|' \
  "$root/examples/write_two_subcases.cpp" >"$work/write_two_subcases_over_c.cpp"
grep -q '"kts_io/WriterOverC.h"' "$work/write_two_subcases_over_c.cpp" ||
  fail "examples/write_two_subcases.cpp does not include kts_io/Writer.h"
# shellcheck disable=SC2086 # the flags are words
run over-c-build c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror \
  "$work/write_two_subcases_over_c.cpp" $c_flags -Wl,-rpath,"$prefix/lib" -o "$work/over_c_host"
if readelf -d "$work/over_c_host" | grep NEEDED | grep -q "libkts_io\.so"; then
  fail "the host over the C interface links libkts_io itself"
fi
"$work/over_c_host" "$work/over-c.kts" || fail "the host over the C interface failed"
cmp "$golden" "$work/over-c.kts" || fail "$work/over-c.kts differs from $golden"
kts_check "$work/over-c.kts"

step "consumer with add_subdirectory(kts_io): libraries only"
run sub-configure cmake -S "$consumers/add-subdirectory" -B "$work/add-subdirectory" \
  -DKTS_IO_SOURCE_DIR="$root" -DCMAKE_BUILD_TYPE=Release
run sub-build cmake --build "$work/add-subdirectory" -j "$jobs"
# Test programs of the compiler checks (in CMakeFiles) are not built programs.
if find "$work/add-subdirectory/kts_io" -path '*/CMakeFiles' -prune -o -type f -perm -u+x \
  ! -name '*.so*' -print | grep .; then
  fail "kts_io as a subproject built programs (listed above)"
fi
run sub-install cmake --install "$work/add-subdirectory" --prefix "$work/sub-prefix"
if [ -e "$work/sub-prefix" ]; then
  find "$work/sub-prefix" >&2
  fail "kts_io as a subproject installed files without KTS_IO_INSTALL"
fi
"$work/add-subdirectory/kts_consumer" "$work/add-subdirectory.kts" ||
  fail "add_subdirectory consumer failed"
check_host_output "$work/add-subdirectory" "$work/add-subdirectory.kts"
kts_check "$work/add-subdirectory.kts"

step "cpack -G DEB"
run cpack cpack -G DEB --config "$work/build/CPackConfig.cmake" -B "$work/package"
deb="$(find "$work/package" -maxdepth 1 -name '*.deb')"
if [ -z "$deb" ] || [ "$(echo "$deb" | wc -l)" -ne 1 ]; then
  fail "cpack made no single .deb in $work/package"
fi
echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)," \
  "Depends: $(dpkg-deb -f "$deb" Depends)"
[ "$(dpkg-deb -f "$deb" Package)" = "kts-io" ] || fail "the package is not named kts-io"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package version is not $version"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' >"$work/deb-contents"
for f in "usr/lib/libkts_io.so.$version" "usr/lib/libkts_io.so.$soversion" usr/lib/libkts_io.so \
  usr/lib/libkts_read.a usr/include/kts_io/Writer.h usr/include/kts_io/export.h \
  usr/include/kts_io/Reader.h usr/include/qsutl/qsString.h usr/include/qsutl/qsMatrix.h \
  usr/lib/cmake/kts_io/kts_ioConfig.cmake usr/lib/pkgconfig/kts_io.pc usr/bin/kts \
  usr/share/man/man1/kts.1 usr/share/bash-completion/completions/kts \
  "usr/lib/libkts_io_c.so.$version" usr/include/kts_io/kts_io.h usr/lib/pkgconfig/kts_io_c.pc \
  usr/include/kts_io/WriterOverC.h usr/share/kts_io/dotnet/KtsIo.cs; do
  grep -qx "$f" "$work/deb-contents" || fail "$(basename "$deb") lacks $f"
done
# The unpacked package is a usable tree in its own right, and its package
# files name no path of the machine that built it.
dpkg-deb -x "$deb" "$work/deb"
if grep -rlF -e "$work" -e "$root" "$work/deb/usr/lib/cmake" "$work/deb/usr/lib/pkgconfig"; then
  fail "package files of $(basename "$deb") refer to build paths (listed above)"
fi
build_pc_consumer "$work/deb/usr/lib/pkgconfig" "$work/deb_consumer"
"$work/deb_consumer" "$work/deb.kts" || fail "consumer of the unpacked package failed"
kts_check "$work/deb.kts" "$work/deb/usr/bin/kts"
if [ -n "$python_dir" ]; then
  grep -qx "usr/$python_dir/kts_io/__init__.py" "$work/deb-contents" ||
    fail "$(basename "$deb") lacks usr/$python_dir/kts_io"
  check_python "$work/deb/usr" /usr
fi

step "passed"
