#!/usr/bin/env bash
# The race check, on request (the test command does not run it: a third
# build would cost it too much time).  Builds the named tests with
# ThreadSanitizer (clang, build-tsan/, scripts/build.sh tsan) and runs them as
# their CTest entries do, on Qt's offscreen platform, as many at once as there
# are processors.  A race report fails the test; the reports are printed with
# the test's output.
# Usage: tsan.sh [TEST...]   (CTest entries; default: every entry, and so every
# test that starts a thread of its own or through the code it tests, but the
# benchmarks labelled "alone", whose comparisons of times the instrumentation
# distorts, and the three entries below)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
tests=("$@")

bash "$top/scripts/setup.sh"
# An entry's target is its name without a part (program/part).
targets=()
for t in ${tests[@]+"${tests[@]}"}; do targets+=("${t%%/*}"); done
bash "$top/scripts/build.sh" build-tsan tsan ${targets[@]+"${targets[@]}"}

# Qt and the system's libraries are not instrumented: the checker cannot see
# their locks, and reports that lie wholly inside them are suppressed
# (platform/ui/tsan-qt.supp); a report with our code on both sides is not.
export TSAN_OPTIONS="halt_on_error=0:exitcode=66:second_deadlock_stack=1:suppressions=$top/platform/ui/tsan-qt.supp"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# Nor, by default, the two hosts that open and close modules bringing Qt in
# (the checker ends a program once a library its Qt suppression matched is
# unloaded, "… is unloaded", before any test could fail or pass), nor the
# cipher's run, which compares its throughput with OpenSSL's.
select=(-LE '^alone$' -E '^(module_exports_test|vorncreateavi_test|studylib_file_cipher_bench_runs)$')
if [ ${#tests[@]} -gt 0 ]; then
  pattern=$(printf '%s|' "${tests[@]}")
  select=(-R "^(${pattern%|})(/.*)?\$")
fi
cd "$top/build-tsan"
bash "$top/scripts/run_in_private_tmp.sh" tsan-tests ctest --output-on-failure -j "$(nproc)" --timeout 1800 "${select[@]}"
