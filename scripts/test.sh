#!/usr/bin/env bash
# Builds and runs every test twice: a normal build and an AddressSanitizer +
# UndefinedBehaviorSanitizer build, then fuzzes every reader of outside input
# for 10 seconds each.  Any failure, sanitizer report or fuzzer find fails the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
jobs=$(nproc)
bash "$top/scripts/build.sh" build normal
(cd "$top/build" && ctest --output-on-failure -j "$jobs" --timeout 600)
bash "$top/scripts/build.sh" build-san sanitize
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:exitcode=86
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=87
(cd "$top/build-san" && ctest --output-on-failure -j "$jobs" --timeout 900)
# Every reader of outside input under libFuzzer for a short while (clang build in build-fuzz/).
bash "$top/scripts/fuzz.sh" 10
echo "all tests passed (normal and sanitizer builds, fuzzing)"
