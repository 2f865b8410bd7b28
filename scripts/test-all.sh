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

# The win32 suites start hundreds of short Wine processes, several at a time.
# A wineserver that lingers only a few seconds after its last client can be
# exiting just as the next client connects, which kills that client with a
# "recvmsg: Connection reset by peer". One server kept for the whole run, and
# stopped after it, takes that race away. The server's first client starts
# Wine's background services, which inherit that client's output and live as
# long as the server: a first client of our own with its output sent nowhere
# keeps them off ctest's pipes, or ctest would wait on them for ever.
win32_prefix="build/win32/wineprefix"
start_wineserver() {
  cmake/wine-prefix.sh "$PWD/$win32_prefix" >/dev/null 2>&1 || return 0
  WINEPREFIX="$PWD/$win32_prefix" wineserver -p >/dev/null 2>&1 || true
  WINEPREFIX="$PWD/$win32_prefix" WINEDEBUG=-all wine cmd.exe /c exit \
    </dev/null >/dev/null 2>&1 || true
}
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
  [ "$preset" = win32 ] && start_wineserver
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
