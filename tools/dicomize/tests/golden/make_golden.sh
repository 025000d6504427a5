#!/bin/sh
# Makes the golden fixture: a fixed spec file with every UID given, its raw
# pixel file, and the header bytes (everything before the pixel data value)
# that dicomize writes for it.  Usage: make_golden.sh DICOMIZE
# Re-run only after checking the new output with dcmdump and dciodvfy.
set -e
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
printf '\001\002\003\004\005\006' > golden.raw
printf 'STRT\nXDIM 3\nYDIM 2\nBPIX 8\nNCMP 1\nIMFN golden.raw\nIMFN golden.raw\nPNAM Doe^Jo\nPTID P42\nPSEX F\nBDAT 19700101\nSTDT 20240102\nSTTM 101112\nSRDT 20240102\nSRTM 101113\nIMDT 20240102\nIMTM 101114\nMODL OT\nACSN A1\nINST Clinic\nRFMD Ref^Doc\nSTDS Study\nSRDS Series\nSTID 7\nSCID WS1\nSRNM 3\nIMNM 4\nWNCN 128\nWNWD 256\nSTUI 1.2.826.0.1.3680043.9.7434.5.1\nSRUI 1.2.826.0.1.3680043.9.7434.5.1.2\nSPUI 1.2.826.0.1.3680043.9.7434.5.1.2.2\nSTOP\n' > golden.txt
"$1" golden.txt golden.out.dcm >/dev/null
# The header: the whole file but its last 12 bytes (two frames of 6 bytes).
size=$(wc -c < golden.out.dcm)
head -c $((size - 12)) golden.out.dcm > golden.head
rm golden.out.dcm
