#!/usr/bin/env bash
# Checks the study library's floors (scripts/check_floors.py), then builds and
# runs every test twice: a normal build (gcc) and an AddressSanitizer +
# UndefinedBehaviorSanitizer build (clang, build-san/, which also builds the
# fuzz programs), checks that every source file compiles on its own
# (scripts/check_includes.py), then fuzzes every reader of outside input for a
# few seconds each.  Any failure, sanitizer report or fuzzer find fails the
# run, and so does a file a test left in its temporary folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
jobs=$(nproc)
# Most tests spend their time waiting on peers, servers and displays, not on
# the processor: twice as many at once as there are processors halves the
# test steps' time for the same processor time.
test_jobs=$((2 * jobs))
# How long each step took, for keeping CI within its time.
step_start=$SECONDS
step_done() {
  echo "test.sh: $1 took $((SECONDS - step_start)) s"
  step_start=$SECONDS
}
# The study library's floors first: an include that reaches a higher floor
# fails the run before anything is built.
python3 "$top/scripts/check_floors.py" "$top/studylib"
step_done "floor check"
bash "$top/scripts/build.sh" build normal
step_done "normal build"
# A build folder that has never run its tests starts from the committed
# running times (scripts/test-costs/, refreshed by record_test_costs.sh), so
# that CTest starts the longest tests first instead of in the order they are
# declared: a long test started last would leave the other processors idle
# while it ends.  Later runs keep the times CTest measures itself.
seed_test_costs() {
  local data=$top/$1/Testing/Temporary/CTestCostData.txt
  [ -f "$data" ] && return 0
  mkdir -p "$(dirname "$data")"
  cp "$top/scripts/test-costs/$2.txt" "$data"
}
seed_test_costs build normal
seed_test_costs build-san sanitizer
# Each test step has a temporary folder of its own and fails, naming them,
# when a test left files there.
private_tmp=$top/scripts/run_in_private_tmp.sh
# The test steps' temporary folders live in memory (/dev/shm) where it has
# room: every durable write syncs its file and folder, which on a disk cost the
# file-heavy tests a sixth to a third of their processor time, in the kernel,
# for nothing the tests look at (they check the order of writes through their
# own seams, and mount the file systems they need themselves).  Benchmarks
# that compare times stay on the disk, as their programs would run.
test_tmp=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ] &&
   [ "$(df --output=avail -B1G /dev/shm 2>/dev/null | tail -1 | tr -d ' ')" -ge 8 ] 2>/dev/null; then
  test_tmp=/dev/shm
fi
# The sanitizer build runs beside the normal tests, at the lowest priority:
# the tests spend most of their time waiting, the build takes the processor
# time they leave and gives it back whenever a test wants it.  Tests that
# must run alone (RUN_SERIAL, labelled "alone": they compare times with
# another program's) run once the build is done, as before with nothing
# beside them.  The build's output follows the tests'.
san_log=$(mktemp "${TMPDIR:-/tmp}/corvane-sanitizer-build.XXXXXX")
setsid nice -n 19 bash "$top/scripts/build.sh" build-san sanitize >"$san_log" 2>&1 &
san_build=$!
# A run that fails first stops the build and the include check below (each
# its whole process group).
includes_check=
includes_log=
stop_background() {
  [ -z "$san_build" ] || kill -- -"$san_build" 2>/dev/null || true
  [ -z "$includes_check" ] || kill -- -"$includes_check" 2>/dev/null || true
  rm -f "$san_log" $includes_log
}
trap stop_background EXIT
# Waits for the job started beside a step whose process group the variable
# named first holds (cleared, so that the trap leaves it be), prints its
# output and, should it have failed, ends the run with its status and reason.
wait_beside() {
  local -n job=$1
  local result=0
  wait "$job" || result=$?
  job=
  cat "$2"
  [ "$result" -eq 0 ] || { echo "test.sh: $3" >&2; exit "$result"; }
}
(cd "$top/build" && TMPDIR=$test_tmp bash "$private_tmp" normal-tests ctest --output-on-failure -j "$test_jobs" --timeout 600 -LE '^alone$')
step_done "normal tests (beside the sanitizer build)"
wait_beside san_build "$san_log" "the sanitizer build failed"
step_done "sanitizer build (what the tests left of it)"
(cd "$top/build" && bash "$private_tmp" normal-tests-alone ctest --output-on-failure --timeout 600 -L '^alone$')
step_done "normal tests that run alone"
# Every source file compiles on its own (scripts/check_includes.py): the
# builds compile files in batches, where a file that uses one of our headers
# without including it still compiles because a file before it in its batch
# includes that header.  The check runs beside the sanitizer tests, at the
# lowest priority: they leave about a quarter of the processors' time idle
# while they wait on peers and displays.  On 2 processors it took 150 to
# 165 s on its own and added 105 to 130 s here (on 8, 50 s and 20 s); first,
# or beside the builds, which leave no processor time idle, it would add all
# of its time.
includes_log=$(mktemp "${TMPDIR:-/tmp}/corvane-include-check.XXXXXX")
# The files the sanitizer build, just passed, compiled on their own (a batch
# of one) with the same arguments are not compiled again.
setsid nice -n 19 python3 "$top/scripts/check_includes.py" --built "$top/build-san" >"$includes_log" 2>&1 &
includes_check=$!
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:exitcode=86
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=87
# Tests without a time-out of their own get three times the normal build's,
# as corvane_test_timeout gives the others.
(cd "$top/build-san" && TMPDIR=$test_tmp bash "$private_tmp" sanitizer-tests ctest --output-on-failure -j "$test_jobs" --timeout 1800)
step_done "sanitizer tests"
unset ASAN_OPTIONS UBSAN_OPTIONS
wait_beside includes_check "$includes_log" "a source file does not compile on its own"
step_done "include check (what the sanitizer tests left of it)"
# Every reader of outside input under libFuzzer for a short while: every seed
# replayed, then new inputs for as long as a budget of about 90 s for the whole
# step allows with one program a processor (3 s each on 2 processors, 10 s at
# most), which keeps the command within 30 minutes on 2 processors; longer runs
# are scripts/fuzz.sh's own (30 s by default).  The programs are already built
# in build-san/: configuring it again would only cost time.
FUZZ_BUILT=1 FUZZ_BUDGET=90 bash "$private_tmp" fuzzing bash "$top/scripts/fuzz.sh"
step_done "fuzzing"
echo "all tests passed (normal and sanitizer builds, fuzzing)"
