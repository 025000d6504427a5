#!/usr/bin/python3
"""Codings at the edge of what the DICOM reader decodes, and files cut short,
opened with studyprobe.

usage: dicom_codings_check.py STUDYPROBE WORKDIR

- JPEG streams whose warnings leave the picture whole (pydicom's
  JPEG-lossy.dcm, dcmcjpeg +eb and +ee files with spectral end 0 in the scan
  header) open with dcmdjpeg's pixels; a baseline or extended frame cut short
  fails naming the file, the frame and JPEG (exit 4).
- Deflated data sets are read (dicom_deflated_check.py); JPEG 2000 and JPEG-LS
  are decoded (dicom_coded_frames_check.py); an MPEG-2 data set (pydicom's
  encapsulation) is listed and fails "Unknown image coding" (exit 4).
- Native and encapsulated files cut at random points inside their pixel data
  give exit 3 or 4, never a study of fewer images."""
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.data import get_testdata_file

import dicom_datasets
from probe_batches import opened_each

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
seed = int(os.environ.get("CODINGS_SEED", random.randrange(1 << 30)))
rng = random.Random(seed)
errors = []


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def studyprobe(path):
    proc = subprocess.run([probe, path], capture_output=True, text=True, timeout=120)
    if "Sanitizer" in proc.stderr or "runtime error" in proc.stderr:
        errors.append(f"{os.path.basename(path)}: {proc.stderr[-300:]}")
    lines = proc.stdout.splitlines()
    return proc.returncode, (json.loads(lines[0]) if lines else None), proc.stderr


def native(name, bits, frames, samples=1):
    path = os.path.join(work, name)
    ds = dicom_datasets.new_dataset(path, "1.2.840.10008.5.1.4.1.1.7")
    ds.PatientName, ds.PatientID, ds.Modality = "Coding^Pat", "K-48", "OT"
    rows, cols = rng.randrange(16, 48), rng.randrange(16, 48)
    ds.Rows, ds.Columns, ds.NumberOfFrames = rows, cols, frames
    stored = 12 if bits == 16 else 8
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, stored, stored - 1, 0
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = "RGB" if samples == 3 else "MONOCHROME2"
    if samples == 3:
        ds.PlanarConfiguration = 0
    y, x = np.mgrid[0:rows, 0:cols]
    top = (1 << stored) - 1
    picture = np.stack([(top * (0.5 + 0.4 * np.sin((x + 3 * f) / 5.0) * np.cos(y / 7.0))) for f in range(frames)])
    if samples == 3:
        picture = np.stack([picture, top - picture, picture * 0.5], axis=-1)
    ds.PixelData = picture.astype(np.uint8 if bits == 8 else np.uint16).tobytes()
    ds.save_as(path, write_like_original=False)
    return path


def md5s_of(path, zero_last_rows):
    """Frame MD5s of pydicom's pixels of a native file, as studyprobe gives them."""
    ds = pydicom.dcmread(path)
    arr = ds.pixel_array
    if int(getattr(ds, "NumberOfFrames", 1) or 1) == 1:
        arr = arr[np.newaxis]
    out = []
    for frame in arr:
        frame = frame.copy()
        if zero_last_rows:
            frame[-2:] = 0  # the reader clears them after an 8-bit JPEG decode
        out.append(hashlib.md5(frame.astype(frame.dtype.newbyteorder("<")).tobytes()).hexdigest())
    return out


def with_spectral_end_zero(src, dst):
    """Every scan header's spectral end (Se) set to 0, as some encoders write it."""
    data = bytearray(open(src, "rb").read())
    at = data.find(b"\xff\xda")
    while at >= 0:
        components = data[at + 4]
        data[at + 5 + 2 * components + 1] = 0
        at = data.find(b"\xff\xda", at + 2)
    open(dst, "wb").write(bytes(data))


def check_whole_despite_warnings():
    cases = [(get_testdata_file("JPEG-lossy.dcm"), None, False)]
    for bits, option in ((8, "+eb"), (16, "+ee")):
        src = native("jpeg_src%d.dcm" % bits, bits, 1)
        coded = os.path.join(work, "jpeg%s.dcm" % option[1:])
        run("dcmcjpeg", option, src, coded)
        patched = os.path.join(work, "jpeg%s_se0.dcm" % option[1:])
        with_spectral_end_zero(coded, patched)
        cases.append((patched, coded, bits == 8))
    for path, reference, zero_rows in cases:
        plain = os.path.join(work, "plain_" + os.path.basename(path))
        run("dcmdjpeg", reference or path, plain)
        rc, line, err = studyprobe(path)
        name = os.path.basename(path)
        if rc != 0 or not line:
            errors.append(f"{name}: exit {rc} {err.strip()[-200:]}")
        elif [m for image in line["images"] for m in image["frame_md5"]] != md5s_of(plain, zero_rows):
            errors.append(f"{name}: pixels differ from dcmdjpeg's")


def check_damaged_jpeg():
    from pydicom.encaps import encapsulate, generate_pixel_data_frame
    for bits, option in ((8, "+eb"), (16, "+ee")):
        coded = os.path.join(work, "damaged_jpeg%s.dcm" % option[1:])
        run("dcmcjpeg", option, native("damaged_src%d.dcm" % bits, bits, 2), coded)
        ds = pydicom.dcmread(coded)
        frames = list(generate_pixel_data_frame(ds.PixelData, 2))
        frames[1] = frames[1][:len(frames[1]) // 2]
        ds.PixelData = encapsulate(frames)
        ds.save_as(coded)
        rc, _, err = studyprobe(coded)
        if rc != 4 or f"{coded}: frame 2: JPEG: " not in err:
            errors.append(f"{os.path.basename(coded)}: exit {rc}, expected 4 naming the file, frame 2 and JPEG: "
                          f"{err.strip()[-200:]}")


def check_undecodable():
    grey = native("grey16.dcm", 16, 2)
    out = os.path.join(work, "mpeg2.dcm")
    ds = pydicom.dcmread(grey)
    ds.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.4.100"
    ds.PixelData = pydicom.encaps.encapsulate([b"\x00\x00\x01\xb3" + bytes(60)] * 2)
    ds["PixelData"].VR = "OB"
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(out, write_like_original=False)
    for path in (out,):
        rc, _, err = studyprobe(path)
        if rc != 4 or "Unknown image coding" not in err:
            errors.append(f"{os.path.basename(path)}: exit {rc}, expected 4 with Unknown image coding: {err.strip()[-200:]}")


def pixel_data_start(path):
    """Offset of the pixel data element's value (encapsulated: its first item)."""
    data = open(path, "rb").read()
    at = data.rfind(b"\xe0\x7f\x10\x00")
    return at + 12


def check_cut_files():
    grey = native("cut_grey.dcm", 16, 3)
    rgb = native("cut_rgb.dcm", 8, 2, 3)
    sources = [grey, rgb]
    for src, tool, name in ((grey, ["dcmcrle"], "cut_rle.dcm"), (rgb, ["dcmcrle"], "cut_rlergb.dcm"),
                            (grey, ["dcmcjpeg", "+el"], "cut_ll.dcm"), (rgb, ["dcmcjpeg", "+eb"], "cut_jpeg.dcm")):
        out = os.path.join(work, name)
        run(*tool, src, out)
        sources.append(out)
    cuts = {}
    for src in sources:
        data = open(src, "rb").read()
        start = pixel_data_start(src)
        for n in range(10):
            cut = rng.randrange(start, len(data))
            path = os.path.join(work, "cut%d_%s" % (n, os.path.basename(src)))
            open(path, "wb").write(data[:cut])
            cuts[path] = f"{os.path.basename(src)} cut at {cut} of {len(data)}"
    # Refused, each (exit 3 or 4 had it been opened alone): neither crashed nor opened.
    results, crashes = opened_each(probe, list(cuts))
    errors.extend(f"{cuts.get(path, path)}: {text}" for path, text in crashes)
    for path, what in cuts.items():
        line, _ = results[path]
        if line:
            errors.append(f"{what}: opened, {len(line['images'])} images")


check_whole_despite_warnings()
check_damaged_jpeg()
check_undecodable()
check_cut_files()
dicom_datasets.finish(errors, f"(CODINGS_SEED={seed} repeats this run)")
