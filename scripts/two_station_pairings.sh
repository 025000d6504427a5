#!/usr/bin/env bash
# Runs every two-workstation sequence (studylib_core_study_two_stations_test)
# with the stations on every pairing of share clients, one Samba server
# each time: both through smbnetfs, and each ordered pair of two different
# clients of smbnetfs, gvfs and kio-fuse; first scans at once 20 runs per
# pairing.  Too long for the default run (minutes per pairing); run by hand
# as root after a build, and copy the summary into docs/durability.md.
# Usage: scripts/two_station_pairings.sh [BUILD_DIR] [PAIRING...]
# (a pairing: "gvfs+kio-fuse", A's client then B's; "smbnetfs+smbnetfs" is
# the default run's).  Each pairing's output goes to
# BUILD_DIR/two_station_pairings/<pairing>.log; the summary to stdout.
set -uo pipefail
build=${1:-build}
shift || true
program=$build/studylib/core/tests/studylib_core_study_two_stations_test
if [[ ! -x $program ]]; then
    echo "no $program: build studylib_core_study_two_stations_test first" >&2
    exit 2
fi
pairings=("$@")
if [[ ${#pairings[@]} -eq 0 ]]; then
    pairings=(smbnetfs+smbnetfs smbnetfs+gvfs gvfs+smbnetfs gvfs+kio-fuse kio-fuse+gvfs kio-fuse+smbnetfs
              smbnetfs+kio-fuse)
fi
logs=$build/two_station_pairings
mkdir -p "$logs"
status=0
printf '%-20s %-8s %s\n' "pairing" "time" "result"
for pairing in "${pairings[@]}"; do
    log=$logs/$pairing.log
    start=$(date +%s)
    if [[ $pairing == smbnetfs+smbnetfs ]]; then
        env -u QTX_TEST_STATION_CLIENTS QTX_TEST_FIRST_SCAN_RUNS=20 \
            scripts/run_in_private_tmp.sh pairing "$program" >"$log" 2>&1
    else
        QTX_TEST_STATION_CLIENTS=$pairing QTX_TEST_FIRST_SCAN_RUNS=20 \
            scripts/run_in_private_tmp.sh pairing "$program" >"$log" 2>&1
    fi
    result=$?
    [[ $result -ne 0 ]] && status=1
    passed=$(grep -c '^\[       OK \]' "$log")
    failed=$(grep '^\[  FAILED  \] TwoStations' "$log" | sed 's/ (.*//; s/.*TwoStations\./ /' | sort -u | tr -d '\n')
    first=$(grep -o 'one saver per study in [0-9]* of [0-9]* runs' "$log" | head -1)
    printf '%-20s %-8s %s passed%s; %s\n' "$pairing" "$(($(date +%s) - start)) s" "$passed" \
        "${failed:+, failed:$failed}" "${first:-first scans not run}"
done
exit $status
