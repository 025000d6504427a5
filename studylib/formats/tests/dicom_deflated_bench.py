#!/usr/bin/python3
"""Reading a multi-frame deflated data set: studyprobe (the study's header,
then every frame of every image, each with its MD5) side by side with DCMTK's
dcmconv +te inflating the same file into a native one, in one run.

usage: dicom_deflated_bench.py STUDYPROBE WORKDIR [--frames N] [--runs R] [--max-ratio X]

Makes a 16-bit grey object of N frames of 128 x 128 (default 2000: 65 MB
inflated) with pydicom and dcmconv +td, then times each program R times
(default 3), alternating, and prints the best times, their ratio, studyprobe
on the native original for scale, and studyprobe's peak resident memory.
Fails when a frame differs from the original's, when the peak passes 64 MB,
or with --max-ratio when studyprobe takes longer than X times dcmconv."""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time

import numpy as np

import dicom_datasets

parser = argparse.ArgumentParser()
parser.add_argument("probe")
parser.add_argument("work")
parser.add_argument("--frames", type=int, default=2000)
parser.add_argument("--runs", type=int, default=3)
parser.add_argument("--max-ratio", type=float)
args = parser.parse_args()
shutil.rmtree(args.work, ignore_errors=True)
os.makedirs(args.work)
errors = []

rows = cols = 128
original = os.path.join(args.work, "native.dcm")
ds = dicom_datasets.new_dataset(original, "1.2.840.10008.5.1.4.1.1.20")
ds.PatientName, ds.PatientID, ds.Modality = "Bench^Pat", "DB-1", "NM"
ds.Rows, ds.Columns, ds.NumberOfFrames = rows, cols, args.frames
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
y, x = np.mgrid[0:rows, 0:cols]
noise = np.random.default_rng(7).integers(0, 8, (args.frames, rows, cols))
frames = np.stack([2000 + 1500 * np.sin((x + k) / 9.0) * np.cos(y / 7.0) for k in range(args.frames)]) + noise
ds.PixelData = frames.astype(np.uint16).tobytes()
ds.save_as(original, write_like_original=False)
deflated = os.path.join(args.work, "deflated.dcm")
subprocess.run(["dcmconv", "+td", original, deflated], check=True, capture_output=True)
inflated = os.path.join(args.work, "inflated.dcm")


def timed(cmd):
    """Seconds, peak resident kB and standard output of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    seconds = time.perf_counter() - start
    # communicate() has reaped the child: its usage is among the children's.
    if proc.returncode != 0:
        errors.append(f"{cmd[0]} exit {proc.returncode}: {err.decode(errors='replace')[-300:]}")
    return seconds, out


def peak_kb(cmd):
    """Measured from a small interpreter of its own: a child forked from this
    one, which holds the frames, would count their pages until its exec."""
    measure = ("import os, subprocess, sys; p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL); "
               "print(os.wait4(p.pid, 0)[2].ru_maxrss)")
    return int(subprocess.run([sys.executable, "-c", measure, *cmd], capture_output=True, text=True,
                              check=True).stdout)


best = {"studyprobe": 1e9, "dcmconv": 1e9, "native": 1e9}
lines = {}
for _ in range(args.runs):
    for name, cmd in (("studyprobe", [args.probe, deflated]), ("dcmconv", ["dcmconv", "+te", deflated, inflated]),
                      ("native", [args.probe, original])):
        seconds, out = timed(cmd)
        best[name] = min(best[name], seconds)
        if name != "dcmconv" and out:
            lines[name] = json.loads(out.decode().splitlines()[0])

if "studyprobe" in lines and "native" in lines:
    got = [m for image in lines["studyprobe"]["images"] for m in image["frame_md5"]]
    want = [hashlib.md5(f.astype("<u2").tobytes()).hexdigest() for f in frames.astype(np.uint16)]
    if got != want:
        errors.append("frames differ from the original's")
peak = peak_kb([args.probe, deflated])
ratio = best["studyprobe"] / best["dcmconv"]
print(f"{args.frames} frames of {rows} x {cols} x 16 bits ({rows * cols * 2 * args.frames / 1e6:.0f} MB inflated, "
      f"{os.path.getsize(deflated) / 1e6:.0f} MB deflated), best of {args.runs}:")
print(f"  studyprobe, deflated: {best['studyprobe']:.3f} s   dcmconv +te: {best['dcmconv']:.3f} s   "
      f"ratio {ratio:.2f}   (studyprobe, native: {best['native']:.3f} s)")
print(f"  studyprobe's peak resident memory: {peak / 1024:.1f} MB")
if peak > 64 * 1024:
    errors.append(f"peak resident memory {peak} kB over 64 MB")
if args.max_ratio and ratio > args.max_ratio:
    errors.append(f"ratio {ratio:.2f} over {args.max_ratio}")
shutil.rmtree(args.work, ignore_errors=True)
dicom_datasets.finish(errors)
