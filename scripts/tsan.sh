#!/usr/bin/env bash
# The race check, on request (the test command does not run it: a third
# build would cost it too much time).  Builds the named tests with
# ThreadSanitizer (clang, build-tsan/, scripts/build.sh tsan) and runs them as
# their CTest entries do, on Qt's offscreen platform.  A race report fails the
# test; the reports are printed with the test's output.
# Usage: tsan.sh [TEST...]   (CTest entries; default: studylib_dialogs_test, whose Error
# dialog is built on a worker and shown on the UI thread)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
tests=("$@")
[ ${#tests[@]} -gt 0 ] || tests=(studylib_dialogs_test)

bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh" build-tsan tsan "${tests[@]}"

# Qt and the system's libraries are not instrumented: the checker cannot see
# their locks, and reports that lie wholly inside them are suppressed
# (platform/ui/tsan-qt.supp); a report with our code on both sides is not.
export TSAN_OPTIONS="halt_on_error=0:exitcode=66:second_deadlock_stack=1:suppressions=$top/platform/ui/tsan-qt.supp"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
pattern=$(printf '%s|' "${tests[@]}")
cd "$top/build-tsan"
bash "$top/scripts/run_in_private_tmp.sh" tsan-tests ctest --output-on-failure --timeout 1800 -R "^(${pattern%|})(/.*)?\$"
