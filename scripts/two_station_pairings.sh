#!/usr/bin/env bash
# Runs every sequence of stations on one share with the stations on every
# pairing of share clients, one Samba server each time, and the three
# stations on three clients in each order.
# - A pairing ("gvfs+kio-fuse": A's client then B's; both through smbnetfs,
#   "smbnetfs+smbnetfs", and each ordered pair of two different clients of
#   smbnetfs, gvfs and kio-fuse) runs every two-workstation sequence
#   (studylib_core_study_two_stations_test: a copy held at each step, a
#   move killed at five points, two copies at once, scans while a copy
#   runs, a copy lasting past the lease, a scan's saver yielding, a move
#   meeting a file the other reads, first scans at once, 20 runs; and
#   TwoStationsSharedWork of the interface tests: moves watched, first
#   scans of one folder, settings saved at once) twice, each station in
#   turn the first to scan (QTX_TEST_FIRST_SCANNER=A, then B).
# - A trio ("gvfs+kio-fuse+smbnetfs": the first to scan and copier, the
#   mover, the third) runs every three-station sequence
#   (studylib_core_study_three_stations_test), 5 rounds each; the three
#   orders by default give each client each role.
# Too long for the default run (minutes each); run by hand as root after a
# build, and copy the summary into docs/durability.md.
# Usage: scripts/two_station_pairings.sh [BUILD_DIR] [PAIRING|TRIO...]
# STATION_JOBS=N runs N of them at once (default 1; each is a server and
# two or three clients, mostly waiting).  Each run's output goes to
# BUILD_DIR/two_station_pairings/<name>.log; the summary to stdout.
set -uo pipefail
build=${1:-build}
shift || true
core=$build/studylib/core/tests/studylib_core_study_two_stations_test
trio=$build/studylib/core/tests/studylib_core_study_three_stations_test
shared=$build/studylib/interface/tests/studylib_interface_tests
for program in "$core" "$trio" "$shared"; do
    if [[ ! -x $program ]]; then
        echo "no $program: build studylib_core_study_two_stations_test," \
             "studylib_core_study_three_stations_test and studylib_interface_tests first" >&2
        exit 2
    fi
done
names=("$@")
if [[ ${#names[@]} -eq 0 ]]; then
    names=(smbnetfs+smbnetfs smbnetfs+gvfs gvfs+smbnetfs gvfs+kio-fuse kio-fuse+gvfs kio-fuse+smbnetfs
           smbnetfs+kio-fuse gvfs+kio-fuse+smbnetfs kio-fuse+smbnetfs+gvfs smbnetfs+gvfs+kio-fuse)
fi
logs=$build/two_station_pairings
mkdir -p "$logs"
rm -f "$logs"/*.line

# The passed count, the failed tests and the notes of a log.
summary() {
    local log=$1 passed failed
    passed=$(grep -c '^\[       OK \]' "$log")
    failed=$(grep '^\[  FAILED  \] [A-Za-z]*\.' "$log" | sed 's/ (.*//; s/.*\] [A-Za-z]*\./ /' | sort -u | tr -d '\n')
    printf '%s passed%s' "$passed" "${failed:+, failed:$failed}"
}

# What the library remembers across processes (the shares this computer
# has seen) kept apart for each run, from nothing, as the test command
# keeps it for each entry.
fresh_state() {
    export XDG_STATE_HOME=$(realpath -m "$logs/state/$1")
    rm -rf "$XDG_STATE_HOME"
    mkdir -p -m 0700 "$XDG_STATE_HOME"
}

# One pairing with one first scanner: both programs, then its summary line.
run_pairing() {
    local pairing=$1 first=$2 log=$logs/$1.first-$2.log start clients=$1 status=0
    start=$(date +%s)
    [[ $pairing == smbnetfs+smbnetfs ]] && clients=
    fresh_state "$1.first-$2"
    {
        QTX_TEST_STATION_CLIENTS=$clients QTX_TEST_FIRST_SCANNER=$first QTX_TEST_FIRST_SCAN_RUNS=20 \
            scripts/run_in_private_tmp.sh pairing "$core" || status=1
        QTX_TEST_STATION_CLIENTS=$clients QTX_TEST_FIRST_SCANNER=$first \
            scripts/run_in_private_tmp.sh pairing "$shared" --gtest_filter='TwoStationsSharedWork.*' || status=1
    } >"$log" 2>&1
    local firstScans
    firstScans=$(grep -o 'one saver per study in [0-9]* of [0-9]* runs' "$log" | head -1)
    printf '%-26s %-8s %s; %s\n' "$pairing, $first first" "$(($(date +%s) - start)) s" "$(summary "$log")" \
        "${firstScans:-first scans not run}" >"$logs/$pairing.first-$first.line"
    return $status
}

# One trio: its summary line, with the notes of each sequence.
run_trio() {
    local order=$1 log=$logs/$1.log start status=0
    start=$(date +%s)
    fresh_state "$1"
    QTX_TEST_STATION_CLIENTS=$order QTX_TEST_STATION_ROUNDS=5 \
        scripts/run_in_private_tmp.sh trio "$trio" >"$log" 2>&1 || status=1
    {
        printf '%-26s %-8s %s\n' "$order" "$(($(date +%s) - start)) s" "$(summary "$log")"
        grep -E '^\[ NOTE     \] (first scans by three|a copy watched|a move beside|two copies at once)' "$log" |
            sed 's/^\[ NOTE     \]/    /'
    } >"$logs/$order.line"
    return $status
}

jobs=${STATION_JOBS:-1}
status=0
running=0
for name in "${names[@]}"; do
    plus=${name//[^+]/}
    if [[ ${#plus} -eq 2 ]]; then
        runs=("run_trio $name")
    else
        runs=("run_pairing $name A" "run_pairing $name B")
    fi
    for run in "${runs[@]}"; do
        $run &
        running=$((running + 1))
        if [[ $running -ge $jobs ]]; then
            wait -n || status=1
            running=$((running - 1))
        fi
    done
done
while [[ $running -gt 0 ]]; do
    wait -n || status=1
    running=$((running - 1))
done
printf '%-26s %-8s %s\n' "stations" "time" "result"
for name in "${names[@]}"; do
    cat "$logs/$name".*line 2>/dev/null
done
exit $status
