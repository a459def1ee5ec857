#!/usr/bin/env bash
# The bash completion of kts, sourced as bash-completion would, asked for the
# words a user has typed: commands, options of a command, file names.
# Usage: completion_test.sh COMPLETION_SCRIPT KTS_TOOL
set -euo pipefail
source "$1"
tool="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/kts-completion.XXXXXX")"
trap 'rm -rf "$work"' EXIT

complete_words() {
  COMP_WORDS=("$tool" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _kts
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {
  local want="$1"
  shift
  local got
  got="$(complete_words "$@")"
  if [ "$got" != "$want" ]; then
    echo "completion of '$*': expected '$want', got '$got'" >&2
    exit 1
  fi
}

expect "dump" du
expect "check" ch
expect "to-csv" to-c
expect "--unlisted" to-csv --unl
if "$tool" --help | grep -q '^  to-mat '; then
  expect "to-mat" to-m
  expect "--v73" to-mat --v7
fi
if "$tool" --help | grep -q '^  to-xlsx '; then
  expect "to-xlsx" to-x
fi
expect "--strict" dump --str
expect "--values" dump --val
cd "$work"
touch run1.kts run2.kts
expect "run1.kts run2.kts" check run
expect "" dump --subcase ''
echo "completion ok"
