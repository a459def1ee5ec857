#!/bin/sh
# Emulator of the Windows cross build: runs a Windows program under Wine.
#
#   wine-run.sh WINE WINESERVER PROGRAM [ARGS...]
#
# The first Windows program of a Wine prefix starts the prefix's server and
# service processes, and they inherit that program's standard streams: a
# caller that reads its output to the end (ctest, execute_process) would wait
# for them to quit, seconds after the program. So a server that lingers ten
# seconds after its last client is started first, with its services detached
# from our streams; each program then starts in a few milliseconds.
set -u
wine="$1"
wineserver="$2"
shift 2
"$wineserver" -p10 </dev/null >/dev/null 2>&1  # fails when one runs already
"$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1
exec "$wine" "$@"
