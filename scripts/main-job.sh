#!/usr/bin/env bash
# The main job, end to end: build the native preset, then prepare a copy of
# the bundled sample database the way a sync host does, showing it before and
# after, so the record size table and the bookmarks can be seen to appear.
#
# Assumes the build dependencies are installed (scripts/install-deps.sh).
# The committed sample is never touched: the work happens on a copy in a
# scratch folder that is removed at exit.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

cmake --preset native
cmake --build --preset native

pdbprep="$root/build/native/bin/pdbprep"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cp samples/harbour-clock.pdb "$scratch/"
db="$scratch/harbour-clock.pdb"

echo
echo "=== before: the sample as txt2pdbdoc made it ==="
"$pdbprep" show "$db"
echo
echo "=== send: the plug-in prepares the file in place ==="
"$pdbprep" send "$db"
echo
echo "=== after: size table in record 0, byte 3 set, one bookmark per chapter ==="
"$pdbprep" show "$db"
