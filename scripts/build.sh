#!/usr/bin/env bash
# Configures and builds one build folder.  Usage: build.sh <folder> [normal|sanitize|tsan] [TARGET...]
# normal: the default compiler (gcc) at -O2.  sanitize: clang with AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's coverage (CORVANE_SANITIZE and
# CORVANE_FUZZ), so the same objects serve the tests and the fuzz programs
# (scripts/fuzz.sh) instead of a third build.  tsan: clang with ThreadSanitizer
# (CORVANE_TSAN), for scripts/tsan.sh.  Without TARGETs it builds all.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
kind=${2:-normal}
shift $(( $# < 2 ? $# : 2 ))
# Line tables are enough for stack traces and cost far less to build than full
# debug information; the instrumented build compiles at -O1, over twice as fast
# as -O2 with sanitizers and still quick to run.
opts=(-DCORVANE_SANITIZE=OFF -DCORVANE_FUZZ=OFF -DCORVANE_TSAN=OFF)
opt="-O2 -g1 -DNDEBUG"
cc=${CC:-cc}
cxx=${CXX:-c++}
if [ "$kind" = sanitize ]; then
  opts=(-DCORVANE_SANITIZE=ON -DCORVANE_FUZZ=ON -DCORVANE_TSAN=OFF)
  opt="-O1 -gline-tables-only -DNDEBUG"
  cc=clang
  cxx=clang++
elif [ "$kind" = tsan ]; then
  opts=(-DCORVANE_SANITIZE=OFF -DCORVANE_FUZZ=OFF -DCORVANE_TSAN=ON)
  opt="-O1 -gline-tables-only -DNDEBUG"
  cc=clang
  cxx=clang++
fi
# A folder configured before with another compiler starts afresh: CMake keeps
# the first compiler it found.
cache=$top/$dir/CMakeCache.txt
if [ -f "$cache" ]; then
  was=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")
  if [ "$(readlink -f "$(command -v "$cxx")")" != "$(readlink -f "$(command -v "$was" || echo "$was")")" ]; then
    rm -rf "$cache" "$top/$dir/CMakeFiles"
  fi
fi
CC=$cc CXX=$cxx cmake -S "$top" -B "$top/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${opts[@]}" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$opt" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$opt" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$top/$dir" "${targets[@]}" -- -k 0
