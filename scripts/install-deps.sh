#!/usr/bin/env bash
# Installs the Debian packages of the sets named on the command line (every
# set of scripts/apt-packages.txt without arguments) that are not installed
# yet, with apt-get. Runs apt-get only when something is missing.
#
#   scripts/install-deps.sh [SET...]
#
# As root it installs; as another user through sudo (without a password
# prompt when stdin is no terminal). When it can do neither it prints the
# one apt-get line to run and exits with status 2. Without apt-get (another
# distribution, macOS) it says so in one line and exits 0: CMake then skips
# each optional part whose package is missing, naming the package.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
sets="${*:-all sets}"

if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-query >/dev/null 2>&1; then
  echo "install-deps: no apt-get on this machine: install the packages of scripts/apt-packages.txt ($sets) by hand; configure skips the optional parts that are missing"
  exit 0
fi

# The packages of the sets asked for, in file order.
wanted=" $* "
set_name=""
packages=()
while read -r line; do
  line="${line%%#*}"
  line="$(echo "$line" | tr -d '[:space:]')"
  [ -z "$line" ] && continue
  if [[ "$line" == \[*\] ]]; then
    set_name="${line:1:${#line}-2}"
    continue
  fi
  if [ $# -gt 0 ] && [[ "$wanted" != *" $set_name "* ]]; then continue; fi
  packages+=("$line")
done <"$here/apt-packages.txt"
if [ $# -gt 0 ]; then
  for name in "$@"; do
    grep -qx "\[$name\]" "$here/apt-packages.txt" || {
      echo "install-deps: no set [$name] in scripts/apt-packages.txt" >&2
      exit 2
    }
  done
fi

missing=()
for pkg in "${packages[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: the packages of $sets are installed"
  exit 0
fi

install_line="apt-get install -y --no-install-recommends ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    printf 'install-deps: packages are missing; as root, run this and then again:\n%s\n' \
      "$install_line" >&2
    exit 2
  fi
  if sudo -n true 2>/dev/null; then
    sudo=(sudo -n)
  elif [ -t 0 ]; then
    sudo=(sudo)  # asks for the password
  else
    printf 'install-deps: packages are missing and sudo wants a password; run this and then again:\n%s\n' \
      "sudo $install_line" >&2
    exit 2
  fi
fi

# Another apt-get may hold the lock (unattended upgrades, a second run):
# wait for it rather than fail.
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600)
echo "install-deps: installing ${missing[*]}"
"${apt[@]}" update -qq
# A package this release does not have (Ubuntu has no "chromium" deb, an
# older one another clang) is left out with a line: its part is skipped.
available=()
for pkg in "${missing[@]}"; do
  policy="$(apt-cache policy "$pkg" 2>/dev/null || true)"
  if [[ "$policy" == *"Candidate: "[!\(]* ]]; then
    available+=("$pkg")
  else
    echo "install-deps: $pkg is not available from this machine's apt sources; left out"
  fi
done
[ ${#available[@]} -eq 0 ] && exit 0
"${apt[@]}" install -y -qq --no-install-recommends "${available[@]}"
