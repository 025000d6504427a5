#!/usr/bin/env bash
# Builds the fuzz programs (clang, libFuzzer, ASan+UBSan) in the sanitizer build
# build-san/ (scripts/build.sh sanitize: the tests' objects serve them too) and
# runs each on its corpus for SECONDS (default 30).  A crash, leak, sanitizer
# report or an input that takes over 10 s (65 s for the frames the library
# bounds in its decoder program, below) fails the run; the input is kept
# under build-fuzz/crashes/<reader>/, beside the working corpora and the logs.
# Usage: fuzz.sh [SECONDS] [READER...]
# FUZZ_JOBS sets how many programs run at once (default: the processor count:
# each program keeps one busy); FUZZ_BUDGET, the run's seconds in all (below).
# FUZZ_BUILT=1 skips the build, for a caller that has just built build-san
# whole (scripts/test.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
[ $# -gt 0 ] && shift
bin=$top/build-san/fuzz
out=$top/build-fuzz
jobs=${FUZZ_JOBS:-$(nproc)}

[ "${FUZZ_BUILT:-}" = 1 ] || bash "$top/scripts/build.sh" build-san sanitize fuzz_all
mkdir -p "$out"

if [ $# -gt 0 ]; then readers=("$@"); else mapfile -t readers < <(sed '/^\s*$/d' "$bin/fuzzers.txt"); fi
# FUZZ_BUDGET gives the whole run about that many seconds instead: each
# program gets its share with one program a processor, at least 2 s and at
# most 10 (SECONDS is then ignored).
if [ -n "${FUZZ_BUDGET:-}" ]; then
  seconds=$((FUZZ_BUDGET * jobs / (${#readers[@]} > 0 ? ${#readers[@]} : 1)))
  seconds=$((seconds < 2 ? 2 : seconds > 10 ? 10 : seconds))
fi

# libFuzzer stops only once a whole second has passed its -max_total_time
# (it counts whole seconds since its start and waits for one more): one
# second less keeps each program to its SECONDS, and the run to its budget.
limit=$((seconds > 1 ? seconds - 1 : 1))

# Scratch files live in memory where there is room: the settings writer syncs
# each file to disk, which would make every execution wait for the disk.
scratch=$out/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm/corvane-fuzz-$$
trap 'rm -rf "/dev/shm/corvane-fuzz-$$"' EXIT

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# One program: new inputs go to a working corpus in the build folder, so the
# seeds in the tree stay as committed.
run_one() {
  local reader=$1
  local seeds=$top/tests/fuzz/corpus/$reader work=$out/corpus/$reader crashes=$out/crashes/$reader
  local tmp=$scratch/$reader log=$out/logs/$reader.log
  rm -rf "$tmp"
  mkdir -p "$work" "$crashes" "$tmp" "$out/logs"
  local args=("$work")
  [ -d "$seeds" ] && args+=("$seeds")
  # Frames the library sends to its decoder program are bounded there by a
  # minute, not by the 10 s that holds everywhere else: OpenJPEG takes tens of
  # seconds on some damaged HTJ2K code-blocks, which the program refuses once
  # its bound has passed.  Only a decode past the library's own bound is a
  # fault.
  local unit_timeout=10
  case $reader in frame_htj2k | frame_jpeg2000) unit_timeout=65 ;; esac
  args+=(-max_total_time="$limit" -timeout="$unit_timeout" -rss_limit_mb=2560 -max_len=65536 -close_fd_mask=3
         -print_final_stats=1 -artifact_prefix="$crashes/")
  [ -f "$top/tests/fuzz/dict/$reader.dict" ] && args+=(-dict="$top/tests/fuzz/dict/$reader.dict")
  TMPDIR=$tmp "$bin/fuzz_$reader" "${args[@]}" >"$log" 2>&1 || return 1
  # A program removes its scratch files when it ends; what stays would pile
  # up run after run.
  local left
  left=$(find "$tmp" -mindepth 1 -maxdepth 1 -printf '%f ')
  if [ -n "$left" ]; then
    printf 'fuzz_%s left files in its temporary folder: %s\n' "$reader" "$left" >>"$log"
    return 1
  fi
}

# Runs up to $jobs programs at once and collects each one's result.
declare -A status
running=0
for reader in "${readers[@]}"; do
  if [ ! -x "$bin/fuzz_$reader" ]; then
    echo "fuzz: no program fuzz_$reader" >&2
    exit 2
  fi
  run_one "$reader" &
  status[$!]=$reader
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
failed=()
for pid in "${!status[@]}"; do
  wait "$pid" || failed+=("${status[$pid]}")
done

printf '%-20s %12s %10s %8s %8s\n' reader executions exec/s cov features
for reader in "${readers[@]}"; do
  log=$out/logs/$reader.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -aE '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  printf '%-20s %12s %10s %8s %8s\n' "$reader" "${runs:--}" "${rate:--}" "${cov:--}" "${ft:--}"
done

if [ ${#failed[@]} -gt 0 ]; then
  for reader in "${failed[@]}"; do
    echo "fuzz: fuzz_$reader FAILED (log: build-fuzz/logs/$reader.log)" >&2
    grep -aE 'ERROR|SUMMARY|fuzz check failed|Test unit written|left files' "$out/logs/$reader.log" | head -8 >&2 || true
    echo "  to see the whole report: build-san/fuzz/fuzz_$reader build-fuzz/crashes/$reader/<input>" >&2
  done
  exit 1
fi
echo "fuzz: ${#readers[@]} programs ran ${seconds}s each without a fault"
