#!/usr/bin/env bash
# Compiles every header of the project on its own, so that each includes
# what it uses. Public headers see only include/ and qsutl/, as a host
# does; C headers are compiled as C99 too. Internal headers see the
# project's folders and the libraries their part builds with (headers of an
# optional library that is not installed are skipped with a line).
set -euo pipefail
cd "$(dirname "$0")/.."
cxx="${CXX:-c++}"
cc="${CC:-cc}"
work="$(mktemp -d "${TMPDIR:-/tmp}/kts-headers.XXXXXX")"
trap 'rm -rf "$work"' EXIT
python_includes=""
if command -v python3 >/dev/null; then
  python_includes="$(python3 -c 'import sysconfig; print("-I" + sysconfig.get_paths()["include"])' 2>/dev/null || true)"
  numpy="$(python3 -c 'import numpy; print("-I" + numpy.get_include())' 2>/dev/null || true)"
  python_includes="$python_includes $numpy"
fi
failed=0
checked=0
compile() {  # compile LANGUAGE STD HEADER FLAGS...
  local lang="$1" std="$2" header="$3"
  shift 3
  local compiler="$cxx"
  [ "$lang" = c ] && compiler="$cc"
  if ! "$compiler" -x "$lang" "-std=$std" -fsyntax-only -Wall -Wextra -Werror "$@" \
      -include "$header" /dev/null -o "$work/out" 2>"$work/err"; then
    echo "check-headers: $header does not compile on its own ($lang, $std):"
    sed 's/^/  /' "$work/err" | head -20
    failed=1
  fi
  checked=$((checked + 1))
}
for header in $(git ls-files '*.h'); do
  case "$header" in
    include/*)
      compile c++ c++17 "$header" -Iinclude -Iqsutl
      if head -c 4096 "$header" | grep -q 'extern "C"'; then
        compile c c99 "$header" -Iinclude
      fi
      ;;
    bindings/python/*)
      if [ -f /usr/include/pybind11/pybind11.h ] && [ -n "$python_includes" ]; then
        # shellcheck disable=SC2086
        compile c++ c++17 "$header" -Iinclude -Iqsutl -Isrc $python_includes
      else
        echo "check-headers: skipped $header (install pybind11-dev, python3-dev, python3-numpy)"
      fi
      ;;
    *)
      compile c++ c++17 "$header" -Iinclude -Iqsutl -Isrc -Isrc/reader -Itools -Itests -Ibench \
        -Ibindings/c
      ;;
  esac
done
if [ "$failed" -ne 0 ]; then exit 1; fi
echo "check-headers: $checked compiles of $(git ls-files '*.h' | wc -l) headers, each on its own"
