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
exec wine "$prog" "$@"
