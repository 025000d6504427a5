#!/usr/bin/env bash
# The main job: builds everything, sends the bundled synthetic gated stress
# and rest study as DICOM through a DICOM node (the bundled dcmqrscp, or the
# user's own with --node HOST PORT CALLED-AE CALLING-AE) and the study library,
# and walks the toolbox road on the pixels read back; results go to the output
# folder (default out/).  Usage:
#   scripts/run.sh [--node HOST PORT CALLED-AE CALLING-AE] [--receive-port N] [output-folder]
# The report viewer opens on the user's display when there is one (and stays
# open); otherwise the whole run goes under xvfb-run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh" build normal
args=() out=$top/out
while [ $# -gt 0 ]; do
  case $1 in
    --node) args+=("$1" "${2:-}" "${3:-}" "${4:-}" "${5:-}"); shift $(( $# < 5 ? $# : 5 ));;
    --receive-port) args+=("$1" "${2:-}"); shift $(( $# < 2 ? $# : 2 ));;
    *) out=$1; shift;;
  esac
done
mkdir -p "$out"
args+=("$out")
demo="$top/build/tests/demo/corvane_demo"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  CORVANE_KEEP_VIEWER=1 "$demo" "${args[@]}"
else
  xvfb-run -a -s "-screen 0 1280x1024x24" "$demo" "${args[@]}"
fi
