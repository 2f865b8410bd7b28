#!/usr/bin/env bash
# Builds the plug-in and pdbprep, then prepares copies of the two bundled
# samples the way a sync host does, showing each before and after:
#   - the PalmDOC book gains its record size table and one bookmark per chapter;
#   - the titled document gets a new title and its flag set.
#
# Only what the demo needs is built (not the test suites), and the build's
# output goes to build/demo-build.log, printed only when the build fails.
# Assumes the build dependencies are installed (scripts/install-deps.sh demo).
# The committed samples are never touched: the work happens on copies in a
# scratch folder that is removed at exit.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

log="$root/build/demo-build.log"
mkdir -p "$root/build"
echo "Building the plug-in and pdbprep (output in build/demo-build.log) ..."
if ! { cmake --preset native && cmake --build --preset native --target pdbprep; } >"$log" 2>&1
then
  cat "$log" >&2
  echo >&2
  echo "demo: the build failed; its output is above and in $log" >&2
  exit 1
fi

pdbprep="$root/build/native/bin/pdbprep"
echo "pdbprep is $pdbprep (not on the PATH: name it by that path, or add its folder to the PATH)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cp samples/harbour-clock.pdb samples/quay-notes.pdb "$scratch/"
cd "$scratch"

step() {
  echo
  echo "=== $1 ==="
}

# A word as a shell takes it back: as it is when it holds nothing the shell
# reads, otherwise in single quotes (a quote inside closed, escaped, reopened).
shell_word() {
  case "$1" in
    *[!A-Za-z0-9_./=:,+@%-]* | '') printf "'%s'" "${1//\'/\'\\\'\'}" ;;
    *) printf '%s' "$1" ;;
  esac
}

# Each command as a user would type it from the samples' copies, printed so
# that a pasted copy runs the same.
run() {
  local line="\$ pdbprep" word
  for word in "$@"; do line+=" $(shell_word "$word")"; done
  echo "$line"
  "$pdbprep" "$@"
}

step "before: the PalmDOC sample as txt2pdbdoc made it"
run show harbour-clock.pdb
step "send: the plug-in prepares the file in place"
run send harbour-clock.pdb
step "after: size table in record 0, byte 3 set, one bookmark per chapter"
run show harbour-clock.pdb

step "before: the titled sample"
run show quay-notes.pdb
step "send with a title and the flag"
run send quay-notes.pdb --title "Harbour notes" --flag 1
step "after: the title in record 0 and in the application-info block, the flag set"
run show quay-notes.pdb
