#!/usr/bin/env bash
# The main job: builds the toolbox and runs it on the bundled synthetic study.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh" build normal
out=${1:-$top/out}
mkdir -p "$out"
"$top/build/tests/demo/corvane_demo" "$out"
