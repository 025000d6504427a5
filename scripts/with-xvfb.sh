#!/usr/bin/env bash
# Runs a command on a private Xvfb display.  The server picks a free display
# number itself (-displayfd), so parallel test runs never race for one.
#   with-xvfb.sh [-s "<Xvfb options>"] command [args...]
set -euo pipefail
opts="-screen 0 1280x1024x24"
if [ "${1:-}" = "-s" ]; then opts=$2; shift 2; fi
fifo=$(mktemp -u)
mkfifo "$fifo"
# shellcheck disable=SC2086
Xvfb -displayfd 3 -nolisten tcp $opts 3>"$fifo" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$fifo"' EXIT
display=""
if ! read -r -t 30 display <"$fifo" || [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$display"
"$@"
