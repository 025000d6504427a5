#!/usr/bin/python3
"""Deflated data sets (transfer syntax 1.2.840.10008.1.2.1.99) made by DCMTK
(dcmconv +td) from native files pydicom writes, opened with studyprobe.

usage: dicom_deflated_check.py STUDYPROBE WORKDIR

- pydicom reads every element of each deflated file equal to the native
  original's (what DCMTK made is the same data set);
- studyprobe gives each deflated file the same study and images as its
  original (every value the reader takes, every frame's MD5), and frames
  equal to pydicom's decoding of the deflated file bit for bit: 8 and 16
  bits, signed with a rescale, Bits Stored below Bits Allocated, RGB
  interleaved and planar, 1, 8 and 64 frames, private elements after the
  pixel data;
- a series of deflated single-frame files is joined and written by the DICOM
  writer as explicit VR little endian, native pixels (read back by pydicom);
- files cut inside their deflate stream open never (exit 3) or fail each
  load naming the file and why (exit 4); a stream whose first block is of
  no known type is refused; random damage never crashes (raw deflate has no
  checksum: a flipped bit may change a value unseen).
"""
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import zlib

import numpy as np
import pydicom
from pydicom.uid import generate_uid

import dicom_datasets
from probe_batches import opened_each

DEFLATED = "1.2.840.10008.1.2.1.99"
probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
seed = int(os.environ.get("DEFLATED_SEED", random.randrange(1 << 30)))
rng = random.Random(seed)
errors = []


def native(name, bits, frames, samples=1, signed=False, stored=None, planar=0, rescale=None, rows=None, cols=None,
           series=None, position=0.0):
    """A native file of smooth frames, with private elements after its pixel data."""
    path = os.path.join(work, name)
    ds = dicom_datasets.new_dataset(path, "1.2.840.10008.5.1.4.1.1.20")
    ds.PatientName, ds.PatientID, ds.Modality, ds.StudyDate = "Deflated^Pat", "DF-%d" % bits, "NM", "20261218"
    ds.StudyDescription, ds.SeriesDescription = "Deflated study", "Deflated series"
    ds.SeriesInstanceUID = series or generate_uid()
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.ImagePositionPatient = [0, 0, position]
    ds.PixelSpacing = [2.5, 2.5]
    rows, cols = rows or rng.randrange(16, 40), cols or rng.randrange(16, 40)
    ds.Rows, ds.Columns, ds.SamplesPerPixel = rows, cols, samples
    if frames > 1:
        ds.NumberOfFrames = frames
    stored = stored or bits
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, stored, stored - 1, int(signed)
    ds.PhotometricInterpretation = "RGB" if samples == 3 else "MONOCHROME2"
    if samples == 3:
        ds.PlanarConfiguration = planar
    if rescale:
        ds.RescaleSlope, ds.RescaleIntercept = rescale
    y, x = np.mgrid[0:rows, 0:cols]
    low, high = (-(1 << (stored - 1)), (1 << (stored - 1)) - 1) if signed else (0, (1 << stored) - 1)
    wave = np.stack([0.5 + 0.45 * np.sin((x + 3 * f) / 4.0) * np.cos((y - f) / 6.0) for f in range(frames)])
    noise = np.random.default_rng(rng.randrange(1 << 30)).uniform(-2, 2, wave.shape)
    picture = low + (high - low) * wave + noise
    picture = np.clip(np.rint(picture), low, high)
    if samples == 3:
        picture = np.stack([picture, high - picture, picture * 0.5], axis=-1)
        if planar:
            picture = np.moveaxis(picture, -1, 1)  # frame, plane, row, column
    kind = {8: np.int8 if signed else np.uint8, 16: np.int16 if signed else np.uint16}[bits]
    ds.PixelData = picture.astype(kind).tobytes()
    # Private elements after the pixel data: the whole data set is read.
    block = ds.private_block(0x7FE1, "CORVANE DEFLATE TEST", create=True)
    block.add_new(0x01, "OB", bytes(range(256)) * 3)
    block.add_new(0x02, "LO", "after the pixels")
    ds.save_as(path, write_like_original=False)
    return path


def deflate(src, name):
    out = os.path.join(work, name)
    subprocess.run(["dcmconv", "+td", src, out], check=True, capture_output=True, timeout=120)
    return out


def stream_span(path):
    """Where the deflate stream starts and ends in a deflated file."""
    data = open(path, "rb").read()
    meta = pydicom.dcmread(path, stop_before_pixels=True)
    start = 132 + 12 + meta.file_meta.FileMetaInformationGroupLength
    inflater = zlib.decompressobj(-15)
    inflater.decompress(data[start:])
    return start, len(data) - len(inflater.unused_data)


def pydicom_md5s(path):
    """studyprobe's frame MD5s (grey samples little endian; RGB bytes interleaved) of pydicom's pixels."""
    ds = pydicom.dcmread(path)
    arr = ds.pixel_array
    if int(getattr(ds, "NumberOfFrames", 1) or 1) == 1:
        arr = arr[np.newaxis]
    return [hashlib.md5(np.ascontiguousarray(f).astype(f.dtype.newbyteorder("<")).tobytes()).hexdigest()
            for f in arr]


def without_names(line):
    """A study's JSON line without the file's name."""
    line = json.loads(json.dumps(line))
    line.pop("file", None)
    line["info"].pop("fileName", None)
    return line


cases = {
    "u8_1": dict(bits=8, frames=1),
    "u16_12bit_8": dict(bits=16, frames=8, stored=12),
    "s16_rescaled_64": dict(bits=16, frames=64, signed=True, rescale=(0.5, -100), rows=20, cols=24),
    "s16_8": dict(bits=16, frames=8, signed=True, stored=14),
    "rgb8_2": dict(bits=8, frames=2, samples=3),
    "rgb8_planar_1": dict(bits=8, frames=1, samples=3, planar=1),
}
pairs = {}
for name, options in cases.items():
    original = native(name + ".dcm", **options)
    pairs[name] = (original, deflate(original, name + "_deflated.dcm"))

# 1. The tool's deflated files hold the original data sets, element for element.
for name, (original, deflated) in pairs.items():
    a, b = pydicom.dcmread(original), pydicom.dcmread(deflated)
    if b.file_meta.TransferSyntaxUID != DEFLATED:
        errors.append(f"{name}: dcmconv wrote {b.file_meta.TransferSyntaxUID}")
    differ = [str(e.tag) for e in a if e.tag not in b or b[e.tag].value != e.value]
    if differ or len(a) != len(b):
        errors.append(f"{name}: pydicom reads {len(b)} elements, {len(a)} in the original; differ: {differ[:5]}")

# 2. studyprobe reads each deflated file as its original, with pydicom's pixels.
results, crashes = opened_each(probe, [p for pair in pairs.values() for p in pair])
errors += [f"{path}: {text}" for path, text in crashes]
for name, (original, deflated) in pairs.items():
    (want, want_err), (got, got_err) = results[original], results[deflated]
    if not want or not got:
        errors.append(f"{name}: not opened: {want_err.strip()[-200:]} {got_err.strip()[-200:]}")
        continue
    if without_names(got) != without_names(want):
        errors.append(f"{name}: the deflated file reads otherwise than its original:\n  {got}\n  {want}")
    if "rescale" in cases[name]:
        continue  # the loaded pixels are rescaled: compared with the original's above
    colour = cases[name].get("samples") == 3
    frames = [m for image in got["images"] for m in image["rgb_md5" if colour else "frame_md5"]]
    if frames != pydicom_md5s(deflated):
        errors.append(f"{name}: frames differ from pydicom's decoding of the deflated file")

# 3. A deflated series, joined and written: explicit VR little endian, native pixels.
series = generate_uid()
slices = [deflate(native("slice%d.dcm" % k, 16, 1, rows=18, cols=22, series=series, position=4.0 * k),
                  "slice%d_deflated.dcm" % k) for k in range(3)]
joined = os.path.join(work, "joined.dcm")
proc = subprocess.run([probe, "--series", "--write-dicom", joined] + slices, capture_output=True, text=True,
                      timeout=120)
if proc.returncode != 0:
    errors.append(f"series: studyprobe exit {proc.returncode}: {proc.stderr.strip()[-300:]}")
else:
    written = pydicom.dcmread(joined)
    if written.file_meta.TransferSyntaxUID != "1.2.840.10008.1.2.1":
        errors.append(f"series: written as {written.file_meta.TransferSyntaxUID}")
    want = np.stack([pydicom.dcmread(s).pixel_array for s in slices])
    if written.pixel_array.shape != want.shape or not np.array_equal(written.pixel_array, want):
        errors.append("series: the written pixels differ from the slices'")

# 4. Streams cut short and corrupt.
faulty = {}
data = open(pairs["u16_12bit_8"][1], "rb").read()
start, end = stream_span(pairs["u16_12bit_8"][1])
for n in range(12):
    cut = rng.randrange(start + 1, end)
    path = os.path.join(work, "cut%d.dcm" % n)
    open(path, "wb").write(data[:cut])
    faulty[path] = ("cut", f"cut at {cut} of the stream {start}..{end}")
# A final block of type 3 (none such) in place of the stream's first byte:
# nothing inflates, the file is refused as one cut before its header ends.
corrupt = bytearray(data)
corrupt[start] |= 0x07
path = os.path.join(work, "corrupt_block.dcm")
open(path, "wb").write(bytes(corrupt))
faulty[path] = ("refused", "first block of type 3")
for n in range(12):
    damaged = bytearray(data)
    for _ in range(rng.randrange(1, 4)):
        damaged[rng.randrange(start, end)] ^= 1 << rng.randrange(8)
    path = os.path.join(work, "flipped%d.dcm" % n)
    open(path, "wb").write(bytes(damaged))
    faulty[path] = ("flipped", "bits flipped")
results, crashes = opened_each(probe, list(faulty))
errors += [f"{faulty.get(path, ('', path))[1]}: {text}" for path, text in crashes]
for path, (kind, what) in faulty.items():
    line, err = results[path]
    if kind == "flipped":
        continue  # anything but a crash: raw deflate has no checksum
    if line:
        errors.append(f"{os.path.basename(path)} ({what}): opened, {len(line['images'])} images")
    elif kind == "refused" and "no format recognised" not in err:
        errors.append(f"{os.path.basename(path)} ({what}): not refused: {err.strip()[-300:]}")
    elif err and "no format recognised" not in err:
        reason = "the deflated data set is " + ("cut short" if kind == "cut" else "corrupt")
        if f"message: {path}: {reason}" not in err:
            errors.append(f"{os.path.basename(path)} ({what}): {err.strip()[-300:]}")

dicom_datasets.finish(errors, f"(DEFLATED_SEED={seed} repeats this run)")
