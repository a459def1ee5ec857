#!/bin/sh
# The shared library exports the members of qsn::kts::Writer and no library
# routine: every defined dynamic symbol that names kts must be a Writer member.
set -eu
lib="$1"
symbols="$(nm -D -C --defined-only "$lib" | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }')"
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
unexpected="$(printf '%s\n' "$symbols" | grep -i 'kts' | grep -v '^qsn::kts::Writer::' || true)"
if [ -n "$unexpected" ]; then
  echo "unexpected exports:"
  printf '%s\n' "$unexpected"
  status=1
fi
[ $status -eq 0 ] && echo "exports: only the members of qsn::kts::Writer"
exit $status
