#!/usr/bin/env bash
# Measures how fast the PalmDOC preparation is, side by side with the tools a
# user would otherwise run, and prints a table against our goals.
#
#   bench/run.sh [--runs N] [--sizes "0.4 4 40"] [--work DIR] [--no-wine] [--markdown]
#                [--against REV]
#
# What it does, in order:
#   1. builds the native bench preset (bookgen, prepare_bench, decode_bench,
#      floor_send, side_by_side, pdbprep and the plug-in) and the win32
#      prepare_timing.exe;
#   2. writes the books (English-like prose, one bookmarked chapter per
#      ~13 KB, the marker declared on the last line) at each size in MB of
#      text, and turns each into two PalmDOC databases with txt2pdbdoc:
#      compressed, and uncompressed (-c);
#   3. in-process, native: Google Benchmark, PreparePalmDoc on a fresh copy;
#      and the plug-in's record decoder against a plain one with no bound
#      checks, on the same records in the same run (decode_bench);
#   4. whole process, interleaved in one run (side_by_side: every round runs
#      each command once, starting one further along each time): `pdbprep
#      send` of a fresh copy, a second send of a prepared copy, `txt2pdbdoc
#      -d -D` of the same database, floor_send (the least program that does
#      the send's job in memory: one read, the plug-in's decoder, a memchr
#      scan, one write of the result to a new file, no flush) and `cp`; wall
#      time and processor time (user + system) of each;
#   5. system calls of each send (strace -c), and the bytes the second send
#      of a prepared book reads from it and writes anywhere (strace -y);
#   6. in-process under Wine: prepare_timing.exe, the same loop by hand;
#   7. peak memory of `pdbprep send` with /usr/bin/time -v;
#   8. the tables. Every figure is the median of N runs. With --markdown the
#      figures and the verdicts are printed again as tables for the docs.
# With --against REV, pdbprep and the plug-in of git revision REV are built
# too (in a worktree of their own under the scratch folder), and each send is
# timed side by side with REV's send of the same book, in the same rounds: a
# second table gives both and their ratio.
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
    -h|--help) sed -n '2,41p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

native_build="${MORVATCH_BENCH_BUILD:-$root/build/bench}"
win32_build="${MORVATCH_BENCH_WIN32_BUILD:-$root/build/bench-win32}"

need() { command -v "$1" >/dev/null 2>&1 || { echo "bench/run.sh needs $1 ($2)" >&2; exit 1; }; }
need cmake "Debian: cmake"
need ninja "Debian: ninja-build"
need txt2pdbdoc "Debian: txt2pdbdoc"
need jq "Debian: jq"
need strace "Debian: strace"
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
cmake --build "$native_build" -j"$(nproc)" --target bookgen prepare_bench prepare_timing \
  decode_bench floor_send side_by_side plugin_send pdbprep MorvatchWordPlugin >/dev/null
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
# The library's temporary files go to a folder of our own, and so does its
# private state (the user's key and any journal that cannot lie beside a
# book), so a benchmark never touches the running user's own.
export TMPDIR="$work/tmp"
mkdir -p -m 700 "$work/state"
export XDG_STATE_HOME="$work/state"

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
  # The two kinds a user's books are: no declaration at all, and 300
  # chapters whose names are longer than a bookmark holds. Compressed, as
  # txt2pdbdoc makes them.
  chapter_bytes="$(awk -v b="$bytes" 'BEGIN { printf "%d", b / 300 }')"
  for kind in none long; do
    ktxt="$books/book-${size}MB-$kind.txt"
    [ -s "$ktxt" ] || "$bin/bookgen" "$bytes" "$ktxt" 20261222 "$chapter_bytes" "$kind" >/dev/null
    [ -s "$books/book-${size}MB-$kind.pdb" ] ||
      txt2pdbdoc "Bench book ${size} MB $kind" "$ktxt" "$books/book-${size}MB-$kind.pdb" >/dev/null
    book_names+=("book-${size}MB-$kind")
  done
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

# The record decoder, plug-in against plain, on the compressed books.
log "record decoding (decode_bench, $runs rounds)"
compressed=()
for name in "${book_names[@]}"; do
  case "$name" in *-c) ;; *) compressed+=("$books/$name.pdb") ;; esac
done
"$bin/decode_bench" --rounds "$runs" "${compressed[@]}" >"$work/decode.txt"
while read -r file _text plain plugin ratio; do
  put dec_plain_mbs "${file%.pdb}" "$plain"
  put dec_plugin_mbs "${file%.pdb}" "$plugin"
  put dec_ratio "${file%.pdb}" "$ratio"
done <"$work/decode.txt"

# ---------------------------------------------------------------------------
# 4. Whole process, interleaved
# ---------------------------------------------------------------------------
# The median of one column of side_by_side's output for one command.
median_of() {  # FILE COMMAND COLUMN
  awk -F'\t' -v c="$2" -v k="$3" '$1 == c { print $k }' "$1" | sort -g \
    | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1;
             print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
log "whole process (side_by_side, $runs interleaved rounds)"
for name in "${book_names[@]}"; do
  src="$books/$name.pdb"
  copy="$runs_dir/$name.work.pdb"
  prepared="$books/$name.prepared.pdb"
  # pdbprep must prepare the book, not refuse it; the prepared book is the
  # one a second send starts from.
  if [ ! -s "$prepared" ]; then
    cp "$src" "$prepared.tmp"
    "$bin/pdbprep" send "$prepared.tmp" >/dev/null || { echo "pdbprep send failed on $name" >&2; exit 1; }
    mv "$prepared.tmp" "$prepared"
  fi
  resend="$runs_dir/$name.resend.pdb"
  decoded="$runs_dir/$name.decoded.txt"
  floor="$runs_dir/$name.floor.pdb"
  copied="$runs_dir/$name.cp.pdb"
  alone="$runs_dir/$name.plugin.pdb"
  against_cmd=()
  [ -n "$against_bin" ] && against_cmd=(against "cp '$src' '$copy'" "$against_bin/pdbprep send $copy")
  # Every peer writes a new file, as the send's own writes meet no old data.
  "$bin/side_by_side" --runs "$runs" --warmup 1 \
    send "cp '$src' '$copy'" "$bin/pdbprep send $copy" \
    "${against_cmd[@]}" \
    plugin "cp '$src' '$alone'" "$bin/plugin_send $alone" \
    resend "cp '$prepared' '$resend'" "$bin/pdbprep send $resend" \
    decode "rm -f '$decoded'" "txt2pdbdoc -d -D $src $decoded" \
    floor "rm -f '$floor'" "$bin/floor_send $src $floor" \
    cp "rm -f '$copied'" "cp $src $copied" >"$work/$name.runs.tsv"
  commands="send plugin resend decode floor cp"
  [ -n "$against_bin" ] && commands="$commands against"
  for cmd in $commands; do
    put "proc_${cmd}_ms" "$name" "$(median_of "$work/$name.runs.tsv" "$cmd" 3)"
    put "proc_${cmd}_cpu" "$name" "$(median_of "$work/$name.runs.tsv" "$cmd" 4)"
  done
done

# ---------------------------------------------------------------------------
# 5. System calls, and what a second send reads and writes
# ---------------------------------------------------------------------------
log "system calls (strace)"
# The calls of one send of a fresh copy of FROM, every process included.
count_calls() {  # FROM COPY
  cp "$1" "$2"
  strace -f -c -U calls,name -o "$work/strace.txt" "$bin/pdbprep" send "$2" >/dev/null
  awk '$2 == "total" { print $1 }' "$work/strace.txt"
}
for name in "${book_names[@]}"; do
  put calls "$name" "$(count_calls "$books/$name.pdb" "$runs_dir/$name.work.pdb")"
  put recalls "$name" "$(count_calls "$books/$name.prepared.pdb" "$runs_dir/$name.resend.pdb")"
  # Bytes read from the book and written to any file (standard output and
  # error aside) by a second send, from the return of every transfer.
  resend="$runs_dir/$name.resend.pdb"
  cp "$books/$name.prepared.pdb" "$resend"
  strace -f -y -e trace=read,pread64,readv,preadv,write,pwrite64,writev,pwritev \
    -o "$work/transfers.txt" "$bin/pdbprep" send "$resend" >/dev/null
  read -r book_read written <<<"$(awk -v book="$resend" '
    match($0, /\([0-9]+<[^>]*>/) {
      fd = substr($0, RSTART + 1, RLENGTH - 2); path = substr(fd, index(fd, "<") + 1)
      n = $NF; if (n !~ /^[0-9]+$/) next
      if ($0 ~ /(^|[ ])(read|pread64|readv|preadv)\(/) { if (path == book) r += n }
      else if (path !~ /^\/dev\/(pts|tty|null)/ && path != "pipe" && path !~ /^pipe:/) w += n
    } END { printf "%d %d\n", r, w }' "$work/transfers.txt")"
  put reread "$name" "$book_read"
  put rewritten "$name" "$written"
  # Bytes a send of a fresh copy reads from the book, pdbprep's looks and
  # the plug-in's together, against the book's size.
  fresh="$runs_dir/$name.work.pdb"
  cp "$books/$name.pdb" "$fresh"
  strace -f -y -e trace=read,pread64,readv,preadv -o "$work/fresh.txt" "$bin/pdbprep" send "$fresh" >/dev/null
  put sendread "$name" "$(awk -v book="$fresh" -v size="$(stat -c %s "$books/$name.pdb")" '
    match($0, /\([0-9]+<[^>]*>/) {
      fd = substr($0, RSTART + 1, RLENGTH - 2); path = substr(fd, index(fd, "<") + 1)
      n = $NF; if (n ~ /^[0-9]+$/ && path == book) r += n
    } END { printf "%.2f\n", r / size }' "$work/fresh.txt")"
  # The preparation alone (prepare_timing: PreparePalmDoc on a fresh copy,
  # which it writes with write(2) before the preparation's pread/pwrite):
  # what it reads of a prepared book and writes anywhere.
  strace -f -y -e trace=pread64,pwrite64 -o "$work/alone.txt" \
    "$bin/prepare_timing" --runs 1 "$books/$name.prepared.pdb" >/dev/null
  read -r alone_read alone_written <<<"$(awk -v book="$books/$name.prepared.pdb.work" '
    match($0, /\([0-9]+<[^>]*>/) {
      fd = substr($0, RSTART + 1, RLENGTH - 2); path = substr(fd, index(fd, "<") + 1)
      n = $NF; if (n !~ /^[0-9]+$/) next
      if ($0 ~ /pread64\(/) { if (path == book) r += n } else w += n
    } END { printf "%d %d\n", r, w }' "$work/alone.txt")"
  put alone_read "$name" "$alone_read"
  put alone_written "$name" "$alone_written"
  # What a second send may read of the book besides: its header, list and
  # record 0, which end where record 1 starts (entry 1's offset, at 86).
  put front "$name" "$(od -An -tu1 -j 86 -N 4 "$resend" \
    | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')"
done

# ---------------------------------------------------------------------------
# 6. Win32 under Wine, in-process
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
# 7. Peak memory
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
# 8. The tables
# ---------------------------------------------------------------------------
# Each table is printed for the screen; with --markdown the same rows again
# as Markdown, for the docs.
md="$work/tables.md"
: >"$md"
row() {  # WIDTHS... -- CELLS...: one row, aligned on screen and kept as Markdown
  local widths=() cells=()
  while [ "$1" != "--" ]; do widths+=("$1"); shift; done
  shift
  cells=("$@")
  local line="" mdline="|"
  for i in "${!cells[@]}"; do
    line+="$(printf "%${widths[$i]}s " "${cells[$i]}")"
    mdline+=" ${cells[$i]} |"
  done
  echo "$line"
  [ "$heading" = 1 ] || echo "$mdline" >>"$md"
}
heading=0
header() { heading=1; row "$@"; heading=0; }  # a row for the screen only
fmt() { awk -v v="$1" -v f="$2" 'BEGIN { if (v == "") print "-"; else printf f, v }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "-"; else printf "%.2f", a / b }'; }

cpu="$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
echo
echo "Machine: $(nproc) CPUs, ${cpu:-unknown CPU}; $(uname -sr); median of $runs runs;" \
     "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "Times in ms; CPU = user + system of the whole process."
w1=(-16 7 9 7 9 8 9 8 8 8 8 9 9 10)
header "${w1[@]}" -- book "text MB" in-proc "MB/s" send "send CPU" decode "dec CPU" floor \
  "flr CPU" cp "send/dec" "CPU s/d" "send/floor"
for name in "${book_names[@]}"; do
  text_mb="$(awk -v s="$(stat -c %s "$books/${name%-c}.txt")" 'BEGIN { printf "%.1f", s / 1e6 }')"
  row "${w1[@]}" -- "$name" "$text_mb" "$(fmt "$(get native_ms "$name")" %.1f)" \
    "$(get native_mbs "$name")" \
    "$(fmt "$(get proc_send_ms "$name")" %.1f)" "$(fmt "$(get proc_send_cpu "$name")" %.1f)" \
    "$(fmt "$(get proc_decode_ms "$name")" %.1f)" "$(fmt "$(get proc_decode_cpu "$name")" %.1f)" \
    "$(fmt "$(get proc_floor_ms "$name")" %.1f)" "$(fmt "$(get proc_floor_cpu "$name")" %.1f)" \
    "$(fmt "$(get proc_cp_ms "$name")" %.1f)" \
    "$(ratio "$(get proc_send_ms "$name")" "$(get proc_decode_ms "$name")")" \
    "$(ratio "$(get proc_send_cpu "$name")" "$(get proc_decode_cpu "$name")")" \
    "$(ratio "$(get proc_send_ms "$name")" "$(get proc_floor_ms "$name")")"
done
{ echo "| book | text MB | in-process | MB/s | \`pdbprep send\` | send CPU | \`txt2pdbdoc -d -D\` | decode CPU | floor | floor CPU | \`cp\` | send / decode, wall | send / decode, CPU | send / floor, wall |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"; cat "$md"; echo; } >"$md.all"

echo
echo "A second send of a prepared copy; system calls of a send (strace -c, every call of the"
echo "process); the bytes the second send reads from the book (pdbprep and the plug-in) and"
echo "writes to any file; the bytes the preparation alone reads of the prepared book (its"
echo "header, list and record 0 are the 'front'); the record decoder against a plain one."
w2=(-16 9 9 9 9 10 9 9 9 9 9 7 8)
: >"$md"
header "${w2[@]}" -- book resend "rs CPU" calls "rs calls" "rs reads" "rs writes" "prep reads" \
  front "plain MB/s" "ours MB/s" ratio "peak MB"
for name in "${book_names[@]}"; do
  row "${w2[@]}" -- "$name" "$(fmt "$(get proc_resend_ms "$name")" %.1f)" \
    "$(fmt "$(get proc_resend_cpu "$name")" %.1f)" "$(get calls "$name")" "$(get recalls "$name")" \
    "$(get reread "$name")" "$(get rewritten "$name")" "$(get alone_read "$name")" "$(get front "$name")" \
    "$(fmt "$(get dec_plain_mbs "$name")" %.0f)" "$(fmt "$(get dec_plugin_mbs "$name")" %.0f)" \
    "$(fmt "$(get dec_ratio "$name")" %.2f)" "$(fmt "$(get peak_kb "$name")" %.0f | awk '{ printf ($1 == "-") ? "-" : "%.1f", $1 / 1024 }')"
done
{ echo "| book | second send | its CPU | calls, send | calls, second send | bytes the second send reads from the book | bytes it writes | bytes the preparation alone reads of it | header + list + record 0 | plain decoder MB/s | plug-in decoder MB/s | plug-in / plain | peak MB |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"; cat "$md"; echo; } >>"$md.all"

if [ "$use_wine" = 1 ]; then
  echo
  w3=(-16 12 12 8)
  : >"$md"
  header "${w3[@]}" -- book "native ms" "wine ms" ratio
  for name in "${book_names[@]}"; do
    row "${w3[@]}" -- "$name" "$(fmt "$(get native_ms "$name")" %.1f)" \
      "$(fmt "$(get wine_ms "$name")" %.1f)" "$(ratio "$(get wine_ms "$name")" "$(get native_ms "$name")")"
  done
  { echo "| book | native in-process | Wine in-process | Wine / native |"; echo "|---|---:|---:|---:|"
    cat "$md"; echo; } >>"$md.all"
fi

if [ -n "$against_bin" ]; then
  echo
  short="$(git -C "$root" rev-parse --short "$against")"
  echo "pdbprep send, side by side with $against ($short), same rounds:"
  w4=(-16 12 12 8)
  : >"$md"
  header "${w4[@]}" -- book "this ms" "$short ms" ratio
  for name in "${book_names[@]}"; do
    row "${w4[@]}" -- "$name" "$(fmt "$(get proc_send_ms "$name")" %.1f)" \
      "$(fmt "$(get proc_against_ms "$name")" %.1f)" \
      "$(ratio "$(get proc_send_ms "$name")" "$(get proc_against_ms "$name")")"
  done
  { echo "| \`pdbprep send\` | now | $short | now / $short |"; echo "|---|---:|---:|---:|"
    cat "$md"; echo; } >>"$md.all"
fi

echo
echo "pdbprep send beside the plug-in alone (plugin_send: a host that loads the plug-in and calls"
echo "the send, nothing else), txt2pdbdoc -d -D and the in-memory floor, in the same rounds; the"
echo "book read by the whole send, in book sizes; system calls of the send."
w5=(-18 9 9 9 9 9 9 9 9 9 9 8 7)
: >"$md"
header "${w5[@]}" -- book send "send CPU" plug-in "plug CPU" decode "dec CPU" "CPU s/d" "wall s/d" \
  "s/plug-in" "s/floor" calls "read"
for name in "${book_names[@]}"; do
  case "$name" in *-none|*-long) ;; *) continue ;; esac
  row "${w5[@]}" -- "$name" "$(fmt "$(get proc_send_ms "$name")" %.1f)" \
    "$(fmt "$(get proc_send_cpu "$name")" %.1f)" "$(fmt "$(get proc_plugin_ms "$name")" %.1f)" \
    "$(fmt "$(get proc_plugin_cpu "$name")" %.1f)" "$(fmt "$(get proc_decode_ms "$name")" %.1f)" \
    "$(fmt "$(get proc_decode_cpu "$name")" %.1f)" \
    "$(ratio "$(get proc_send_cpu "$name")" "$(get proc_decode_cpu "$name")")" \
    "$(ratio "$(get proc_send_ms "$name")" "$(get proc_decode_ms "$name")")" \
    "$(ratio "$(get proc_send_ms "$name")" "$(get proc_plugin_ms "$name")")" \
    "$(ratio "$(get proc_send_ms "$name")" "$(get proc_floor_ms "$name")")" \
    "$(get calls "$name")" "$(get sendread "$name")"
done
{ echo "| book | \`pdbprep send\` | its CPU | plug-in alone | its CPU | \`txt2pdbdoc -d -D\` | its CPU | send / decode, CPU | send / decode, wall | send / plug-in, wall | send / floor, wall | system calls | book read (× its size) |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"; cat "$md"; echo; } >>"$md.all"

# Goals.
echo
echo "Goals:"
verdicts=()
goal() {  # TEXT FIGURE OP LIMIT, OP one of <= >=
  local met
  met="$(awk -v v="$2" -v op="$3" -v lim="$4" 'BEGIN {
    if (v == "" || v == "-") print "no figure"; else if (op == "<=") print (v <= lim) ? "met" : "MISSED";
    else print (v >= lim) ? "met" : "MISSED" }')"
  printf '  %-62s %9s  (goal %s %s)  %s\n' "$1" "$2" "$3" "$4" "$met"
  verdicts+=("| $1 | $2 | $3 $4 | $met |")
}
have() { for s in $sizes; do [ "$s" = "$1" ] && return 0; done; return 1; }
# The goals are set on the compressed books, txt2pdbdoc's own form; the
# tables give the uncompressed (-c) ones too.
for size in 4 40; do
  have "$size" || continue
  b="book-${size}MB"
  goal "$b: send / txt2pdbdoc -d -D, CPU" "$(ratio "$(get proc_send_cpu "$b")" "$(get proc_decode_cpu "$b")")" "<=" 1.0
  goal "$b: send / txt2pdbdoc -d -D, wall" "$(ratio "$(get proc_send_ms "$b")" "$(get proc_decode_ms "$b")")" "<=" 1.25
  goal "$b: send / the in-memory floor, wall" "$(ratio "$(get proc_send_ms "$b")" "$(get proc_floor_ms "$b")")" "<=" 2.0
done
# The whole pdbprep send, on the two kinds of book users have.
for size in 4 40; do
  have "$size" || continue
  for kind in none long; do
    b="book-${size}MB-$kind"
    goal "$b: send / txt2pdbdoc -d -D, CPU" "$(ratio "$(get proc_send_cpu "$b")" "$(get proc_decode_cpu "$b")")" "<=" 1.0
    goal "$b: send / txt2pdbdoc -d -D, wall" "$(ratio "$(get proc_send_ms "$b")" "$(get proc_decode_ms "$b")")" "<=" 1.25
    goal "$b: send / the plug-in alone, wall" "$(ratio "$(get proc_send_ms "$b")" "$(get proc_plugin_ms "$b")")" "<=" 1.1
    goal "$b: send / the in-memory floor, wall" "$(ratio "$(get proc_send_ms "$b")" "$(get proc_floor_ms "$b")")" "<=" 2.0
    # Twice, and the records the warnings need: for the long names, the
    # record at each of the 300 bookmarks (a share of the text records),
    # and the header, list and record 0 looked at around the send.
    records="$(od -An -tu1 -j 76 -N 2 "$books/$b.pdb" | awk '{ print $1 * 256 + $2 - 1 }')"
    limit="$(awk -v k="$kind" -v r="$records" 'BEGIN { printf "%.2f", 2.03 + (k == "long" ? 300 / r : 0) }')"
    goal "$b: the book read by the send, × its size" "$(get sendread "$b")" "<=" "$limit"
    [ "$size" = 4 ] && goal "$b: system calls of a send" "$(get calls "$b")" "<=" 1500
  done
done
if have 4; then
  goal "book-4MB: system calls of a send" "$(get calls book-4MB)" "<=" 1500
  goal "book-4MB: bytes a second send writes" "$(get rewritten book-4MB)" "<=" 0
  goal "book-4MB: bytes the preparation alone reads of a prepared book, / the front" \
    "$(ratio "$(get alone_read book-4MB)" "$(get front book-4MB)")" "<=" 1
  goal "book-4MB: bytes the preparation alone writes to a prepared book" "$(get alone_written book-4MB)" "<=" 0
  if [ "$use_wine" = 1 ]; then
    goal "book-4MB: in-process under Wine / native" "$(ratio "$(get wine_ms book-4MB)" "$(get native_ms book-4MB)")" "<=" 2
  fi
fi
for name in "${book_names[@]}"; do
  [ -n "$(get dec_ratio "$name")" ] || continue
  goal "$name: plug-in decoder / plain decoder, MB/s" "$(get dec_ratio "$name")" ">=" 0.9
done
if have 40 && have 100; then
  goal "100 MB / 40 MB, in-process" "$(ratio "$(get native_ms book-100MB)" "$(get native_ms book-40MB)")" "<=" 2.75
  goal "100 MB / 40 MB, send" "$(ratio "$(get proc_send_ms book-100MB)" "$(get proc_send_ms book-40MB)")" "<=" 2.75
fi
if have 4 && have 40; then
  goal "40 MB / 4 MB, in-process" "$(ratio "$(get native_ms book-40MB)" "$(get native_ms book-4MB)")" "<=" 11
  goal "40 MB / 4 MB, send" "$(ratio "$(get proc_send_ms book-40MB)" "$(get proc_send_ms book-4MB)")" "<=" 11
fi
peaks="$(for name in "${book_names[@]}"; do get peak_kb "$name"; done)"
goal "peak memory, largest, MB" "$(echo "$peaks" | awk 'NR == 1 || $1 > m { m = $1 } END { printf "%.1f", m / 1024 }')" "<=" 6
goal "peak memory spread over every size and form, MB" \
  "$(echo "$peaks" | awk 'NR == 1 { lo = hi = $1 } { if ($1 < lo) lo = $1; if ($1 > hi) hi = $1 } END { printf "%.2f", (hi - lo) / 1024 }')" "<=" 1

if [ "$markdown" = 1 ]; then
  echo
  cat "$md.all"
  echo "| goal | figure | goal | |"
  echo "|---|---:|---|---|"
  printf '%s\n' "${verdicts[@]}"
fi
