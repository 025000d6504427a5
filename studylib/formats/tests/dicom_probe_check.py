#!/usr/bin/python3
"""DICOM files made by DCMTK tools and pydicom, opened with studyprobe.

usage: dicom_probe_check.py STUDYPROBE WORKDIR

Each file's frame MD5s (grey images) or RGB MD5s (colour images) must equal
those pydicom computes on a copy that DCMTK decompressed (dcmdjpeg, dcmdrle,
dcmconv +te), and its study info must hold the data set's values."""
import hashlib
import os
import shutil
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

from probe_batches import opened_each

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
errors = []


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def native(name, rows=48, cols=40, bits=16, signed=False, frames=1, samples=1, planar=0, palette=False,
           slots=0, extra=None, seed=1):
    rng = np.random.default_rng(seed)
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.20"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    path = os.path.join(work, name)
    ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.PatientName, ds.PatientID, ds.StudyDate = "Probe^Pat", "P-21", "20260314"
    ds.Modality, ds.SeriesDescription, ds.Manufacturer = "NM", "Stress", "Maker"
    ds.SeriesInstanceUID = generate_uid()
    ds.Rows, ds.Columns = rows, cols
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = bits, bits, bits - 1
    ds.PixelRepresentation = 1 if signed else 0
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = "RGB" if samples == 3 else ("PALETTE COLOR" if palette else "MONOCHROME2")
    if samples == 3:
        ds.PlanarConfiguration = planar
    if frames > 1:
        ds.NumberOfFrames = frames
    if slots:
        ds.NumberOfTimeSlots = slots
    dtype = {8: np.uint8, 16: np.uint16}[bits] if not signed else {8: np.int8, 16: np.int16}[bits]
    info = np.iinfo(dtype)
    # Smooth pictures with some noise: the JPEG coders get something real to do.
    y, x = np.mgrid[0:rows, 0:cols]
    planes = []
    for f in range(frames * samples):
        base = (np.sin(x / 7.0 + f) + np.cos(y / 5.0 - f)) * 0.25 + 0.5
        span = min(info.max, 4000) if bits == 16 else info.max
        v = base * span * 0.9 + rng.integers(0, 8, size=base.shape)
        if signed:
            v -= span / 2
        planes.append(np.clip(v, info.min, info.max).astype(dtype))
    arr = np.stack(planes).reshape(frames, samples, rows, cols)
    if samples == 3 and planar == 0:
        raw = arr.transpose(0, 2, 3, 1)
    else:
        raw = arr
    if palette:
        ds.RedPaletteColorLookupTableDescriptor = [256, 0, 16]
        ds.GreenPaletteColorLookupTableDescriptor = [256, 0, 16]
        ds.BluePaletteColorLookupTableDescriptor = [256, 0, 16]
        ramp = np.arange(256, dtype=np.uint16)
        ds.RedPaletteColorLookupTableData = (ramp * 257).tobytes()
        ds.GreenPaletteColorLookupTableData = ((255 - ramp) * 257).tobytes()
        ds.BluePaletteColorLookupTableData = (((ramp * 7) % 256) * 257).astype(np.uint16).tobytes()
    for key, value in (extra or {}).items():
        setattr(ds, key, value)
    ds.PixelData = raw.tobytes()
    ds.save_as(path, write_like_original=False)
    return path


def reference(path, zero_last_rows=False):
    """Per data-set frame: bytes to hash (grey samples little-endian, or RGB).
    The reader zeroes the last two rows of 8-bit lossy JPEG frames."""
    plain = path + ".plain"
    ds = pydicom.dcmread(path)
    ts = ds.file_meta.TransferSyntaxUID
    if ts == "1.2.840.10008.1.2.5":
        run("dcmdrle", path, plain)
    elif ts.startswith("1.2.840.10008.1.2.4."):
        run("dcmdjpeg", path, plain)
    elif ts == "1.2.840.10008.1.2.1":
        plain = path  # explicit little endian already: dcmconv +te would copy it as it is
    else:
        run("dcmconv", "+te", path, plain)
    ds = pydicom.dcmread(plain)
    arr = ds.pixel_array
    frames = int(getattr(ds, "NumberOfFrames", 1) or 1)
    samples = ds.SamplesPerPixel
    if frames == 1:
        arr = arr[np.newaxis]
    out = []
    for f in arr:
        if zero_last_rows and ds.BitsAllocated == 8:
            f = f.copy()
            f[-2:] = 0
        if ds.PhotometricInterpretation == "PALETTE COLOR":
            luts = [np.frombuffer(getattr(ds, c + "PaletteColorLookupTableData"), "<u2") >> 8
                    for c in ("Red", "Green", "Blue")]
            f = np.stack([l[f] for l in luts], axis=-1).astype(np.uint8)
        if samples == 3 or ds.PhotometricInterpretation == "PALETTE COLOR":
            out.append(("rgb", hashlib.md5(np.ascontiguousarray(f, dtype=np.uint8).tobytes()).hexdigest()))
        else:
            le = f.astype(f.dtype.newbyteorder("<"))
            out.append(("grey", hashlib.md5(le.tobytes()).hexdigest()))
    return out, ds


# Every file is made first, then opened thirty to a probe run, and each
# result checked as below (then: more checks on its line).
pending = []


def check(path, what, slots=1, ref_path=None, then=None):
    pending.append((path, what, slots, ref_path, then))


def compare(line, path, what, slots, ref_path):
    ref_path = ref_path or path
    ts = pydicom.dcmread(ref_path, stop_before_pixels=True).file_meta.TransferSyntaxUID
    ref, ds = reference(ref_path, ts in ("1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51"))
    images = line["images"]
    per_slot = len(ref) // slots
    if len(images) != per_slot:
        errors.append(f"{what}: {len(images)} images, expected {per_slot}")
        return line
    for i, image in enumerate(images):
        for t in range(slots):
            kind, want = ref[t * per_slot + i]
            got = image["rgb_md5" if kind == "rgb" else "frame_md5"][t]
            if got != want:
                errors.append(f"{what}: image {i} frame {t} md5 {got} != {want}")
    info = line["info"]
    for key, want in (("width", ds.Columns), ("height", ds.Rows), ("bitsPerPixel", ds.BitsAllocated),
                      ("numTimeSlots", slots), ("typeCode", "dicm"), ("typeName", "Dicom vers 3")):
        if info[key] != want:
            errors.append(f"{what}: info {key} {info[key]!r} != {want!r}")
    return line


def study_texts(line, what):
    info = line["info"]
    for key, want in (("patientName", "Probe Pat"), ("patientId", "P-21"), ("date", "20260314"),
                      ("description", "Stress:NM"), ("formatText", "Maker"), ("compressed", 0)):
        if info[key] != want:
            errors.append(f"{what}: info {key} {info[key]!r} != {want!r}")


def rle_info(line, what):
    if not (line["info"]["compressed"] == 1 and line["info"]["formatText"].startswith("RLE ")):
        errors.append(f"{what}: info {line['info']}")


# Native data in every layout, then the same data through DCMTK's converters and coders.
cases = [
    ("gray16.dcm", dict(bits=16)),
    ("gray8.dcm", dict(bits=8, seed=2)),
    ("signed16.dcm", dict(bits=16, signed=True, seed=3)),
    ("multi16.dcm", dict(bits=16, frames=4, seed=4)),
    ("gated16.dcm", dict(bits=16, frames=8, slots=4, seed=5)),
    ("rgb.dcm", dict(bits=8, samples=3, seed=6)),
    ("rgbplanar.dcm", dict(bits=8, samples=3, planar=1, frames=2, seed=7)),
    ("palette.dcm", dict(bits=8, palette=True, seed=8)),
]
made = {name: (native(name, **kw), kw) for name, kw in cases}
for name, (path, kw) in made.items():
    slots = kw.get("slots", 1) or 1
    check(path, name, slots, then=study_texts if name == "gray16.dcm" else None)
    stem = path[:-4]
    for flag in ("+te", "+tb", "+ti"):
        out = f"{stem}{flag[1:]}.dcm"
        run("dcmconv", flag, path, out)
        check(out, f"{name} {flag}", slots)
    # A bare data set that opens with the elements the probe knows.
    ds = pydicom.dcmread(path)
    for keyword in ("PatientName", "PatientID", "SeriesDescription", "Manufacturer"):
        delattr(ds, keyword)
    ds.save_as(stem + "_lean.dcm")
    out = stem + "_bare.dcm"
    run("dcmconv", "-F", "+ti", stem + "_lean.dcm", out)
    check(out, f"{name} bare data set", slots, stem + "_lean.dcm")
    out = stem + "_rle.dcm"
    run("dcmcrle", path, out)
    check(out, f"{name} RLE", slots, then=rle_info)
    if kw.get("palette"):
        continue
    for flags in (("+el",), ("+el", "+fs", "1"), ("+eb",), ("+e1",), ("+eb", "+fs", "1")):
        if flags[0] == "+eb" and kw.get("bits") == 16:
            continue
        if kw.get("signed") and flags[0] != "+el":
            continue
        out = f"{stem}_{'_'.join(f.strip('+') for f in flags)}.dcm"
        run("dcmcjpeg", *flags, path, out)
        check(out, f"{name} dcmcjpeg {' '.join(flags)}", slots)

# A picture from ImageMagick, wrapped by img2dcm as baseline JPEG.
jpg = os.path.join(work, "picture.jpg")
run("convert", "-size", "64x48", "gradient:red-blue", "-quality", "90", jpg)
out = os.path.join(work, "img2dcm.dcm")
run("img2dcm", jpg, out)
check(out, "img2dcm JPEG")

results, crashes = opened_each(probe, [case[0] for case in pending])
errors += [f"{path}: {text}" for path, text in crashes]
for path, what, slots, ref_path, then in pending:
    line, stderr = results[path]
    if line is None:
        errors.append(f"{what}: not opened: {stderr.strip()}")
    elif compare(line, path, what, slots, ref_path) and then:
        then(line, what)

if errors:
    print("\n".join(errors))
    sys.exit(1)
print("ok")
