#!/usr/bin/python3
"""A series of single-frame DICOM files given in shuffled order, joined by
studyprobe --series and written with --write-dicom.

usage: dicom_series_check.py STUDYPROBE WORKDIR

The joined study must hold the slices in order along the slice normal (ties
by instance number); the written file must be read without error by dcmdump,
gdcminfo and pydicom, with the same pixels; two writes get different UIDs."""
import json
import os
import random
import shutil
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.uid import generate_uid

from dicom_datasets import new_dataset

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
errors = []

series, study = generate_uid(), generate_uid()
rows, cols = 20, 16
# Slices along an oblique normal; two slices share a position (instance number decides).
row_dir = np.array([1.0, 0.0, 0.0])
col_dir = np.array([0.0, 0.6, 0.8])
normal = np.cross(row_dir, col_dir)
slices = [(k * 3.5, 20 + k) for k in range(7)] + [(3 * 3.5, 1)]  # (distance, instance)
expected_order = sorted(range(len(slices)), key=lambda k: (slices[k][0], slices[k][1]))
shuffled = list(range(len(slices)))
random.Random(5).shuffle(shuffled)
files, pixels = [], {}
for name_index, k in enumerate(shuffled):
    distance, instance = slices[k]
    path = os.path.join(work, "slice%02d.dcm" % name_index)
    ds = new_dataset(path, "1.2.840.10008.5.1.4.1.1.20")
    ds.PatientName, ds.PatientID, ds.StudyDate, ds.Modality = "Series^Pat", "S-21", "20260201", "NM"
    ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
    ds.ImageType = "ORIGINAL\\PRIMARY\\RECON TOMO\\EMISSION"
    ds.ImageOrientationPatient = list(row_dir) + list(col_dir)
    ds.ImagePositionPatient = list(normal * distance + np.array([5.0, -3.0, 2.0]) * 0)
    ds.InstanceNumber = instance
    ds.Rows, ds.Columns = rows, cols
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.PixelSpacing = [3.5, 3.5]
    arr = (np.arange(rows * cols, dtype=np.uint16).reshape(rows, cols) + 1000 * k).astype(np.uint16)
    pixels[k] = arr
    ds.PixelData = arr.tobytes()
    ds.save_as(path, write_like_original=False)
    files.append(path)
# A file of another series stays a study of its own.
other = os.path.join(work, "other.dcm")
ds = pydicom.dcmread(files[0])
ds.SeriesInstanceUID = generate_uid()
ds.save_as(other)

outputs = []
for n in range(2):
    out = os.path.join(work, "joined%d.dcm" % n)
    proc = subprocess.run([probe, "--series", "--write-dicom", out] + files + [other], capture_output=True,
                          text=True, timeout=60)
    if proc.returncode != 0:
        errors.append(f"studyprobe exit {proc.returncode}: {proc.stderr}")
        break
    lines = [json.loads(l) for l in proc.stdout.splitlines() if l]
    if len(lines) != 2:
        errors.append(f"{len(lines)} studies, expected 2")
        break
    joined = lines[0]
    if joined["info"]["numFiles"] != len(slices) or len(joined["images"]) != len(slices):
        errors.append(f"joined study: {joined['info']['numFiles']} files, {len(joined['images'])} images")
    import hashlib
    want = [hashlib.md5(pixels[k].astype("<u2").tobytes()).hexdigest() for k in expected_order]
    got = [image["frame_md5"][0] for image in joined["images"]]
    if got != want:
        errors.append(f"slice order: {got} != {want}")
    outputs.append(out)

for out in outputs:
    for tool in (["dcmdump", "-q", "+E", out], ["gdcminfo", out]):
        proc = subprocess.run(tool, capture_output=True, text=True, timeout=60)
        if proc.returncode != 0 or "E:" in proc.stderr or "W:" in proc.stderr:
            errors.append(f"{tool[0]} {out}: exit {proc.returncode} {proc.stderr.strip()[:300]}")
    ds = pydicom.dcmread(out)
    arr = ds.pixel_array
    if arr.shape != (len(slices), rows, cols):
        errors.append(f"pydicom shape {arr.shape}")
    else:
        for f, k in enumerate(expected_order):
            if not np.array_equal(arr[f], pixels[k]):
                errors.append(f"frame {f} differs from slice {k}")
    for key, want in (("PatientName", "Series Pat"), ("PatientID", "S-21"), ("Modality", "NM"),
                      ("NumberOfFrames", len(slices)), ("ImageType", ["ORIGINAL", "PRIMARY", "RECON TOMO", "EMISSION"])):
        got = ds.get(key)
        if (list(got) if key == "ImageType" else got) != want:
            errors.append(f"{out}: {key} {got!r} != {want!r}")
if len(outputs) == 2:
    a, b = (pydicom.dcmread(o) for o in outputs)
    if a.SOPInstanceUID == b.SOPInstanceUID or a.StudyInstanceUID == b.StudyInstanceUID:
        errors.append("two writes made the same UIDs")
    for uid in (a.SOPInstanceUID, a.StudyInstanceUID, a.SeriesInstanceUID):
        if len(uid) > 64:
            errors.append(f"UID longer than 64 characters: {uid}")

# A palette colour series is written as RGB: 3 samples of 8 bits, the colours of the lookups.
ramp = np.arange(256, dtype=np.uint16)
luts = [ramp, 255 - ramp, (ramp * 5) % 256]
colour_files, colour_frames = [], []
colour_series = generate_uid()
for k in range(2):
    path = os.path.join(work, "pal%d.dcm" % k)
    ds = new_dataset(path, "1.2.840.10008.5.1.4.1.1.7")
    ds.PatientName, ds.PatientID, ds.Modality = "Colour^Pat", "C-21", "OT"
    ds.SeriesInstanceUID, ds.InstanceNumber = colour_series, k + 1
    ds.Rows, ds.Columns = 12, 10
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "PALETTE COLOR"
    for name, lut in zip(("Red", "Green", "Blue"), luts):
        setattr(ds, name + "PaletteColorLookupTableDescriptor", [256, 0, 16])
        setattr(ds, name + "PaletteColorLookupTableData", (lut * 257).astype("<u2").tobytes())
    idx = ((np.arange(120).reshape(12, 10) * 7 + 40 * k) % 256).astype(np.uint8)
    ds.PixelData = idx.tobytes()
    ds.save_as(path, write_like_original=False)
    colour_files.append(path)
    colour_frames.append(np.stack([l[idx] for l in luts], axis=-1).astype(np.uint8))
out = os.path.join(work, "colour.dcm")
proc = subprocess.run([probe, "--series", "--write-dicom", out] + colour_files, capture_output=True, text=True,
                      timeout=60)
if proc.returncode != 0:
    errors.append(f"colour series: exit {proc.returncode} {proc.stderr}")
else:
    ds = pydicom.dcmread(out)
    if (ds.SamplesPerPixel, ds.PhotometricInterpretation, ds.BitsAllocated) != (3, "RGB", 8):
        errors.append(f"colour file: {ds.SamplesPerPixel} {ds.PhotometricInterpretation} {ds.BitsAllocated}")
    elif not np.array_equal(ds.pixel_array, np.stack(colour_frames)):
        errors.append("colour file: pixels differ from the palette's colours")

if errors:
    print("\n".join(errors))
    sys.exit(1)
print("ok")
