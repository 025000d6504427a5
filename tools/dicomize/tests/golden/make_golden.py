#!/usr/bin/python3
"""Makes the golden fixture: a fixed spec file with every UID given, its raw
pixel file, and the header bytes (everything before the pixel data value)
that dicomize writes for it.  Usage: make_golden.py DICOMIZE
Re-run only after checking the new output with dcmdump and dciodvfy."""
import os
import subprocess
import sys

SPEC = ("STRT\nXDIM 3\nYDIM 2\nBPIX 8\nNCMP 1\nIMFN golden.raw\nIMFN golden.raw\nPNAM Doe^Jo\nPTID P42\nPSEX F\n"
        "BDAT 19700101\nSTDT 20240102\nSTTM 101112\nSRDT 20240102\nSRTM 101113\nIMDT 20240102\nIMTM 101114\n"
        "MODL OT\nACSN A1\nINST Clinic\nRFMD Ref^Doc\nSTDS Study\nSRDS Series\nSTID 7\nSCID WS1\nSRNM 3\nIMNM 4\n"
        "WNCN 128\nWNWD 256\nSTUI 1.2.826.0.1.3680043.9.7434.5.1\nSRUI 1.2.826.0.1.3680043.9.7434.5.1.2\n"
        "SPUI 1.2.826.0.1.3680043.9.7434.5.1.2.2\nSTOP\n")

os.chdir(os.path.dirname(os.path.abspath(__file__)))
with open("golden.raw", "wb") as f:
    f.write(bytes([1, 2, 3, 4, 5, 6]))
with open("golden.txt", "w") as f:
    f.write(SPEC)
subprocess.run([os.path.abspath(sys.argv[1]), "golden.txt", "golden.out.dcm"], check=True,
               stdout=subprocess.DEVNULL)
# The header: the whole file but its last 12 bytes (two frames of 6 bytes).
with open("golden.out.dcm", "rb") as f:
    data = f.read()
with open("golden.head", "wb") as f:
    f.write(data[:-12])
os.remove("golden.out.dcm")
