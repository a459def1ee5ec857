#!/bin/sh
# The shared library exports the members of qsn::kts::Writer and no library
# routine: every defined dynamic symbol that names kts must be a Writer member.
set -eu
lib="$1"
case "$lib" in
  *.dll)
    # The name table of the DLL's export directory, demangled (OBJDUMP: the
    # target's objdump). A DLL exports only what is marked dllexport, so
    # every entry must be a Writer member.
    symbols="$("${OBJDUMP:-objdump}" -p "$lib" |
      awk '/^\[Ordinal\/Name Pointer\] Table/ { t = 1; next } t && NF == 0 { t = 0 } t { print $NF }' |
      c++filt)"
    scope='.'
    ;;
  *)
    symbols="$(nm -D -C --defined-only "$lib" | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }')"
    scope='kts'
    ;;
esac
status=0
for member in 'qsn::kts::Writer::Writer(qsString const&)' 'qsn::kts::Writer::~Writer()' \
              'qsn::kts::Writer::CreateSubcase(qsString const&)' 'qsn::kts::Writer::CloseSubcase()' \
              'qsn::kts::Writer::Write(qsString const&, qsString const&, qsString const&, qsMatrix&)' \
              'qsn::kts::Writer::GetFileName() const' 'qsn::kts::Writer::OpenFile()'; do
  if ! printf '%s\n' "$symbols" | grep -qxF "$member"; then
    echo "missing export: $member"
    status=1
  fi
done
unexpected="$(printf '%s\n' "$symbols" | grep -i "$scope" | grep -v '^qsn::kts::Writer::' || true)"
if [ -n "$unexpected" ]; then
  echo "unexpected exports:"
  printf '%s\n' "$unexpected"
  status=1
fi
[ $status -eq 0 ] && echo "exports: only the members of qsn::kts::Writer"
exit $status
