#!/usr/bin/env bash
# Prepares this machine for the Windows build: the MinGW-w64 cross compiler
# and Wine, which runs the Windows test programs. Runs apt-get only for the
# packages that are missing. Then:
#   cmake --workflow --preset windows
set -euo pipefail
packages=(g++-mingw-w64-x86-64 wine64 wine)
missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup-windows: all packages present"
  exit 0
fi
echo "setup-windows: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
