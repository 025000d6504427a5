#!/usr/bin/env bash
# Configures and builds one build folder.  Usage: build.sh <folder> [normal|sanitize]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
kind=${2:-normal}
san=OFF
# Line tables are enough for stack traces and cost far less to build than full
# debug information; the instrumented build compiles at -O1, over twice as fast
# as -O2 with sanitizers and still quick to run.
opt="-O2 -g1 -DNDEBUG"
if [ "$kind" = sanitize ]; then
  san=ON
  opt="-O1 -g1 -DNDEBUG"
fi
cmake -S "$top" -B "$top/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=$san \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$opt" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$opt" >/dev/null
cmake --build "$top/$dir" -- -k 0
