#!/usr/bin/python3
"""Rescale slope and intercept applied once per load, widening the pixels
when the results need more room, and the widened pixels written back out.

usage: dicom_rescale_check.py STUDYPROBE WORKDIR

Single DICOM files of random sizes and values (made with pydicom) must give
studyprobe's expected depth and pydicom's modality LUT truncated toward zero.
A CT-like series joined with --series and an Interfile study widened by a
negative intercept, written with --write-dicom, must read back in pydicom with
the same values and pass dcmdump.  Colour pictures made by ImageMagick and
written with --write-dicom must go out as unsigned RGB with their colours."""
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys

import numpy as np
import pydicom
from PIL import Image
from pydicom.pixel_data_handlers.util import apply_modality_lut
from pydicom.uid import generate_uid

import dicom_datasets
import dicom_vr_lengths

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
seed = int(os.environ.get("RESCALE_SEED", random.randrange(1 << 30)))
rng = np.random.default_rng(seed)
errors = []


def new_dataset(path):
    ds = dicom_datasets.new_dataset(path, "1.2.840.10008.5.1.4.1.1.2")
    ds.PatientName, ds.PatientID, ds.Modality = "Rescale^Pat", "R-48", "CT"
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    return ds


def write_dicom(path, arr, slope, intercept, **extra):
    ds = new_dataset(path)
    bits = arr.dtype.itemsize * 8
    ds.Rows, ds.Columns = arr.shape
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = bits, bits, bits - 1
    ds.PixelRepresentation = 1 if arr.dtype.kind == "i" else 0
    ds.RescaleSlope, ds.RescaleIntercept = slope, intercept
    for key, value in extra.items():
        setattr(ds, key, value)
    ds.PixelData = arr.astype(arr.dtype.newbyteorder("<")).tobytes()
    ds.save_as(path, write_like_original=False)
    return ds


def md5(values, bits):
    kind = {8: "<u1", 16: "<u2", 32: "<i4"}[bits]
    if bits == 16:
        values = np.asarray(values, dtype=np.int64) & 0xFFFF
    return hashlib.md5(np.asarray(values).astype(kind).tobytes()).hexdigest()


def run_probe(args):
    proc = subprocess.run([probe] + args, capture_output=True, text=True, timeout=120)
    if proc.returncode != 0 or "Sanitizer" in proc.stderr or "runtime error" in proc.stderr:
        errors.append(f"studyprobe {' '.join(args[-2:])}: exit {proc.returncode} {proc.stderr.strip()[-300:]}")
        return None
    return [json.loads(line) for line in proc.stdout.splitlines() if line]


def random_image(dtype, low, high):
    """Random values with both extremes present, at a random size.

    At least 11 x 11: the reader takes pixel data of under 101 bytes for none,
    and an 8-bit picture must not fall below that by chance."""
    rows, cols = int(rng.integers(11, 40)), int(rng.integers(11, 40))
    arr = rng.integers(low, high + 1, size=(rows, cols), dtype=np.int64)
    arr.flat[int(rng.integers(arr.size))] = low
    arr.flat[int(rng.integers(arr.size))] = high
    return arr.astype(dtype)


def check_dicom_reader():
    # (name, stored type, value range, slope, intercept, bits expected)
    cases = [
        ("ct_unsigned", np.uint16, (0, 4000), 1, -1024, 32),
        ("signed_slope3", np.int16, (-3000, 20000), 3, 0, 32),
        ("slope_half", np.uint16, (0, 65535), 0.5, 0, 16),
        ("bytes_slope2", np.uint8, (0, 255), 2, 0, 16),
        ("signed_low_min", np.int16, (-20000, 1000), 2, 0, 32),
        ("nearly_one", np.uint16, (0, 60000), 1.0005, 0, 16),
    ]
    for name, dtype, (low, high), slope, intercept, bits in cases:
        path = os.path.join(work, name + ".dcm")
        arr = random_image(dtype, low, high)
        ds = write_dicom(path, arr, slope, intercept)
        lines = run_probe([path])
        if not lines:
            continue
        image = lines[0]["images"][0]
        if name == "nearly_one":
            want = arr  # a slope within 0.001 of 1 changes nothing
        else:
            want = np.trunc(apply_modality_lut(pydicom.dcmread(path).pixel_array, ds))
        if image["bits"] != bits:
            errors.append(f"{name}: bits {image['bits']}, expected {bits}")
        elif image["frame_md5"] != [md5(want, bits)]:
            errors.append(f"{name}: pixels differ from pydicom's modality LUT truncated")


def check_written(out, want_frames, what):
    """The written file passes dcmdump, keeps every text within its VR's
    length and reads back in pydicom as `want_frames`."""
    proc = subprocess.run(["dcmdump", "-q", "+E", out], capture_output=True, text=True, timeout=60)
    if proc.returncode != 0 or "E:" in proc.stderr:
        errors.append(f"{what}: dcmdump exit {proc.returncode} {proc.stderr.strip()[:300]}")
    errors.extend(dicom_vr_lengths.problems(out))
    ds = pydicom.dcmread(out)
    arr = ds.pixel_array.reshape((-1,) + want_frames[0].shape)
    if min(f.min() for f in want_frames) < 0 and ds.PixelRepresentation != 1:
        errors.append(f"{what}: negative values written with PixelRepresentation {ds.PixelRepresentation}")
    if arr.shape[0] != len(want_frames) or not all(np.array_equal(a, w) for a, w in zip(arr, want_frames)):
        errors.append(f"{what}: pydicom reads other values than studyprobe's")
    return ds


def check_ct_series():
    series, rows, cols = generate_uid(), int(rng.integers(8, 30)), int(rng.integers(8, 30))
    files, frames = [], []
    for k in range(4):
        path = os.path.join(work, "ct%d.dcm" % k)
        arr = rng.integers(0, 3001, size=(rows, cols)).astype(np.uint16)
        ds = write_dicom(path, arr, 1, -1024, SeriesInstanceUID=series, InstanceNumber=k + 1,
                         ImagePositionPatient=[0, 0, 5.0 * k], ImageOrientationPatient=[1, 0, 0, 0, 1, 0])
        files.append(path)
        frames.append(np.trunc(apply_modality_lut(arr, ds)).astype(np.int32))
    out = os.path.join(work, "ct_joined.dcm")
    lines = run_probe(["--series", "--write-dicom", out] + files)
    if not lines:
        return
    if [image["bits"] for image in lines[0]["images"]] != [32] * 4:
        errors.append(f"CT series: bits {[image['bits'] for image in lines[0]['images']]}")
    ds = check_written(out, frames, "CT series")
    if ds.PixelRepresentation != 1 or ds.BitsAllocated != 16:
        errors.append(f"CT series: written {ds.BitsAllocated} bits, PixelRepresentation {ds.PixelRepresentation}")


def check_interfile():
    rows, cols = int(rng.integers(8, 30)), int(rng.integers(8, 30))
    arr = rng.integers(0, 5000, size=(rows, cols)).astype(">u2")
    with open(os.path.join(work, "widen.img"), "wb") as f:
        f.write(arr.tobytes())
    header = os.path.join(work, "widen.hdr")
    with open(header, "w") as f:
        f.write("!INTERFILE :=\nname of data file := widen.img\nimagedata byte order := BIGENDIAN\n"
                f"matrix size [1] := {cols}\nmatrix size [2] := {rows}\nnumber format := unsigned integer\n"
                "number of bytes per pixel := 2\ntotal number of images := 1\n_ri_slope := 1\n"
                "_ri_intercept := -1000\n!END OF INTERFILE :=\n")
    out = os.path.join(work, "widen.dcm")
    lines = run_probe(["--write-dicom", out, header])
    if not lines:
        return
    want = arr.astype(np.int32) - 1000
    image = lines[0]["images"][0]
    if image["bits"] != 32 or image["frame_md5"] != [md5(want, 32)]:
        errors.append(f"Interfile: bits {image['bits']}, pixels {'same' if image['frame_md5'] == [md5(want, 32)] else 'differ'}")
    ds = check_written(out, [want], "Interfile")
    if ds.PixelRepresentation != 1:
        errors.append("Interfile: widened values written unsigned")


def check_colour_pictures():
    rows, cols = int(rng.integers(8, 40)), int(rng.integers(8, 40))
    source = os.path.join(work, "colour.ppm")
    pixels = rng.integers(0, 256, size=(rows, cols, 3)).astype(np.uint8)
    pixels[0, 0] = (207, 30, 250)  # values above 127 must not turn negative
    Image.fromarray(pixels, "RGB").save(source)
    for ext in ("tif", "jpg"):
        picture = os.path.join(work, "colour." + ext)
        subprocess.run(["convert", source] + (["-compress", "none"] if ext == "tif" else ["-quality", "95"])
                       + [picture], check=True, timeout=60)
        colours = np.asarray(Image.open(picture).convert("RGB"))
        out = os.path.join(work, "colour_%s.dcm" % ext)
        if run_probe(["--write-dicom", out, picture]) is None:
            continue
        errors.extend(dicom_vr_lengths.problems(out))
        ds = pydicom.dcmread(out)
        if ds.PixelRepresentation != 0 or ds.SamplesPerPixel != 3:
            errors.append(f"{ext}: PixelRepresentation {ds.PixelRepresentation}, samples {ds.SamplesPerPixel}")
            continue
        written = ds.pixel_array
        pnm = os.path.join(work, "colour_%s.ppm" % ext)
        subprocess.run(["dcm2pnm", "--write-raw-pnm", out, pnm], check=True, timeout=60, capture_output=True)
        if not np.array_equal(np.asarray(Image.open(pnm).convert("RGB")), written):
            errors.append(f"{ext}: pydicom and dcm2pnm read different colours")
        if not np.array_equal(written.astype(int), colours.astype(int)):
            errors.append(f"{ext}: written colours differ from the picture's")


check_dicom_reader()
check_ct_series()
check_interfile()
check_colour_pictures()
dicom_datasets.finish(errors, f"(RESCALE_SEED={seed} repeats this run)")
