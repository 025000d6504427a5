#!/usr/bin/env bash
# The long form of the check that a host's exit during a C-MOVE ends with the
# host's status and nothing partial: the spread test of
# studylib_locations_exit_during_work_test with POINTS exit points over the
# move on all the host's CPUs and as many on one (75 each: 150 runs, about a
# minute in the normal build), where the test command runs a few.
# Usage: exit_during_move.sh [BUILD-FOLDER] [POINTS]   (default: build 75)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
points=${2:-75}
kind=normal
[ "$dir" = build-san ] && kind=sanitize
bash "$top/scripts/build.sh" "$dir" "$kind" studylib_locations_tests
EXIT_DURING_MOVE_POINTS=$points "$top/$dir/studylib/locations/tests/studylib_locations_tests" \
  --gtest_filter='ExitDuringWorkTest.AnExitAtPointsSpreadOverAMove*'
