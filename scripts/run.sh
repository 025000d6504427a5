#!/usr/bin/env bash
# The main job: builds the toolbox and walks the toolbox road on the bundled
# synthetic gated stress and rest study; results go to the output folder
# (default out/).  The report viewer opens on the user's display when there is
# one (and stays open); otherwise the whole run goes under xvfb-run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh" build normal
out=${1:-$top/out}
mkdir -p "$out"
demo="$top/build/tests/demo/corvane_demo"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  CORVANE_KEEP_VIEWER=1 "$demo" "$out"
else
  xvfb-run -a -s "-screen 0 1280x1024x24" "$demo" "$out"
fi
