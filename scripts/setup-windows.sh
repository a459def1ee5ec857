#!/usr/bin/env bash
# Prepares this machine for the Windows build: the packages of the set
# "windows" in scripts/apt-packages.txt (the MinGW-w64 C, C++ and Fortran
# cross compilers, Wine, and clang, lld, llvm and wine64-tools for the
# MSVC-style import libraries and the MSVC-ABI test host). Runs apt-get only
# for the packages that are missing. Then:
#   cmake --workflow --preset windows
set -euo pipefail
exec "$(cd "$(dirname "$0")" && pwd)/install-deps.sh" windows
