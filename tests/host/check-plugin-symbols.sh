#!/usr/bin/env bash
# Checks that the built plug-in carries none of the command line's code.
#   check-plugin-symbols.sh NM PLUGIN PROGRAM-ONLY-LIBRARY...
# PLUGIN is MorvatchWordPlugin.dll or libMorvatchWordPlugin.so as the build
# tree holds it (only packaged copies are stripped), NM an nm that reads it
# and the libraries. The program-only libraries (the program seam, the
# toolkit) hold what only pdbprep calls: every function and object they
# define is forbidden in the plug-in, by its qualified name, so code moved
# there, or added there, is caught without a list kept by hand. Every symbol
# of the plug-in, local ones included, is looked at with its name demangled.
set -euo pipefail
tool="$1" plugin="$2"
shift 2

status=0
fail() { echo "FAILED: $*" >&2; status=1; }

# "ADDRESS TYPE NAME" (the address missing for undefined ones): the type
# and the demangled name.
symbols_of() { "$tool" --demangle "$@" | awk 'NF >= 3 { t = $2; $1 = ""; $2 = ""; sub(/^ +/, ""); print t "\t" $0 }'; }

# A symbol's qualified name: its signature's parameters and anything
# after them dropped.
qualified() { sed -e 's/^[^\t]*\t//' -e 's/(.*$//'; }

plugin_names="$(symbols_of "$plugin" | qualified | sort -u)"

# The plug-in's own code must be there to be seen: a stripped file would
# pass any test of what it does not hold.
for own in RecoverFromJournals ExamineJournal PrepFileForSending; do
    grep -qE "(^|::| )$own\$" <<<"$plugin_names" ||
        fail "$own is not among the symbols of $plugin (stripped?), so nothing can be checked"
done

# What the program-only libraries define: functions and objects of their
# own (upper-case types but weak ones: what a header's inline code or a
# template leaves in every user is no one's alone), the standard library's
# aside.
forbidden="$(for library in "$@"; do symbols_of --defined-only "$library"; done |
    awk -F '\t' '$1 ~ /^[A-Z]$/ && $1 !~ /^[UVWI]$/' | qualified |
    grep -vE '^(std::|__gnu_cxx::|__cxxabiv1::|typeinfo|vtable|VTT|guard variable|DW\.ref)' |
    sort -u)"
[ -n "$forbidden" ] || fail "the program-only libraries define nothing: $*"

found="$(comm -12 <(printf '%s\n' "$plugin_names") <(printf '%s\n' "$forbidden"))"
[ -z "$found" ] ||
    fail "$(wc -l <<<"$found") names of the program-only libraries are in $plugin:" \
        "$(head -n5 <<<"$found" | tr '\n' ';')"
# The program seam's namespace, whatever its library defines now.
found="$(grep -E '(^|[^A-Za-z0-9_])prog::' <<<"$plugin_names" || true)"
[ -z "$found" ] || fail "the program seam is in $plugin: $(head -n3 <<<"$found" | tr '\n' ' ')"
[ $status -ne 0 ] ||
    echo "$(wc -l <<<"$forbidden") names of the program-only libraries checked: none in $plugin"
exit $status
