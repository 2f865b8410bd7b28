#!/usr/bin/env bash
# The rooms of tools/ and what each may include. The commands' rooms (cli/:
# send, show, info, recover; book/: make, text) include neither each other
# nor, through a third, anything that does; what they share is in run/ and
# text/, and the database inspector in inspect/. main/ alone sees every
# command. A new room, or a new include between rooms, goes in this table.
set -uo pipefail
top="${1:?usage: check-rooms.sh SOURCE_DIR}"
cd "$top/tools" || exit 2

declare -A allowed=(
  [main]="cli book run text"
  [cli]="inspect run text"
  [book]="run text"
  [inspect]="run text"
  [run]="text"
  [text]=""
)
commands="cli book"

failed=0
declare -A reaches=()
for dir in */; do
  room=${dir%/}
  if [ -z "${allowed[$room]+set}" ]; then
    echo "tools/$room/ is a room this table does not know: add it with what it may include"
    failed=1
    continue
  fi
  used=$(grep -rhoE '#include "tools/[a-z]+/' "$room" | sed -E 's|.*"tools/([a-z]+)/|\1|' |
         sort -u | grep -vx "$room")
  reaches[$room]="$used"
  for other in $used; do
    if ! grep -qw -- "$other" <<<"${allowed[$room]}"; then
      echo "tools/$room/ includes tools/$other/:" \
        "$(grep -rlE "#include \"tools/$other/" "$room" | tr '\n' ' ')"
      failed=1
    fi
  done
done

# What each command room reaches, directly or through others.
for room in $commands; do
  seen=" "
  todo="${reaches[$room]:-}"
  while [ -n "$todo" ]; do
    set -- $todo
    next=$1
    shift
    todo="$*"
    case "$seen" in *" $next "*) continue ;; esac
    seen="$seen$next "
    todo="$todo ${reaches[$next]:-}"
  done
  for other in $commands; do
    [ "$other" = "$room" ] && continue
    case "$seen" in
      *" $other "*)
        echo "tools/$room/ reaches tools/$other/ (through:$seen)"
        failed=1
        ;;
    esac
  done
done

[ "$failed" -eq 0 ] && echo "the rooms of tools/ include only what their table allows"
exit "$failed"
