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
#
# Wine makes its server's folder below TMPDIR and records the folder's name
# in the prefix, so every program of one prefix must see the same TMPDIR:
# the prefix's own folder next to it (not the calling test's, which goes
# away while the server lingers, nor /tmp, where it would stay). Starting
# the server and, in a new prefix, filling the prefix happen under a lock,
# one test at a time.
set -u
wine="$1"
wineserver="$2"
shift 2
prefix="${WINEPREFIX:-$HOME/.wine}"
TMPDIR="$prefix.tmp"
export TMPDIR
mkdir -p "$TMPDIR"
# The processes that stay (server, services) must not keep the lock open.
start() {
  "$wineserver" -p10 </dev/null >/dev/null 2>&1 9>&-  # fails when one runs already
  "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&-
}
if command -v flock >/dev/null 2>&1; then
  (flock 9 && start) 9>"$TMPDIR/start.lock"
else
  start
fi
exec "$wine" "$@"
