#!/usr/bin/env bash
# Runs a command on a private Xvfb display.  The server picks a free display
# number itself (-displayfd); two servers starting at the same moment can still
# collide on a number, so a failed start is retried a few times.
#   with-xvfb.sh [-s "<Xvfb options>"] command [args...]
set -euo pipefail
opts="-screen 0 1280x1024x24"
if [ "${1:-}" = "-s" ]; then opts=$2; shift 2; fi
server=""
fifo=$(mktemp -u)
cleanup() {
  [ -n "$server" ] && { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; }
  rm -f "$fifo"
}
trap cleanup EXIT
display=""
for attempt in 1 2 3 4 5; do
  rm -f "$fifo"
  mkfifo "$fifo"
  # shellcheck disable=SC2086
  Xvfb -displayfd 3 -nolisten tcp $opts 3>"$fifo" >/dev/null 2>&1 &
  server=$!
  if read -r -t 30 display <"$fifo" && [ -n "$display" ]; then break; fi
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=""
  display=""
  sleep "0.$((RANDOM % 9 + 1))"
done
if [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$display"
"$@"
