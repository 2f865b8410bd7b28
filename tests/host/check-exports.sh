#!/usr/bin/env bash
# Checks what the built plug-in shows a loader.
#   check-exports.sh pe  OBJDUMP MorvatchWordPlugin.dll
#     exactly the five exports with ordinals 1..5 in alphabetical order, and
#     imports from KERNEL32.dll, msvcrt.dll and SYNC20.dll only
#   check-exports.sh elf NM libMorvatchWordPlugin.so
#     exactly the five functions in the dynamic symbol table (the linker's
#     own markers such as _init and _end aside)
set -euo pipefail
mode="$1" tool="$2" file="$3"
expected_exports="DesktopFileInfo DesktopFileToPalmPDB PalmFormatInfo PrepFileForSending PrepFileForSendingEx"
status=0
fail() { echo "FAILED: $*" >&2; status=1; }

case "$mode" in
pe)
    dump="$("$tool" -p "$file")"
    base="$(sed -n 's/.*Ordinal Base \([0-9]\+\).*/\1/p' <<<"$dump" | head -n1)"
    [ -n "$base" ] || fail "no export table in $file"
    # "[Ordinal/Name Pointer] Table" lists "[index] name"; ordinal = base + index.
    exports="$(awk -v base="${base:-0}" '
        /\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
        inside && /^[[:space:]]*$/ { inside = 0 }
        inside && match($0, /\[ *[0-9]+\] /) {
            index_text = substr($0, RSTART + 1, RLENGTH - 3); gsub(/ /, "", index_text)
            name = substr($0, RSTART + RLENGTH); gsub(/[[:space:]]/, "", name)
            print (index_text + base) ":" name
        }' <<<"$dump" | tr '\n' ' ' | sed 's/ $//')"
    want="" n=1
    for name in $expected_exports; do want="$want${want:+ }$n:$name"; n=$((n + 1)); done
    [ "$exports" = "$want" ] || fail "exports are [$exports], expected [$want]"
    imports="$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | tr '[:upper:]' '[:lower:]' | sort | tr '\n' ' ' | sed 's/ $//')"
    [ "$imports" = "kernel32.dll msvcrt.dll sync20.dll" ] || fail "imports are [$imports]"
    echo "exports: $exports"
    echo "imports: $imports"
    ;;
elf)
    symbols="$("$tool" -D --defined-only "$file" | awk '{ print $NF }' |
        grep -v -x -E '_init|_fini|_edata|_end|__bss_start|_DYNAMIC|_GLOBAL_OFFSET_TABLE_' |
        sort | tr '\n' ' ' | sed 's/ $//')"
    [ "$symbols" = "$expected_exports" ] || fail "dynamic symbols are [$symbols]"
    echo "dynamic symbols: $symbols"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
exit $status
