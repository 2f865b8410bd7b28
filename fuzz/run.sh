#!/usr/bin/env bash
# Builds the libFuzzer targets (native-fuzz preset: clang, ASan, UBSan) and
# runs them.
#
#   fuzz/run.sh                  every target for a bounded number of runs
#                                (what the test command runs; about a minute)
#   fuzz/run.sh --forever        every target until interrupted
#   fuzz/run.sh --time SECONDS   every target for that long
#   fuzz/run.sh ... TARGET...    only those targets (fuzz_decompress,
#                                fuzz_bookmarks, fuzz_prepare, fuzz_compress)
#
# The targets run side by side. Each starts from its committed seeds in
# fuzz/corpus/TARGET (never written to) and keeps what it learns in the
# build folder's corpus/TARGET, so a later run goes on from there. An input
# that crashes or breaks a checked property is saved as
# BUILD/artifacts/TARGET-crash-...; the run then fails and names it.
#
# Build folder: $MORVATCH_FUZZ_BUILD (default build/native-fuzz).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${MORVATCH_FUZZ_BUILD:-$root/build/native-fuzz}"
all_targets=(fuzz_decompress fuzz_bookmarks fuzz_prepare fuzz_compress)

# Bounded runs per target, chosen so that each takes well under a minute.
declare -A bounded_runs=([fuzz_decompress]=300000 [fuzz_bookmarks]=40000 [fuzz_prepare]=25000 [fuzz_compress]=100000)
# On a slow or crowded machine a bounded run also stops after this long, so
# the test command always ends well inside CI's limit.
bounded_seconds=600

mode=bounded
seconds=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --forever) mode=timed; seconds=0; shift ;;
    --time) mode=timed; seconds="$2"; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    fuzz_*) targets+=("$1"); shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

cmake --preset native-fuzz -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
mkdir -p "$build/artifacts" "$build/logs"

pids=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  args=(-artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 -timeout=20 -rss_limit_mb=2048)
  if [ "$mode" = bounded ]; then
    args+=(-runs="${bounded_runs[$target]}" -max_total_time="$bounded_seconds")
  else
    args+=(-max_total_time="$seconds")
  fi
  "$build/bin/$target" "${args[@]}" "$corpus" "$here/corpus/$target" \
    >"$build/logs/$target.log" 2>&1 &
  pids+=($!)
done

# Interrupting a long run stops the targets too.
trap 'kill "${pids[@]}" 2>/dev/null || true' INT TERM

failed=0
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  if wait "${pids[$i]}"; then
    runs="$(awk '/stat::number_of_executed_units/ { print $2 }' "$build/logs/$target.log")"
    echo "$target: ok, ${runs:-?} inputs"
  else
    failed=1
    echo "$target: FAILED (log: $build/logs/$target.log)"
    grep -E 'PROPERTY FAILED|ERROR: |SUMMARY|Test unit written' "$build/logs/$target.log" | head -8 | sed 's/^/  /'
  fi
done
exit "$failed"
