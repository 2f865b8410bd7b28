#!/usr/bin/env bash
# Runs a win32 program under Wine with the build's own prefix.
# The prefix lives in the build folder (MORVATCH_WINEPREFIX overrides it) and
# is made on first use; its drive letters r:, f: and n: are mapped to scratch
# folders typed cdrom, floppy and network for the drive-classification tests.
set -euo pipefail
prog="$1"; shift
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$(dirname "$prog")/.." && pwd)"
export WINEPREFIX="${MORVATCH_WINEPREFIX:-$build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
"$here/wine-prefix.sh" "$WINEPREFIX"

# Wine's server stays only three seconds after its last client, and a
# server's first client starts Wine's background services, which keep that
# client's output open for as long as the server lives. A test that runs
# programs one after another, reading each one's output to its end, then
# waits for the server to go after each program, and starts the next one
# just as the server is exiting -- which kills that program with "wine client
# error:0: recvmsg: Connection reset by peer". So the server is started here,
# lingering a minute after its last client, with a first client of our own
# whose output goes nowhere: a test's programs then never wait on the
# services, and one that starts within a minute of the last finds a server
# that is staying. The lock makes one caller of many that start at once the
# one that starts the server, and the others wait for its first client; it
# is closed in every process that outlives this script.
linger_seconds=60
exec 8>"$WINEPREFIX.server.lock"
flock 8
if wineserver -p"$linger_seconds" </dev/null >/dev/null 2>&1 8>&-; then
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 8>&- || true
fi
exec 8>&-
exec wine "$prog" "$@"
