#!/usr/bin/env bash
# Builds everything and runs every test: the native suite, the win32 suite
# under Wine, the native suite again under the sanitizers, and the fuzz
# targets for a bounded number of runs. Installs what is missing first.
# Every stage runs even when an earlier one failed; the last line sums up.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test || exit 1

logdir="build/test-logs"
mkdir -p "$logdir"
passed=0
failed=0
failed_stages=()

# Adds the counts of one ctest summary line to the totals.
count_ctest() {
  local log="$1" line total bad
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    return 1
  fi
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}

# cmake/wine-run.sh starts the prefix's Wine server for the tests and leaves
# it lingering a minute after its last client; the run stops it at once.
win32_prefix="build/win32/wineprefix"
stop_wineserver() {
  WINEPREFIX="$PWD/$win32_prefix" wineserver -k >/dev/null 2>&1 || true
}

# Configures, builds and tests one preset.
run_preset() {
  local preset="$1" log="$logdir/$1.log"
  echo "=== $preset: configure, build, test"
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset"; } >"$log.build" 2>&1; then
    tail -n 60 "$log.build"
    echo "=== $preset: BUILD FAILED (log: $log.build)"
    failed=$((failed + 1)); failed_stages+=("$preset build")
    return
  fi
  ctest --preset "$preset" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  [ "$preset" = win32 ] && stop_wineserver
  if ! count_ctest "$log"; then
    failed=$((failed + 1))
  fi
  [ "$rc" = 0 ] || failed_stages+=("$preset tests")
}

run_preset native
run_preset win32
run_preset native-asan

if [ -x fuzz/run.sh ]; then
  echo "=== fuzz: bounded runs of every target"
  if fuzz/run.sh 2>&1 | tee "$logdir/fuzz.log"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); failed_stages+=("fuzz")
  fi
fi

echo
if [ ${#failed_stages[@]} -gt 0 ]; then
  echo "Failed: ${failed_stages[*]}"
fi
echo "$passed passed, $failed failed"
[ "$failed" = 0 ] && [ ${#failed_stages[@]} = 0 ]
