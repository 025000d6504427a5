#!/usr/bin/python3
"""The camera study formats end to end: files built from the formats' layouts
(camera_files.py) opened by studyprobe as their class, with the header's texts,
image counts, frames and pixels; truncated and out-of-range files refused
cleanly.

usage: check_camera.py STUDYPROBE [CASE-PREFIX]
"""
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import camera_files as cf  # noqa: E402

PROBE = sys.argv[1]
ONLY = sys.argv[2] if len(sys.argv) > 2 else ""
WORK = tempfile.mkdtemp(prefix="camera_")
failures = []


def path(name):
    return os.path.join(WORK, name)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)
    return path(name)


def probe(file, as_class=None):
    args = [PROBE] + (["--as", as_class] if as_class else []) + [file]
    p = subprocess.run(args, capture_output=True, text=True, timeout=60)
    if p.returncode < 0 or p.returncode > 4 or "Sanitizer" in p.stderr or "runtime error" in p.stderr:
        failures.append("%s: crashed (%d) %s" % (file, p.returncode, p.stderr[-400:]))
        return p.returncode, None, p.stderr
    lines = p.stdout.strip().splitlines()
    return p.returncode, (json.loads(lines[-1]) if lines else None), p.stderr


def md5(values, bits, real=False):
    return hashlib.md5(cf.pack(values, bits, False, real)).hexdigest()


def expect(name, as_class, images, info=None, bits=None, real=False):
    """images: list of frame value lists per image."""
    if ONLY and not name.startswith(ONLY):
        return None
    rc, out, err = probe(path(name), as_class)
    if rc != 0 or out is None:
        failures.append("%s: not opened (%d) %s" % (name, rc, err.strip()[-300:]))
        return None
    if out.get("format") != as_class and as_class:
        failures.append("%s: opened as %s" % (name, out.get("format")))
    got = [im["frame_md5"] for im in out["images"]]
    want = [[md5(f, bits, real) for f in frames] for frames in images]
    if got != want:
        failures.append("%s: %d images, frame MD5s differ (got %d images of %s frames)"
                        % (name, len(want), len(got), [len(g) for g in got]))
    for key, value in (info or {}).items():
        if out["info"].get(key) != value:
            failures.append("%s: info %s = %r, expected %r" % (name, key, out["info"].get(key), value))
    return out


def refused(name, as_class=None):
    if ONLY and not name.startswith(ONLY):
        return
    rc, out, err = probe(path(name), as_class)
    if rc == 0:
        failures.append("%s: a bad file was opened" % name)
    elif rc not in (3, 4):
        failures.append("%s: exit %d" % (name, rc))


def truncations(name, as_class=None):
    """Cut short or overwritten in places: any result but a crash."""
    if ONLY and not name.startswith(ONLY):
        return
    data = open(path(name), "rb").read()
    rnd = random.Random(len(data))
    for i, cut in enumerate(sorted({8, 100, len(data) // 3, len(data) // 2, len(data) - 7})):
        probe(write("cut%d_%s" % (i, name), data[:max(cut, 1)]), as_class)
    for i in range(10):
        b = bytearray(data)
        for _ in range(6):
            b[rnd.randrange(min(len(b), 4096))] = rnd.randrange(256)
        probe(write("bad%d_%s" % (i, name), bytes(b)), as_class)


def by_image(frames, images, slots):
    return [[frames[(n, k)] for k in range(slots)] for n in range(images)]


# ---------------------------------------------------------------- ADAC
def adac_cases():
    cases = [  # name, columns, rows, bits, kind, key41, key86, units, gated text, images in file
        ("adac_static8.img", 16, 12, 8, "SP", 2, 3, 1, "", None),
        ("adac_dyn16.img", 20, 10, 16, "DP", 1, 4, 2, "", None),
        ("adac_static32.img", 8, 8, 32, "SP", 1, 2, 4, "", None),
        ("adac_gated_proj.img", 16, 16, 16, "GE", 4, 5, 4, "", 5),
        ("adac_gated_recon.img", 12, 12, 16, "GE", 2, 3, 2, "GSPECT", 4),
    ]
    for name, w, h, bits, kind, k41, k86, units, gated, file_images in cases:
        data, frames, slots = cf.adac_file(w, h, bits, kind, k41, k86, units, gated, file_images=file_images)
        write(name, data)
        images = len({n for n, _ in frames})
        expect(name, "CADACStdy", by_image(frames, images, slots),
               {"typeCode": "adac", "patientName": "DOE^JOHN", "patientId": "ID4711", "numImages": images,
                "numTimeSlots": slots, "width": w, "height": h, "bitsPerPixel": bits,
                "description": "Cardiac  SER A", "formatText": "SITE1",
                "floatPixels": 1 if bits == 32 else 0}, bits=bits, real=bits == 32)
    truncations("adac_gated_proj.img", "CADACStdy")
    # Out-of-range headers: a directory running past the header, a value
    # offset past it, a zero matrix or slice count, a foreign signature or kind.
    good, _, _ = cf.adac_file(16, 12, 8, "SP", 2, 3)
    bad = {
        "adac_many_entries.img": patched(good, [(6, "u16", 400)], True),
        "adac_value_outside.img": patched(good, [(14, "u16", 1030)], True),
        "adac_zero_columns.img": cf.adac_file(0, 12, 8, "SP", 2, 3)[0],
        "adac_zero_key41.img": cf.adac_file(16, 12, 8, "SP", 0, 3)[0],
        "adac_signature.img": patched(good, [(0, "text", "adac99")], True),
        "adac_kind.img": good.replace(b"SP\0", b"QQ\0", 1),
        "adac_pixel_format.img": cf.adac_file(16, 12, 8, "SP", 2, 3, extra_keys=[(42, "u16", 12)])[0],
    }
    for name, data in bad.items():
        write(name, data)
        refused(name, "CADACStdy")


def patched(data, rows, big):
    """data with each (offset, kind, value) row written over it."""
    out = bytearray(data)
    for offset, kind, value in rows:
        piece = cf.header(offset + 64, [(offset, kind, value)], big)[offset:]
        width = len(value) if kind in ("text", "raw") else len(cf.struct.pack(cf.KINDS[kind], 0))
        out[offset:offset + width] = piece[:width]
    return bytes(out)


GROUPS = [adac_cases]

try:
    for group in GROUPS:
        group()
finally:
    shutil.rmtree(WORK, ignore_errors=True)
for f in failures:
    print("FAIL", f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
