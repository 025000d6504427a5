#!/usr/bin/python3
"""RLE data sets made at test time by DCMTK's dcmcrle, opened with studyprobe
beside DCMTK's dcmdrle and GDCM's gdcmconv --raw.

usage: dicom_rle_frames_check.py STUDYPROBE WORKDIR

- Whole files (grey 8 bits of an odd size, 16 bits unsigned and signed, RGB
  by pixel and by plane, 1 to 3 frames): every frame equals the native
  original's bit for bit, as dcmdrle's decoding does.
- Damaged frames, each refused with a message naming the file, the frame, RLE
  and the segment: 16 bytes flipped in the middle of a segment of a 16-bit
  frame (dcmdrle and gdcmconv refuse it too); the frame's last segment cut
  short, its fragment shortened with it, in the last frame (gdcmconv refuses
  it, dcmdrle fills the missing samples and warns: a frame with samples
  missing is not shown here) and in a middle one (both refuse); a header whose segment count does not fit the data set (both
  refuse); a segment whose last run runs past its plane (gdcmconv refuses it,
  dcmdrle drops the surplus).  The file's first frame still loads.
The work folder is removed at the end."""
import atexit
import json
import os
import shutil
import struct
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.encaps import encapsulate, generate_pixel_data_frame

import dicom_datasets
from probe_batches import opened_each

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
atexit.register(shutil.rmtree, work, True)  # on success and failure alike
errors = []


def at(name):
    return os.path.join(work, name)


def native(name, frames, bits, signed=False, samples=1, rows=64, cols=64, planar=False):
    path = at(name + ".dcm")
    ds = dicom_datasets.new_dataset(path, "1.2.840.10008.5.1.4.1.1.7")
    ds.PatientName, ds.PatientID, ds.Modality = "Rle^Frames", "RF-1", "OT"
    ds.Rows, ds.Columns, ds.NumberOfFrames = rows, cols, frames
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, bits, bits - 1, int(signed)
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = "RGB" if samples == 3 else "MONOCHROME2"
    if samples == 3:
        ds.PlanarConfiguration = int(planar)
    # Smooth rows with noise: runs and literals both.
    y, x = np.mgrid[0:rows, 0:cols]
    noise = np.random.default_rng(frames * 31 + bits)
    top = (1 << (bits - 1)) if signed else (1 << bits)
    planes = []
    for f in range(frames):
        a = (x * 37 + y * 11 + 500 * f) % (top // 2) + noise.integers(0, 4, x.shape) * (x % 5 == 0)
        planes.append(a - (top // 4 if signed else 0))
    arr = np.stack(planes)
    if samples == 3:
        arr = np.stack([arr, arr // 2, arr // 3], axis=1 if planar else -1)
    dtype = {8: np.int8 if signed else np.uint8, 16: np.int16 if signed else np.uint16}[bits]
    ds.PixelData = arr.astype(dtype).tobytes()
    ds.save_as(path, write_like_original=False)
    return path


def tool_ok(*cmd):
    return subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120).returncode == 0


def frames_of(path):
    ds = pydicom.dcmread(path)
    return ds, list(generate_pixel_data_frame(ds.PixelData, int(getattr(ds, "NumberOfFrames", 1) or 1)))


def with_frames(src, name, frames):
    """src's data set with these coded frames, one fragment each."""
    ds, _ = frames_of(src)
    ds.PixelData = encapsulate(frames)
    ds["PixelData"].is_undefined_length = True
    path = at(name)
    ds.save_as(path, write_like_original=False)
    return path


def md5s(line):
    key = "rgb_md5" if line["images"] and "rgb_md5" in line["images"][0] else "frame_md5"
    return [m for image in line["images"] for m in image[key]]


def frame_md5s(path, images):
    """The MD5s of each of these images' frames as studyprobe hands them out,
    each image loaded alone (None, with the error text, where it fails)."""
    out = []
    for image in images:
        env = dict(os.environ, STUDYPROBE_ONLY_IMAGE=str(image))
        proc = subprocess.run([probe, path], capture_output=True, text=True, timeout=300, env=env)
        if "Sanitizer" in proc.stderr or "runtime error" in proc.stderr:
            errors.append(f"{os.path.basename(path)}: {proc.stderr[-400:]}")
        lines = proc.stdout.splitlines()
        ok = lines and proc.returncode == 0
        out.append((json.loads(lines[0])["images"][image]["frame_md5"] if ok else None, proc.stderr))
    return out


sources = [native("grey8", 2, 8, rows=33, cols=31), native("grey16", 3, 16), native("signed16", 2, 16, signed=True),
           native("rgb", 2, 8, samples=3), native("rgbplanar", 1, 8, samples=3, planar=True)]
coded = {}
for src in sources:
    out = src[:-4] + "_rle.dcm"
    subprocess.run(["dcmcrle", src, out], check=True, stdout=subprocess.DEVNULL, timeout=120)
    coded[src] = out
    back = src[:-4] + "_dcmdrle.dcm"
    if not tool_ok("dcmdrle", out, back):
        errors.append(f"{os.path.basename(out)}: dcmdrle failed")
    coded[back] = None

# Whole files: ours and dcmdrle's decoding against the native original.
results, crashes = opened_each(probe, list(sources) + [p for p in coded.values() if p] +
                               [p for p, v in coded.items() if v is None])
errors.extend(f"{path}: {text}" for path, text in crashes)
for src in sources:
    want, _ = results[src]
    for path in (coded[src], src[:-4] + "_dcmdrle.dcm"):
        line, err = results[path]
        if not line or not want:
            errors.append(f"{os.path.basename(path)}: not opened: {err.strip()[-300:]}")
        elif md5s(line) != md5s(want) or not md5s(want):
            errors.append(f"{os.path.basename(path)}: frames differ from the native original's")


def damaged(name, frame, change):
    """grey16's RLE file with frame `frame` (0-based) changed by change(bytes)."""
    _, frames = frames_of(coded[sources[1]])
    frames[frame] = bytes(change(bytearray(frames[frame])))
    return with_frames(coded[sources[1]], name, frames)


def segment(frame, k):
    count = struct.unpack_from("<I", frame, 0)[0]
    offsets = struct.unpack_from("<%dI" % count, frame, 4)
    return offsets[k], (offsets[k + 1] if k + 1 < count else len(frame))


def flip_middle(frame):
    begin, end = segment(frame, 0)
    middle = (begin + end) // 2
    for i in range(middle, middle + 16):
        frame[i] ^= 0xFF
    return frame


def cut_last(frame):
    begin, end = segment(frame, 1)
    return frame[:end - (end - begin) // 3]


def three_segments(frame):
    struct.pack_into("<I", frame, 0, 3)
    return frame


def run_past(frame):
    # The low bytes' plane as literal runs, the last of three bytes where two are left.
    begin, _ = segment(frame, 1)
    plane = bytes(range(256)) * 16
    runs = b"".join(bytes([127]) + plane[i:i + 128] for i in range(0, 3968, 128))
    runs += bytes([125]) + plane[3968:4094]
    runs += bytes([2]) + plane[4094:4096] + b"\x07"
    return frame[:begin] + runs


# (name, frame, change, dcmdrle refuses, gdcmconv refuses, the reason's words).
# dcmdrle decodes the last frame cut short (filling it), not a middle one.
cases = [("flipped.dcm", 1, flip_middle, True, True, "segment 1 of 2 ends"),
         ("cut.dcm", 2, cut_last, False, True, "segment 2 of 2 ends"),
         ("cutmiddle.dcm", 1, cut_last, True, True, "segment 2 of 2 ends"),
         ("segments.dcm", 1, three_segments, True, True, "the header gives 3 segments"),
         ("runpast.dcm", 1, run_past, False, True, "segment 2 of 2 runs past its 4096 bytes (a run of 3 at byte 4094)")]
# The damaged frame, and the first (whole) beside it.
whole = [md5 for md5, _ in frame_md5s(coded[sources[1]], range(3))]
for name, bad, change, dcmtk_refuses, gdcm_refuses, words in cases:
    path = damaged(name, bad, change)
    refused_dcmtk = not tool_ok("dcmdrle", path, at("d_" + name))
    refused_gdcm = not tool_ok("gdcmconv", "--raw", path, at("g_" + name))
    if (refused_dcmtk, refused_gdcm) != (dcmtk_refuses, gdcm_refuses):
        errors.append(f"{name}: dcmdrle refused {refused_dcmtk}, gdcmconv --raw {refused_gdcm}, "
                      f"expected {dcmtk_refuses} and {gdcm_refuses}")
    for f, (md5, err) in zip((0, bad), frame_md5s(path, (0, bad))):
        want = whole[f]
        if f == bad:
            if md5 is not None or path not in err or "frame %d: RLE: " % (f + 1) not in err or words not in err:
                errors.append(f"{name}: frame {f + 1} expected refused naming the file, the frame, RLE and "
                              f"'{words}': {'opened' if md5 else err.strip()[-300:]}")
        elif md5 != want:
            errors.append(f"{name}: frame {f + 1} {'differs' if md5 else 'not loaded: ' + err.strip()[-200:]}")

dicom_datasets.finish(errors)
