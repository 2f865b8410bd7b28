#!/usr/bin/env bash
# Makes a Wine prefix for the tests once (under a lock, since ctest may start
# several programs at a time), with drive letters of each type mapped.
set -euo pipefail
prefix="$1"
[ -f "$prefix/.morvatch-ready" ] && exit 0
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
[ -f "$prefix/.morvatch-ready" ] && exit 0
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1 || true
wineserver -w || true
drives="$prefix/morvatch-drives"
mkdir -p "$drives/cdrom" "$drives/floppy" "$drives/network"
ln -sfn "$drives/cdrom" "$prefix/dosdevices/r:"
ln -sfn "$drives/floppy" "$prefix/dosdevices/f:"
ln -sfn "$drives/network" "$prefix/dosdevices/n:"
wine reg add 'HKLM\Software\Wine\Drives' /v 'r:' /t REG_SZ /d cdrom /f >/dev/null 2>&1
wine reg add 'HKLM\Software\Wine\Drives' /v 'f:' /t REG_SZ /d floppy /f >/dev/null 2>&1
wine reg add 'HKLM\Software\Wine\Drives' /v 'n:' /t REG_SZ /d network /f >/dev/null 2>&1
wineserver -w || true
touch "$prefix/.morvatch-ready"
