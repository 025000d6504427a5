#!/usr/bin/python3
"""Truncated and corrupted copies of DICOM files (native, RLE, lossless and
baseline JPEG, multi-frame, bare data set) opened with studyprobe: each
gives exit 0, 3 or 4 and never crashes (a signal, or a sanitizer report, is
a failure).

usage: dicom_corrupt_check.py STUDYPROBE WORKDIR"""
import os
import random
import shutil
import struct
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

from probe_batches import crashes

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
rng = random.Random(21)
errors = []


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def native(path, bits, frames, samples=1):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.20"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
    ds.PatientName, ds.PatientID, ds.Modality = "Cut^File", "C1", "NM"
    ds.Rows, ds.Columns, ds.NumberOfFrames = 24, 20, frames
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, bits, bits - 1, 0
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = "RGB" if samples == 3 else "MONOCHROME2"
    if samples == 3:
        ds.PlanarConfiguration = 0
    dtype = np.uint8 if bits == 8 else np.uint16
    ds.PixelData = np.random.default_rng(3).integers(0, 200, size=frames * 24 * 20 * samples).astype(dtype).tobytes()
    ds.save_as(path, write_like_original=False)


sources = []
base16 = os.path.join(work, "n16.dcm")
native(base16, 16, 3)
base8 = os.path.join(work, "n8.dcm")
native(base8, 8, 2)
rgb = os.path.join(work, "rgb.dcm")
native(rgb, 8, 1, 3)
sources += [base16, base8, rgb]
for src, flags, name in ((base16, ["dcmcrle"], "rle16.dcm"), (rgb, ["dcmcrle"], "rlergb.dcm"),
                         (base16, ["dcmcjpeg", "+el"], "ll16.dcm"), (base8, ["dcmcjpeg", "+eb", "+fs", "1"], "jb8.dcm"),
                         (rgb, ["dcmcjpeg", "+eb"], "jrgb.dcm"), (base16, ["dcmconv", "-F", "+ti"], "bare.dcm")):
    out = os.path.join(work, name)
    run(*flags, src, out)
    sources.append(out)


count = 0
paths = []
for src in sources:
    data = open(src, "rb").read()
    variants = []
    for _ in range(12):
        variants.append(data[: rng.randrange(1, len(data))])
    for _ in range(12):
        # A length field made huge or odd: flip bytes just after a tag-like spot.
        b = bytearray(data)
        at = rng.randrange(132, len(b) - 8)
        b[at:at + 4] = struct.pack("<I", rng.choice([0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFF, 0x8001, 3]))
        variants.append(bytes(b))
    for _ in range(6):
        b = bytearray(data)
        for _ in range(20):
            b[rng.randrange(len(b))] = rng.randrange(256)
        variants.append(bytes(b))
    for n, v in enumerate(variants):
        path = os.path.join(work, "bad_%s_%d.dcm" % (os.path.basename(src)[:-4], n))
        with open(path, "wb") as out:
            out.write(v)
        paths.append(path)
        count += 1
bad = crashes(probe, paths)
errors += ["%s: %s" % crash for crash in bad]
for path in set(paths) - {where for where, _ in bad}:
    os.unlink(path)

if errors:
    print("\n".join(errors))
    sys.exit(1)
print(f"ok: {count} files")
