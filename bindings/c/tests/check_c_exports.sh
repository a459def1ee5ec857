#!/bin/sh
# kts_io_c exports exactly the functions its .def file lists (the list the
# MSVC-style import library is made from): every defined dynamic symbol of
# the shared object, or every name of the DLL's export table.
#
#   check_c_exports.sh LIBRARY DEF
set -eu
lib="$1"
def="$2"
case "$lib" in
  *.dll)
    exported="$("${OBJDUMP:-objdump}" -p "$lib" |
      awk '/^\[Ordinal\/Name Pointer\] Table/ { t = 1; next } t && NF == 0 { t = 0 } t { print $NF }')"
    ;;
  *)
    # Defined symbols only; the version node (KTS_IO_C_...) of a version
    # script is listed as an absolute symbol and is not a function.
    exported="$(nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }')"
    ;;
esac
listed="$(awk 'f && NF && $1 !~ /^;/ { print $1 } /^EXPORTS/ { f = 1 }' "$def")"
status=0
# has LIST NAME: NAME is a line of LIST.
has() { printf '%s\n' "$1" | grep -qxF "$2"; }
missing=""
for name in $listed; do has "$exported" "$name" || missing="$missing$name
"; done
unexpected=""
for name in $exported; do has "$listed" "$name" || unexpected="$unexpected$name
"; done
if [ -n "$missing" ]; then
  echo "listed in $(basename "$def") but not exported:"
  printf '%s' "$missing"
  status=1
fi
if [ -n "$unexpected" ]; then
  echo "exported but not listed in $(basename "$def"):"
  printf '%s' "$unexpected"
  status=1
fi
[ $status -eq 0 ] && echo "exports: the $(printf '%s\n' "$listed" | wc -l) kts_ functions of $(basename "$def")"
exit $status
