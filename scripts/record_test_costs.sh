#!/usr/bin/env bash
# Keeps the tests' running times of the last test run (build/ and build-san/)
# as the committed times the test command starts a new build folder with
# (scripts/test-costs/): CTest then starts the longest tests first.  Run it
# after scripts/test.sh when tests were added or their times changed much.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
for pair in "build normal" "build-san sanitizer"; do
  set -- $pair
  data=$top/$1/Testing/Temporary/CTestCostData.txt
  if [ ! -f "$data" ]; then
    echo "record_test_costs: $1 has run no tests" >&2
    exit 1
  fi
  cp "$data" "$top/scripts/test-costs/$2.txt"
done
