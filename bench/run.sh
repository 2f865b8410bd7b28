#!/usr/bin/env bash
# Measures how fast the PalmDOC preparation is, side by side with the tools a
# user would otherwise run, and prints a table against our goals.
#
#   bench/run.sh [--runs N] [--sizes "0.4 4 40"] [--work DIR] [--no-wine] [--markdown]
#                [--against REV]
#
# What it does, in order:
#   1. builds the native bench preset (bookgen, prepare_bench, prepare_timing,
#      pdbprep and the plug-in) and the win32 prepare_timing.exe;
#   2. writes the books (English-like prose, one bookmarked chapter per
#      ~13 KB, the marker declared on the last line) at each size in MB of
#      text, and turns each into two PalmDOC databases with txt2pdbdoc:
#      compressed, and uncompressed (-c);
#   3. in-process, native: Google Benchmark, PreparePalmDoc on a fresh copy;
#   4. whole process: `pdbprep send` of a fresh copy, `txt2pdbdoc -d -D` of
#      the same database and `cp` of it, with hyperfine;
#   5. in-process under Wine: prepare_timing.exe, the same loop by hand;
#   6. peak memory of `pdbprep send` with /usr/bin/time -v;
#   7. the table. Every figure is the median of N runs. With --markdown the
#      figures and the verdicts are printed again as the README's tables.
# With --against REV, pdbprep and the plug-in of git revision REV are built
# too (in a worktree of their own under the scratch folder), and each send is
# timed side by side with REV's send of the same book, in the same hyperfine
# run: a second table gives both and their ratio.
#
# Build folders: $MORVATCH_BENCH_BUILD (default build/bench) and
# $MORVATCH_BENCH_WIN32_BUILD (default build/bench-win32). The books and the
# working copies live in a scratch folder that is removed at the end unless
# --work names one (then the books are kept and reused by the next run).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
runs=7
sizes="0.4 4 40"
work=""
use_wine=1
markdown=0
against=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --sizes) sizes="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --no-wine) use_wine=0; shift ;;
    --markdown) markdown=1; shift ;;
    --against) against="$2"; shift 2 ;;
    -h|--help) sed -n '2,30p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

native_build="${MORVATCH_BENCH_BUILD:-$root/build/bench}"
win32_build="${MORVATCH_BENCH_WIN32_BUILD:-$root/build/bench-win32}"

need() { command -v "$1" >/dev/null 2>&1 || { echo "bench/run.sh needs $1 ($2)" >&2; exit 1; }; }
need cmake "Debian: cmake"
need ninja "Debian: ninja-build"
need txt2pdbdoc "Debian: txt2pdbdoc"
need hyperfine "Debian: hyperfine"
need jq "Debian: jq"
[ -x /usr/bin/time ] || { echo "bench/run.sh needs /usr/bin/time (Debian: time)" >&2; exit 1; }
if [ "$use_wine" = 1 ] && ! command -v wine >/dev/null 2>&1; then
  echo "wine not found: the win32 figures are left out" >&2
  use_wine=0
fi

log() { printf '== %s\n' "$*" >&2; }

# ---------------------------------------------------------------------------
# 1. Build
# ---------------------------------------------------------------------------
log "building the native bench preset in $native_build"
cmake --preset bench -B "$native_build" >/dev/null
cmake --build "$native_build" -j"$(nproc)" --target bookgen prepare_bench pdbprep MorvatchWordPlugin >/dev/null
bin="$native_build/bin"
if [ "$use_wine" = 1 ]; then
  log "building the win32 prepare_timing.exe in $win32_build"
  cmake --preset win32 -B "$win32_build" -DMORVATCH_BUILD_BENCH=ON -DMORVATCH_BUILD_TESTS=OFF \
        -DMORVATCH_BUILD_TOOLS=OFF >/dev/null
  cmake --build "$win32_build" -j"$(nproc)" --target prepare_timing >/dev/null
fi

# ---------------------------------------------------------------------------
# 2. Books
# ---------------------------------------------------------------------------
if [ -n "$work" ]; then
  mkdir -p "$work"
  work="$(cd "$work" && pwd)"
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/morvatch-bench.XXXXXX")"
  trap 'git -C "$root" worktree remove --force "$work/against" 2>/dev/null || true; rm -rf "$work"' EXIT
fi
against_bin=""
if [ -n "$against" ]; then
  log "building pdbprep and the plug-in of $against"
  rm -rf "$work/against"
  git -C "$root" worktree prune
  git -C "$root" worktree add --detach "$work/against" "$against" >/dev/null 2>&1
  (cd "$work/against" && cmake --preset bench -B "$work/against-build" >/dev/null &&
     cmake --build "$work/against-build" -j"$(nproc)" --target pdbprep MorvatchWordPlugin >/dev/null)
  against_bin="$work/against-build/bin"
fi
books="$work/books"
runs_dir="$work/runs"
mkdir -p "$books" "$runs_dir" "$work/tmp"
# The library's temporary files go to a folder of our own.
export TMPDIR="$work/tmp"

book_names=()
for size in $sizes; do
  bytes="$(awk -v s="$size" 'BEGIN { printf "%d", s * 1000000 }')"
  txt="$books/book-${size}MB.txt"
  if [ ! -s "$txt" ]; then
    log "writing the ${size} MB book"
    "$bin/bookgen" "$bytes" "$txt" >/dev/null
  fi
  [ -s "$books/book-${size}MB.pdb" ] || txt2pdbdoc "Bench book ${size} MB" "$txt" "$books/book-${size}MB.pdb" >/dev/null
  [ -s "$books/book-${size}MB-c.pdb" ] || txt2pdbdoc -c "Bench book ${size} MB" "$txt" "$books/book-${size}MB-c.pdb" >/dev/null
  book_names+=("book-${size}MB" "book-${size}MB-c")
done

results="$work/results.tsv"   # metric <TAB> book <TAB> value
: >"$results"
put() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$results"; }
get() { awk -F'\t' -v m="$1" -v b="$2" '$1 == m && $2 == b { v = $3 } END { print v }' "$results"; }

# ---------------------------------------------------------------------------
# 3. Native, in-process
# ---------------------------------------------------------------------------
log "native in-process (Google Benchmark, $runs repetitions)"
pdb_args=()
for name in "${book_names[@]}"; do
  cp "$books/$name.pdb" "$runs_dir/$name.pdb"
  pdb_args+=("$runs_dir/$name.pdb")
done
"$bin/prepare_bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.2 --benchmark_format=json "${pdb_args[@]}" >"$work/native.json"
for name in "${book_names[@]}"; do
  row="$(jq -r --arg n "PreparePalmDoc/$name.pdb/" \
        '.benchmarks[] | select((.run_name | startswith($n)) and .aggregate_name == "median")
         | "\(.real_time) \(.bytes_per_second) \(.error_occurred // false)"' \
        "$work/native.json")"
  [ -n "$row" ] || { echo "no figure for $name (the preparation failed?)" >&2; exit 1; }
  read -r ms bps failed <<<"$row"
  [ "$failed" = "false" ] || { echo "the preparation failed on $name" >&2; exit 1; }
  put native_ms "$name" "$ms"
  put native_mbs "$name" "$(awk -v b="$bps" 'BEGIN { printf "%.1f", b / 1e6 }')"
done

# ---------------------------------------------------------------------------
# 4. Whole process
# ---------------------------------------------------------------------------
log "whole process (hyperfine, $runs runs)"
for name in "${book_names[@]}"; do
  src="$books/$name.pdb"
  copy="$runs_dir/$name.work.pdb"
  against_cmd=()
  [ -n "$against_bin" ] && against_cmd=(-n against "$against_bin/pdbprep send $copy")
  hyperfine -N --runs "$runs" --warmup 1 --export-json "$work/$name.hf.json" \
    --prepare "cp '$src' '$copy'" \
    -n pdbprep "$bin/pdbprep send $copy" \
    "${against_cmd[@]}" \
    -n decode "txt2pdbdoc -d -D $src $runs_dir/$name.decoded.txt" \
    -n cp "cp $src $runs_dir/$name.cp.pdb" >/dev/null
  commands="pdbprep decode cp"
  [ -n "$against_bin" ] && commands="$commands against"
  for cmd in $commands; do
    put "proc_${cmd}_ms" "$name" "$(jq -r --arg c "$cmd" \
      '.results[] | select(.command == $c) | .median * 1000' "$work/$name.hf.json")"
  done
  # pdbprep must have prepared the copy, not refused it.
  cp "$src" "$copy"
  "$bin/pdbprep" send "$copy" >/dev/null || { echo "pdbprep send failed on $name" >&2; exit 1; }
done

# ---------------------------------------------------------------------------
# 5. Win32 under Wine, in-process
# ---------------------------------------------------------------------------
if [ "$use_wine" = 1 ]; then
  log "win32 in-process under Wine ($runs runs)"
  wine_args=()
  for name in "${book_names[@]}"; do wine_args+=("Z:$runs_dir/$name.pdb"); done
  "$root/cmake/wine-run.sh" "$win32_build/bin/prepare_timing.exe" --runs "$runs" "${wine_args[@]}" \
    | tr -d '\r' >"$work/wine.txt"
  while read -r file _text ms _mbs; do
    put wine_ms "${file%.pdb}" "$ms"
  done <"$work/wine.txt"
fi

# ---------------------------------------------------------------------------
# 6. Peak memory
# ---------------------------------------------------------------------------
log "peak memory of pdbprep send"
for name in "${book_names[@]}"; do
  copy="$runs_dir/$name.work.pdb"
  best=""
  for _ in 1 2 3; do
    cp "$books/$name.pdb" "$copy"
    kb="$(/usr/bin/time -v "$bin/pdbprep" send "$copy" 2>&1 >/dev/null \
          | awk -F': ' '/Maximum resident set size/ { print $2 }')"
    # The smallest of three: the peak the work needs, not a page-cache accident.
    if [ -z "$best" ] || [ "$kb" -lt "$best" ]; then best="$kb"; fi
  done
  put peak_kb "$name" "$best"
done

# ---------------------------------------------------------------------------
# 7. The table
# ---------------------------------------------------------------------------
cpu="$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
echo
echo "Machine: $(nproc) CPUs, ${cpu:-unknown CPU}; $(uname -sr); median of $runs runs"
echo
printf '%-16s %10s %9s %9s %11s %9s %8s %8s %8s %9s\n' \
  book "text MB" "in-proc" "MB/s" "pdbprep" "decode" "cp" "send/dec" "send/cp" "peak MB"
printf '%-16s %10s %9s %9s %11s %9s %8s %8s %8s %9s\n' \
  "" "" "ms" "" "send ms" "ms" "ms" "" "" ""
# Each book's row goes to the screen and, for --markdown, to the README's table.
markdown_rows="$work/readme-rows.md"
: >"$markdown_rows"
for name in "${book_names[@]}"; do
  text_mb="$(awk -v s="$(stat -c %s "$books/${name%-c}.txt")" 'BEGIN { printf "%.1f", s / 1e6 }')"
  awk -v n="$name" -v t="$text_mb" -v ms="$(get native_ms "$name")" -v mbs="$(get native_mbs "$name")" \
      -v p="$(get proc_pdbprep_ms "$name")" -v d="$(get proc_decode_ms "$name")" \
      -v c="$(get proc_cp_ms "$name")" -v w="$(get wine_ms "$name")" -v k="$(get peak_kb "$name")" \
      -v md="$markdown_rows" 'BEGIN {
    printf "%-16s %10s %9.2f %9s %11.2f %9.2f %8.2f %8.2f %8.1f %9.1f\n",
      n, t, ms, mbs, p, d, c, p / d, p / c, k / 1024
    wt = (w == "") ? "-" : sprintf("%.1f", w); wr = (w == "") ? "-" : sprintf("%.2f", w / ms)
    printf "| %s | %.1f | %s | %.1f | %.1f | %.1f | %.2f | %s | %s | %.1f |\n",
      n, ms, mbs, p, d, c, p / d, wt, wr, k / 1024 >> md }'
done
if [ "$use_wine" = 1 ]; then
  echo
  printf '%-16s %12s %12s %8s\n' book "native ms" "wine ms" ratio
  for name in "${book_names[@]}"; do
    awk -v n="$name" -v a="$(get native_ms "$name")" -v w="$(get wine_ms "$name")" 'BEGIN {
      if (w == "") printf "%-16s %12.2f %12s %8s\n", n, a, "-", "-";
      else printf "%-16s %12.2f %12.2f %8.2f\n", n, a, w, w / a }'
  done
fi

if [ -n "$against_bin" ]; then
  echo
  echo "pdbprep send, side by side with $against ($(git -C "$root" rev-parse --short "$against")), same runs:"
  printf '%-16s %12s %12s %8s\n' book "this ms" "$against ms" ratio
  for name in "${book_names[@]}"; do
    awk -v n="$name" -v a="$(get proc_pdbprep_ms "$name")" -v b="$(get proc_against_ms "$name")" \
      'BEGIN { printf "%-16s %12.2f %12.2f %8.2f\n", n, a, b, a / b }'
  done
fi

# Goals, on the compressed book (the -c book's figures are in the table).
echo
echo "Goals (compressed book):"
verdict() { awk -v v="$1" -v lim="$2" 'BEGIN { print (v <= lim) ? "met" : "MISSED" }'; }
verdicts=()
line() {
  printf '  %-58s %8s  (goal <= %s)  %s\n' "$1" "$2" "$3" "$(verdict "$2" "$3")"
  verdicts+=("| $1 | $2 | <= $3 | $(verdict "$2" "$3") |")
}
have() { for s in $sizes; do [ "$s" = "$1" ] && return 0; done; return 1; }
if have 4; then
  r="$(awk -v p="$(get proc_pdbprep_ms book-4MB)" -v d="$(get proc_decode_ms book-4MB)" 'BEGIN { printf "%.2f", p / d }')"
  line "4 MB: pdbprep send / txt2pdbdoc -d -D (whole process)" "$r" 1.5
  if [ "$use_wine" = 1 ]; then
    r="$(awk -v w="$(get wine_ms book-4MB)" -v a="$(get native_ms book-4MB)" 'BEGIN { printf "%.2f", w / a }')"
    line "4 MB: in-process under Wine / native" "$r" 2
  fi
fi
if have 4 && have 40; then
  r="$(awk -v b="$(get native_ms book-40MB)" -v a="$(get native_ms book-4MB)" 'BEGIN { printf "%.2f", b / a }')"
  line "40 MB / 4 MB, in-process" "$r" 11
  r="$(awk -v b="$(get proc_pdbprep_ms book-40MB)" -v a="$(get proc_pdbprep_ms book-4MB)" 'BEGIN { printf "%.2f", b / a }')"
  line "40 MB / 4 MB, pdbprep send" "$r" 11
fi
spread="$(for name in "${book_names[@]}"; do get peak_kb "$name"; done \
          | awk 'NR == 1 { lo = hi = $1 } { if ($1 < lo) lo = $1; if ($1 > hi) hi = $1 } END { printf "%.2f", (hi - lo) / 1024 }')"
line "peak memory spread over every size and form, MB" "$spread" 1

if [ "$markdown" = 1 ]; then
  echo
  echo "| book | in-process | MB/s | \`pdbprep send\` | \`txt2pdbdoc -d -D\` | \`cp\` | send / decode | Wine in-process | Wine / native | peak MB |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  cat "$markdown_rows"
  echo
  echo "| goal (compressed book) | figure | goal | |"
  echo "|---|---:|---:|---|"
  printf '%s\n' "${verdicts[@]}"
fi
