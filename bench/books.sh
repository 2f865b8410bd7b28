#!/usr/bin/env bash
# Measures `pdbprep make` and `pdbprep text` side by side with txt2pdbdoc on
# real English text that Debian installs, and prints a table against our
# goals.
#
#   bench/books.sh [--runs N] [--work DIR] [--markdown]
#
# The corpora (the recipe; anyone on Debian can make them again):
#   licences    every file under /usr/share/common-licenses, in name order
#   changelogs  the package changelogs /usr/share/doc/*/changelog*.gz, in
#               name order, cut at 8 MB
#   manpages    the manual pages of /usr/share/man/man1, in name order,
#               formatted by groff at 80 columns, cut at 8 MB
# Each is converted to Windows-1252 (iconv, characters it cannot hold
# transliterated), so that both programs are given the very same device
# bytes: pdbprep with --input-charset windows-1252, txt2pdbdoc as it is.
#
# For each corpus:
#   size   the bytes of the text records (records 1..recordCount) of the book
#          txt2pdbdoc makes, of `pdbprep make` (the optimal parse) and of
#          `make --fast`; goals: optimal <= 0.99 x txt2pdbdoc, --fast <= 1.0 x
#   time   whole processes with hyperfine, median of N runs, in ms: txt2pdbdoc
#          against make (goal <= 0.35 x) and make --fast (goal <= 0.05 x);
#          `txt2pdbdoc -d` against `pdbprep text -o` (goal: no slower)
#   memory peak RSS of make and text on the corpus and on the corpus four
#          times over (goal: flat in the size of the book)
# Every book is read back by both decoders and must give back its text.
#
# Build folder: $MORVATCH_BENCH_BUILD (default build/bench). The corpora and
# books live in a scratch folder removed at the end unless --work names one
# (then the corpora are kept and reused by the next run).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
runs=5
work=""
markdown=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --markdown) markdown=1; shift ;;
    -h|--help) sed -n '2,33p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

need() { command -v "$1" >/dev/null 2>&1 || { echo "bench/books.sh needs $1 ($2)" >&2; exit 1; }; }
need cmake "Debian: cmake"
need txt2pdbdoc "Debian: txt2pdbdoc"
need hyperfine "Debian: hyperfine"
need jq "Debian: jq"
need groff "Debian: groff-base"
need iconv "Debian: libc-bin"
need python3 "Debian: python3"
[ -x /usr/bin/time ] || { echo "bench/books.sh needs /usr/bin/time (Debian: time)" >&2; exit 1; }

log() { printf '== %s\n' "$*" >&2; }

build="${MORVATCH_BENCH_BUILD:-$root/build/bench}"
log "building pdbprep in $build"
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target pdbprep >/dev/null
pdbprep="$build/bin/pdbprep"

if [ -n "$work" ]; then
  mkdir -p "$work"
  work="$(cd "$work" && pwd)"
else
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"

# ---------------------------------------------------------------------------
# 1. The corpora
# ---------------------------------------------------------------------------
limit=$((8 * 1000 * 1000))
to_1252() { iconv -f utf-8 -t windows-1252//TRANSLIT -c; }
if [ ! -s licences.txt ]; then
  log "corpus: licences"
  find /usr/share/common-licenses -type f | LC_ALL=C sort | xargs cat | to_1252 > licences.txt
fi
if [ ! -s changelogs.txt ]; then
  log "corpus: changelogs"
  # shellcheck disable=SC2012
  ls /usr/share/doc/*/changelog*.gz | LC_ALL=C sort | while read -r f; do zcat "$f"; done \
    | head -c "$limit" | to_1252 > changelogs.txt || true
fi
if [ ! -s manpages.txt ]; then
  log "corpus: manpages (formatting them takes a while)"
  ( for f in $(ls /usr/share/man/man1/*.gz | LC_ALL=C sort); do
      zcat "$f" | groff -man -Tutf8 -P-cbou -rLL=80n 2>/dev/null || true
      [ "$(stat -c %s manpages.utf8 2>/dev/null || echo 0)" -ge "$limit" ] && break
    done ) > manpages.utf8 || true
  head -c "$limit" manpages.utf8 | to_1252 > manpages.txt
  rm -f manpages.utf8
fi
corpora=(licences changelogs manpages)
for c in "${corpora[@]}"; do
  [ -s "$c.txt" ] || { echo "the $c corpus is empty on this machine" >&2; exit 1; }
done

# The bytes of records 1..recordCount of a book.
text_record_bytes() {
  python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
n = struct.unpack(">H", data[76:78])[0]
offsets = [struct.unpack(">I", data[78 + 8 * i:82 + 8 * i])[0] for i in range(n)] + [len(data)]
count = struct.unpack(">H", data[offsets[0] + 8:offsets[0] + 10])[0]
print(sum(offsets[i + 1] - offsets[i] for i in range(1, count + 1)))
EOF
}

median_of() {  # hyperfine's JSON, command index -> median milliseconds
  jq -r ".results[$2].median * 1000" "$1"
}

peak_kb() {  # peak resident set of a command, in KB
  /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1
}

ratio() { python3 -c "print('%.3f' % ($1 / $2))"; }
verdict() { python3 -c "print('ok' if $1 <= $2 else 'MISSED')"; }

rows=()
fails=0
for c in "${corpora[@]}"; do
  log "corpus $c: $(stat -c %s "$c.txt") bytes"
  rm -f "$c"-*.pdb "$c"-*.out
  txt2pdbdoc "$c" "$c.txt" "$c-txt2pdbdoc.pdb" >/dev/null
  "$pdbprep" make "$c.txt" --input-charset windows-1252 -o "$c-optimal.pdb" >/dev/null 2>&1
  "$pdbprep" make "$c.txt" --input-charset windows-1252 --fast -o "$c-fast.pdb" >/dev/null 2>&1

  # Every book gives back its text, through both decoders.
  for b in optimal fast; do
    "$pdbprep" text --raw "$c-$b.pdb" -o "$c-$b.out"
    cmp -s "$c-$b.out" "$c.txt" || { echo "pdbprep text of $c-$b.pdb differs from the text" >&2; fails=1; }
    txt2pdbdoc -d "$c-$b.pdb" "$c-$b.t2d.out" >/dev/null
    cmp -s "$c-$b.t2d.out" "$c.txt" || { echo "txt2pdbdoc -d of $c-$b.pdb differs from the text" >&2; fails=1; }
  done

  t2_size=$(text_record_bytes "$c-txt2pdbdoc.pdb")
  opt_size=$(text_record_bytes "$c-optimal.pdb")
  fast_size=$(text_record_bytes "$c-fast.pdb")

  hyperfine --runs "$runs" --warmup 1 --export-json make.json -N \
    "txt2pdbdoc $c $c.txt $c-t2-timed.pdb" \
    "$pdbprep make $c.txt --input-charset windows-1252 --force -o $c-opt-timed.pdb" \
    "$pdbprep make $c.txt --input-charset windows-1252 --fast --force -o $c-fast-timed.pdb" \
    >/dev/null 2>&1
  hyperfine --runs "$runs" --warmup 1 --export-json text.json -N \
    "txt2pdbdoc -d $c-txt2pdbdoc.pdb $c-t2d-timed.out" \
    "$pdbprep text $c-txt2pdbdoc.pdb --raw --force -o $c-text-timed.out" \
    >/dev/null 2>&1
  t2_time=$(median_of make.json 0)
  opt_time=$(median_of make.json 1)
  fast_time=$(median_of make.json 2)
  t2d_time=$(median_of text.json 0)
  text_time=$(median_of text.json 1)

  rows+=("$c|$(stat -c %s "$c.txt")|$t2_size|$opt_size|$(ratio "$opt_size" "$t2_size")|$(verdict "$opt_size" "0.99*$t2_size")|$fast_size|$(ratio "$fast_size" "$t2_size")|$(verdict "$fast_size" "$t2_size")|$t2_time|$opt_time|$(ratio "$opt_time" "$t2_time")|$(verdict "$opt_time" "0.35*$t2_time")|$fast_time|$(ratio "$fast_time" "$t2_time")|$(verdict "$fast_time" "0.05*$t2_time")|$t2d_time|$text_time|$(verdict "$text_time" "$t2d_time")")
done

# Memory: the largest corpus, and four times over.
big=changelogs
cat "$big.txt" "$big.txt" "$big.txt" "$big.txt" > big4.txt
"$pdbprep" make big4.txt --input-charset windows-1252 --fast --force -o big4.pdb >/dev/null 2>&1
mem_make1=$(peak_kb "$pdbprep" make "$big.txt" --input-charset windows-1252 --force -o mem1.pdb)
mem_make4=$(peak_kb "$pdbprep" make big4.txt --input-charset windows-1252 --force -o mem4.pdb)
mem_text1=$(peak_kb "$pdbprep" text "$big-optimal.pdb" --raw --force -o mem1.out)
mem_text4=$(peak_kb "$pdbprep" text big4.pdb --raw --force -o mem4.out)

# ---------------------------------------------------------------------------
# 2. The table
# ---------------------------------------------------------------------------
printf '\nsize of the text records, bytes (goal: optimal <= 0.99 x txt2pdbdoc, --fast <= 1.0 x)\n'
printf '%-11s %10s %10s %10s %6s %-6s %10s %6s %-6s\n' corpus text txt2pdbdoc optimal ratio goal fast ratio goal
for r in "${rows[@]}"; do
  IFS='|' read -r c n t2 o orr ov f fr fv _ <<<"$r"
  printf '%-11s %10s %10s %10s %6s %-6s %10s %6s %-6s\n' "$c" "$n" "$t2" "$o" "$orr" "$ov" "$f" "$fr" "$fv"
done
printf '\nwhole process, median ms of %s runs (goal: make <= 0.35 x, --fast <= 0.05 x txt2pdbdoc; text <= txt2pdbdoc -d)\n' "$runs"
printf '%-11s %10s %8s %6s %-6s %8s %6s %-6s %9s %8s %-6s\n' corpus txt2pdbdoc make ratio goal fast ratio goal "t2p -d" text goal
for r in "${rows[@]}"; do
  IFS='|' read -r c _ _ _ _ _ _ _ _ t2t ot otr otv ft ftr ftv dt tt tv <<<"$r"
  printf '%-11s %10.1f %8.1f %6s %-6s %8.1f %6s %-6s %9.1f %8.1f %-6s\n' "$c" "$t2t" "$ot" "$otr" "$otv" "$ft" "$ftr" "$ftv" "$dt" "$tt" "$tv"
done
printf '\npeak memory, KB (goal: flat in the size of the book)\n'
printf '  make  %s: %s   four times over: %s\n' "$big" "$mem_make1" "$mem_make4"
printf '  text  %s: %s   four times over: %s\n' "$big" "$mem_text1" "$mem_text4"
if [ "$markdown" = 1 ]; then
  printf '\n| corpus | text bytes | txt2pdbdoc | make | ratio | make --fast | ratio | txt2pdbdoc ms | make ms | ratio | --fast ms | ratio | txt2pdbdoc -d ms | text ms |\n'
  printf '|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n'
  for r in "${rows[@]}"; do
    IFS='|' read -r c n t2 o orr _ f fr _ t2t ot otr _ ft ftr _ dt tt _ <<<"$r"
    printf '| %s | %s | %s | %s | %s | %s | %s | %.1f | %.1f | %s | %.1f | %s | %.1f | %.1f |\n' \
      "$c" "$n" "$t2" "$o" "$orr" "$f" "$fr" "$t2t" "$ot" "$otr" "$ft" "$ftr" "$dt" "$tt"
  done
fi
exit "$fails"
