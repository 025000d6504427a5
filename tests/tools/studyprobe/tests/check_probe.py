#!/usr/bin/python3
"""Checks studyprobe JSON lines against the test-format files they describe.

usage: check_probe.py OUTPUT HEADER DATA WIDTH HEIGHT IMAGES SLOTS BITS [OUTPUT HEADER ...]
Each group of eight arguments is one probe run's output and its study (one
Python start for them all).
The frame MD5s are recomputed here from the data file (little-endian samples,
each image's time slots one after the other)."""
import hashlib
import json
import os
import sys

errors = []


def field(text, size=64):
    """What the summary record's fixed text field of size bytes keeps: at most
    size - 1 bytes, cut at a character boundary (a long temporary folder is
    cut)."""
    return text.encode()[:size - 1].decode("utf-8", "ignore")


def check(out, header, data, width, height, images, slots, bits):
    width, height, images, slots, bits = map(int, (width, height, images, slots, bits))

    def expect(what, got, want):
        if got != want:
            errors.append(f"{header}: {what}: {got!r} != {want!r}")

    lines = [l for l in open(out, encoding="ascii").read().splitlines() if l]
    if len(lines) != 1:
        errors.append(f"{header}: not one line: {lines!r}")
        return
    probe = json.loads(lines[0])
    expect("file", probe["file"], header)
    expect("format", probe["format"], "CCompanionTestStdy")
    expect("head", probe["head"], 0)
    info = probe["info"]
    for key, want in (("valid", 1), ("typeCode", "intf"), ("typeName", "Companion test study"),
                      ("patientName", "Probe^Pat"), ("patientId", "P-1"), ("width", width), ("height", height),
                      ("numImages", images), ("numTimeSlots", slots), ("bitsPerPixel", bits), ("numFiles", 1),
                      ("fileName", field(os.path.basename(header))), ("folder", field(os.path.dirname(header) + "/"))):
        expect("info." + key, info.get(key), want)
    expect("info fields", len(info), 24)
    raw = open(data, "rb").read()
    frame = width * height * bits // 8
    expect("image count", len(probe["images"]), images)
    for i, image in enumerate(probe["images"]):
        for key, want in (("index", i), ("width", width), ("height", height), ("frames", slots), ("bits", bits)):
            expect(f"image {i} {key}", image[key], want)
        want = [hashlib.md5(raw[(i * slots + f) * frame:(i * slots + f + 1) * frame]).hexdigest()
                for f in range(slots)]
        expect(f"image {i} frame_md5", image["frame_md5"], want)


args = sys.argv[1:]
assert args and len(args) % 8 == 0, "groups of eight arguments"
for at in range(0, len(args), 8):
    check(*args[at:at + 8])
if errors:
    print("\n".join(errors))
    sys.exit(1)
