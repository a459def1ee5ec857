#!/usr/bin/env bash
# Prepares this machine for the Windows build: the MinGW-w64 cross compiler
# and Wine, which runs the Windows test programs (the set [windows] of
# scripts/apt-packages.txt). Then:
#   cmake --workflow --preset windows
set -euo pipefail
exec bash "$(dirname "$0")/install-deps.sh" windows
