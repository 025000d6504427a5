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
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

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
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.20"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    path = os.path.join(work, "slice%02d.dcm" % name_index)
    ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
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

if errors:
    print("\n".join(errors))
    sys.exit(1)
print("ok")
