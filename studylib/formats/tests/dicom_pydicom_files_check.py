#!/usr/bin/python3
"""pydicom's own test files opened with studyprobe.

usage: dicom_pydicom_files_check.py STUDYPROBE

Every file gives exit 0, 3 or 4 (never a crash).  The files of native and
RLE data (deflated too) that the reader supports must give the frame MD5s of pydicom's
pixels (after the rescale slope and intercept: pydicom's modality LUT
truncated toward zero, at the depth the reader widened to) and the size of the data set in the study info."""
import glob
import hashlib
import os
import sys

import numpy as np
import pydicom
from pydicom.data import get_testdata_file
from pydicom.pixel_data_handlers.util import apply_modality_lut

from probe_batches import opened_each

probe = sys.argv[1]
folder = os.path.dirname(get_testdata_file("CT_small.dcm"))
errors = []
compared = 0
# Native (deflated too) and RLE data of 8 or 16 bits (grey) and 8-bit RGB.
must_match = {"CT_small.dcm", "MR_small.dcm", "MR_small_bigendian.dcm", "MR_small_expb.dcm",
              "MR_small_implicit.dcm", "MR_small_padded.dcm", "MR_small_RLE.dcm", "ExplVR_BigEnd.dcm",
              "SC_rgb_rle.dcm", "SC_rgb_rle_2frame.dcm", "rtdose_rle.dcm", "rtdose.dcm", "image_dfl.dcm"}
paths = sorted(glob.glob(os.path.join(folder, "*.dcm")))
results, crashes = opened_each(probe, paths)
errors += [f"{os.path.basename(path)}: {text}" for path, text in crashes]
for path in paths:
    name = os.path.basename(path)
    if name not in must_match:
        continue
    line, stderr = results[path]
    if line is None:
        errors.append(f"{name}: not opened {stderr.strip()}")
        continue
    ds = pydicom.dcmread(path)
    arr = ds.pixel_array
    if int(getattr(ds, "NumberOfFrames", 1) or 1) == 1:
        arr = arr[np.newaxis]
    slope = float(getattr(ds, "RescaleSlope", 1) or 1)
    intercept = float(getattr(ds, "RescaleIntercept", 0) or 0)
    images = line["images"]
    if ds.SamplesPerPixel == 1 and (abs(slope - 1) > 0.001 or abs(intercept) > 0.01):
        # The values the reader hands out, at the depth it chose (wider when needed).
        arr = np.trunc(apply_modality_lut(arr, ds))
        kind = {8: "<u1", 16: "<u2", 32: "<i4"}[images[0]["bits"]]
        arr = (arr.astype(np.int64) & 0xFFFF if kind == "<u2" else arr).astype(kind)
    want = [hashlib.md5(f.astype(f.dtype.newbyteorder("<")).tobytes()).hexdigest() for f in arr]
    key = "rgb_md5" if ds.SamplesPerPixel == 3 else "frame_md5"
    got = [f for image in images for f in image[key]]
    if got != want:
        errors.append(f"{name}: md5 {got} != {want}")
    if (line["info"]["width"], line["info"]["height"]) != (ds.Columns, ds.Rows):
        errors.append(f"{name}: size {line['info']['width']}x{line['info']['height']}")
    compared += 1
if compared != len(must_match):
    errors.append(f"only {compared} of {len(must_match)} files compared")
if errors:
    print("\n".join(errors))
    sys.exit(1)
print("ok")
