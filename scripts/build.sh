#!/usr/bin/env bash
# Configures and builds one build folder.  Usage: build.sh <folder> [normal|sanitize]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
kind=${2:-normal}
san=OFF
[ "$kind" = sanitize ] && san=ON
cmake -S "$top" -B "$top/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=$san >/dev/null
cmake --build "$top/$dir" -- -k 0
