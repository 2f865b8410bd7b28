#!/usr/bin/env bash
# Checks that the built plug-in carries none of the command line's code.
#   check-plugin-symbols.sh NM FILE
# FILE is MorvatchWordPlugin.dll or libMorvatchWordPlugin.so, NM an nm that
# reads it. Every symbol of the file, local ones included, is looked at with
# its name demangled: none may belong to the program seam (platform/
# program.h, namespace prog) or be one of its calls, and none may be one of
# the words `pdbprep show` uses for a found journal.
set -euo pipefail
tool="$1" file="$2"

# The program seam's calls, by name: whatever namespace they were put in,
# they belong to pdbprep.
program_calls="ListFolder ExpandWildcards GetArgumentsUtf8 DeferInterrupts InterruptRequested
IsTerminal PathToUtf8 IgnoreFileSizeSignal LoadModuleFile ModuleFileReadable FindSymbol
UnloadModule KeepCurrentFolderOutOfModuleSearch SyncHostModule SystemModuleFolder"

# The words for a found journal, which only `pdbprep show` says
# (tools/inspect/JournalWords.h).
journal_words="JournalFindingText JournalFindingName JournalNextSendText"

status=0
fail() { echo "FAILED: $*" >&2; status=1; }

symbols="$("$tool" --demangle "$file" | awk 'NF >= 2 { $1 = ""; if (NF >= 3) $2 = ""; print }' |
    sed 's/^ *//')"
[ -n "$symbols" ] || fail "no symbols in $file (stripped?)"

# An identifier as a whole name, alone or after a namespace or class, or as
# a backend's NameImpl.
whole() { grep -E "(^|[^A-Za-z0-9_])$1(Impl)?([^A-Za-z0-9_]|$)" <<<"$symbols" || true; }

found="$(grep -E '(^|[^A-Za-z0-9_])prog::' <<<"$symbols" || true)"
[ -z "$found" ] || fail "the program seam is in $file: $(head -n3 <<<"$found" | tr '\n' ' ')"
for name in $program_calls $journal_words; do
    found="$(whole "$name")"
    [ -z "$found" ] || fail "$name is in $file: $(head -n3 <<<"$found" | tr '\n' ' ')"
done
[ $status -ne 0 ] || echo "none of the program's calls or the journal's words in $file"
exit $status
