#!/usr/bin/env bash
# The tree keeps one format: every tracked C++ source is as .clang-format
# writes it. Generated files say so in their first lines and are left out.
set -uo pipefail
top="${1:?usage: check-format.sh SOURCE_DIR}"
cd "$top" || exit 2
if ! command -v clang-format >/dev/null 2>&1; then
  echo "clang-format is not installed (scripts/install-deps.sh test installs it)" >&2
  exit 1
fi
# Outside a git checkout (a source tarball) the check has nothing to go by.
if ! files=$(git ls-files '*.cpp' '*.h' 2>/dev/null); then
  echo "not a git checkout: nothing to check"
  exit 0
fi
checked=()
for f in $files; do
  [ -f "$f" ] || continue
  if head -n 5 "$f" | grep -qiE 'generated|written by .*\.py'; then continue; fi
  checked+=("$f")
done
out=$(printf '%s\n' "${checked[@]}" | xargs clang-format --dry-run 2>&1)
n=$(grep -c 'warning:' <<<"$out")
if [ "$n" -gt 0 ]; then
  grep 'warning:' <<<"$out" | cut -d: -f1 | sort | uniq -c
  echo "$n places differ from .clang-format (run clang-format -i on the files above)"
  exit 1
fi
echo "${#checked[@]} files in the tree's format"
