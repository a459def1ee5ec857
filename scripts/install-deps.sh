#!/usr/bin/env bash
# Installs the Debian packages of the sets named on the command line (every
# set of scripts/apt-packages.txt without arguments) that are not installed
# yet. Runs apt-get only when something is missing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
wanted=" $* "
set_name=""
missing=()
while read -r line; do
  line="${line%%#*}"
  line="$(echo "$line" | tr -d '[:space:]')"
  [ -z "$line" ] && continue
  if [[ "$line" == \[*\] ]]; then
    set_name="${line:1:${#line}-2}"
    continue
  fi
  if [ $# -gt 0 ] && [[ "$wanted" != *" $set_name "* ]]; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$line" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$line")
  fi
done < "$here/apt-packages.txt"
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
