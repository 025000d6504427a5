#!/usr/bin/python3
"""Picture formats end to end: files made by ImageMagick, netpbm, ffmpeg, PIL
and by hand are opened by studyprobe; each frame's MD5 must equal the MD5 of
the pixels decoded independently (PIL, or the values written) converted to
grey the library's way.  Bad files must give a clear refusal, never a crash.

usage: check_pictures.py STUDYPROBE [CASE-PREFIX]
"""
import hashlib
import json
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import dicom_vr_lengths  # noqa: E402
from probe_batches import Later, crashed, crashes, run_parts  # noqa: E402

PROBE = sys.argv[1]
ONLY = sys.argv[2] if len(sys.argv) > 2 else ""
WORK = None  # the run's own folder, removed with everything in it at the end
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "image", "tests", "fixtures",
                        "jpeg")
failures = []
# Good and bad files are opened thirty to a probe run once their group made them all.
LATER = Later(PROBE)


def path(name):
    return os.path.join(WORK, name)


def run(*args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def probe(file, as_class=None):
    args = [PROBE] + (["--as", as_class] if as_class else []) + [file]
    p = subprocess.run(args, capture_output=True, text=True, timeout=60)
    if crashed(p):
        failures.append("%s: crashed (%d) %s" % (file, p.returncode, p.stderr[-400:]))
        return p.returncode, None, p.stderr
    line = p.stdout.strip().splitlines()
    return p.returncode, (json.loads(line[-1]) if line else None), p.stderr


def md5_8(values):
    return hashlib.md5(bytes(values)).hexdigest()


def md5_16(values):
    return hashlib.md5(struct.pack("<%dH" % len(values), *values)).hexdigest()


def rgb_grey(r, g, b):
    # white 765, a neutral pixel r + g + b
    return int(math.sqrt(r * r + g * g + b * b) * 765 / math.sqrt(3 * 255 * 255) + 0.5)


def gif_grey(r, g, b):
    return min(255, int(math.sqrt(r * r + g * g + b * b) * 0.57735 + 0.5))


def pict_grey(r, g, b):
    return int(math.sqrt(r * r + g * g + b * b) * 0.0022464901894451964)


def expect(name, as_class, md5s, info=None, file=None):
    if ONLY and not name.startswith(ONLY):
        return

    def check(out, err):
        if out is None:
            failures.append("%s: not opened %s" % (name, err.strip()[-300:]))
            return
        got = [m for im in out["images"] for m in im["frame_md5"]]
        if got != md5s:
            failures.append("%s: frame MD5s %s, expected %s" % (name, got, md5s))
        for key, value in (info or {}).items():
            if out["info"].get(key) != value:
                failures.append("%s: info %s = %r, expected %r" % (name, key, out["info"].get(key), value))
    failures.extend(LATER.open(file or path(name), ["--as", as_class] if as_class else [], check))


def refused(name, as_class=None, file=None):
    if ONLY and not name.startswith(ONLY):
        return

    def check(out, err):
        if out is not None:
            failures.append("%s: a bad file was opened" % name)
    failures.extend(LATER.open(file or path(name), ["--as", as_class] if as_class else [], check))


def pattern(w, h, seed, levels=256):
    rnd = random.Random(seed)
    return [rnd.randrange(levels) for _ in range(w * h)]


def write_pnm(name, w, h, pixels, colour=False, maxval=255):
    with open(path(name), "wb") as f:
        f.write(b"P6\n" if colour else b"P5\n")
        f.write(b"%d %d\n%d\n" % (w, h, maxval))
        if maxval > 255:
            f.write(struct.pack(">%dH" % len(pixels), *pixels))
        else:
            f.write(bytes(pixels))
    return path(name)


def truncations(name, as_class=None):
    """Every format's file cut short or overwritten in places is refused cleanly."""
    data = open(path(name), "rb").read()
    rnd = random.Random(len(data))
    cuts = sorted({8, 20, 40, len(data) // 3, len(data) // 2, len(data) - 7})
    bad = []
    for i, cut in enumerate(cuts):
        bad.append(path("cut%d_%s" % (i, name)))
        open(bad[-1], "wb").write(data[:max(cut, 1)])
    for i in range(12):
        b = bytearray(data)
        for _ in range(6):
            at = rnd.randrange(len(b))
            b[at] = rnd.choice([0, 0xFF, 0x80, rnd.randrange(256)])
        bad.append(path("bad%d_%s" % (i, name)))
        open(bad[-1], "wb").write(bytes(b))
    # any result but a crash
    failures.extend("%s: %s" % crash for crash in crashes(PROBE, bad, ["--as", as_class] if as_class else []))


# ---------------------------------------------------------------- JPEG
def jpeg_cases():
    w, h = 40, 30
    grey = [(x * 6 + y * 3) % 256 for y in range(h) for x in range(w)]
    write_pnm("g.pgm", w, h, grey)
    run("convert", path("g.pgm"), "-quality", "90", path("grey.jpg"))
    decoded = list(Image.open(path("grey.jpg")).convert("L").getdata())
    expect("grey.jpg", None, [md5_8(decoded)],
           {"bitsPerPixel": 8, "typeCode": "jpeg", "numImages": 1, "patientId": "40x30", "patientName": "grey.jpg"})
    colour = []
    for y in range(h):
        for x in range(w):
            colour += [x * 6 % 256, y * 8 % 256, (x + y) * 3 % 256]
    write_pnm("c.ppm", w, h, colour, colour=True)
    run("convert", path("c.ppm"), "-quality", "92", path("colour.jpg"))
    rgb = list(Image.open(path("colour.jpg")).convert("RGB").getdata())
    expect("colour.jpg", None, [md5_16([rgb_grey(*p) for p in rgb])], {"bitsPerPixel": 24})
    truncations("grey.jpg")
    # Without its end marker the picture is whole: PIL's pixels; cut inside the scan it is refused.
    whole = open(path("grey.jpg"), "rb").read()
    open(path("noend.jpg"), "wb").write(whole[:whole.rfind(b"\xff\xd9")])
    expect("noend.jpg", None, [md5_8(decoded)])
    scan = whole.find(b"\xff\xda")
    open(path("midscan.jpg"), "wb").write(whole[:(scan + len(whole)) // 2])
    refused("midscan.jpg")
    # 12-bit grey: the stream of a DCMTK-made extended JPEG, checked against dcmdjpeg.
    dcm = os.path.join(FIXTURES, "grey12_ee.dcm")
    raw = open(dcm, "rb").read()
    start, end = raw.find(b"\xff\xd8\xff"), raw.rfind(b"\xff\xd9")
    open(path("grey12.jpg"), "wb").write(raw[start:end + 2])
    run("dcmdjpeg", dcm, path("grey12.dcm"))
    plain = open(path("grey12.dcm"), "rb").read()
    rc, out, err = probe(path("grey12.jpg"))
    if out:
        count = out["info"]["width"] * out["info"]["height"]
        expect("grey12.jpg", None, [hashlib.md5(plain[-2 * count:]).hexdigest()], {"bitsPerPixel": 16})
    else:
        failures.append("grey12.jpg: not opened: " + err)
    # Files above 2,000,000 bytes are not JPEG studies.
    big = open(path("grey.jpg"), "rb").read()
    open(path("big.jpg"), "wb").write(big + b"\0" * (2000001 - len(big)))
    refused("big.jpg")


# ---------------------------------------------------------------- GIF
def gif_cases():
    w, h = 37, 23
    colour = []
    for y in range(h):
        for x in range(w):
            colour += [(x * 40) % 256, (y * 60) % 256, ((x // 3 + y) * 90) % 256]
    write_pnm("g.ppm", w, h, colour, colour=True)
    # One convert quantizes to 64 colours once and writes the three files
    # (plain, interlaced, with a comment and a delay): the same bytes as a run
    # for each, where each run's quantizing (with its dithering) takes over a
    # second of processor time.
    run("convert", path("g.ppm"), "-colors", "64", "-write", path("plain.gif"), "-interlace", "GIF", "-write",
        path("interlaced.gif"), "-interlace", "None", "-set", "comment", "made for a test", "-delay", "10",
        path("ext.gif"))
    for name in ("plain.gif", "interlaced.gif", "ext.gif"):
        im = Image.open(path(name))
        pal = im.getpalette()
        idx = list(im.getdata())
        grey = [gif_grey(*pal[3 * i:3 * i + 3]) for i in idx]
        expect(name, "CGIFStdy", [md5_8(grey)],
               {"typeCode": "GIF", "patientId": "37x23 8 bits", "numImages": 1})
    # The classifier never takes a GIF file.
    if not ONLY or "plain.gif".startswith(ONLY):
        rc, out, err = probe(path("plain.gif"))
        if rc != 3:
            failures.append("plain.gif: the classifier took a GIF file (%d)" % rc)
    truncations("interlaced.gif", "CGIFStdy")


# ---------------------------------------------------------------- TIFF
def tiff_cases():
    w, h = 33, 25
    grey = pattern(w, h, 1)
    write_pnm("t.pgm", w, h, grey)
    # ImageMagick: strips of various rows, PackBits, both byte orders of 16 bits.
    for rows in (1, 4, 10, 25):
        name = "rows%d.tif" % rows
        run("convert", path("t.pgm"), "-define", "tiff:rows-per-strip=%d" % rows, path(name))
        expect(name, None, [md5_8(grey)], {"typeCode": "tiff", "bitsPerPixel": 8})
    run("convert", path("t.pgm"), "-compress", "RLE", "-define", "tiff:rows-per-strip=7", path("packbits.tif"))
    expect("packbits.tif", None, [md5_8(grey)])
    grey16 = [v * 251 + 3 for v in grey]
    write_pnm("t16.pgm", w, h, grey16, maxval=65535)
    for endian in ("LSB", "MSB"):
        name = "grey16%s.tif" % endian
        run("convert", path("t16.pgm"), "-depth", "16", "-define", "tiff:endian=" + endian.lower(), path(name))
        expect(name, None, [md5_16(grey16)], {"bitsPerPixel": 16})
    colour = pattern(w, h * 3, 2)
    write_pnm("t.ppm", w, h, colour, colour=True)
    triples = [tuple(colour[3 * i:3 * i + 3]) for i in range(w * h)]
    want = md5_16([rgb_grey(*p) for p in triples])
    run("convert", path("t.ppm"), "-define", "tiff:rows-per-strip=8", path("rgb.tif"))
    expect("rgb.tif", None, [want], {"bitsPerPixel": 24})
    run("convert", path("t.ppm"), "-interlace", "Plane", "-define", "tiff:rows-per-strip=8", path("planar.tif"))
    expect("planar.tif", None, [want])
    run("convert", path("t.ppm"), "-interlace", "Plane", "-compress", "RLE", "-define", "tiff:rows-per-strip=8",
        path("planarpb.tif"))
    expect("planarpb.tif", None, [want])
    run("convert", path("t.ppm"), "-compress", "RLE", path("rgbpb.tif"))
    expect("rgbpb.tif", None, [want])
    # Palettes of 4 and 8 bits.
    for bits, count in ((4, 16), (8, 200)):
        name = "palette%d.tif" % bits
        run("convert", path("t.ppm"), "-colors", str(count), "-type", "Palette", "-depth", str(bits), path(name))
        rgb = list(Image.open(path(name)).convert("RGB").getdata())
        # PIL scales 16-bit map entries by >> 8, as the library does.
        expect(name, None, [md5_16([rgb_grey(*p) for p in rgb])])
    # netpbm: white-is-zero and 1- to 4-bit depths.
    for maxval, bits in ((1, 1), (3, 2), (15, 4)):
        vals = pattern(w, h, 3 + bits, maxval + 1)
        name = "depth%d.tif" % bits
        write_pnm("d%d.pgm" % bits, w, h, vals, maxval=maxval)
        with open(path(name), "wb") as out:
            subprocess.run(["pnmtotiff", "-minisblack", path("d%d.pgm" % bits)], stdout=out,
                           stderr=subprocess.DEVNULL, check=True)
        expect(name, None, [md5_8(vals)])
    vals = pattern(w, h, 9)
    write_pnm("wz.pgm", w, h, vals)
    with open(path("whitezero.tif"), "wb") as out:
        subprocess.run(["pnmtotiff", "-miniswhite", path("wz.pgm")], stdout=out, stderr=subprocess.DEVNULL,
                       check=True)
    stored = [255 - v for v in vals]
    expect("whitezero.tif", None, [md5_8([max(stored) - v for v in stored])])
    hand_tiffs(w, h, grey)
    truncations("planar.tif")
    truncations("packbits.tif")
    truncations("palette4.tif")


def tiff_entry(tag, typ, count, value, big=False):
    e = ">HHI" if big else "<HHI"
    return struct.pack(e, tag, typ, count) + value


def hand_tiffs(w, h, grey):
    # No RowsPerStrip, directory at the end of the file; values in the entries.
    data = bytes(grey)
    def short(v):
        return struct.pack("<HH", v, 0)
    def long(v):
        return struct.pack("<I", v)
    entries = [tiff_entry(256, 3, 1, short(w)), tiff_entry(257, 3, 1, short(h)), tiff_entry(258, 3, 1, short(8)),
               tiff_entry(259, 3, 1, short(1)), tiff_entry(262, 3, 1, short(1)),
               tiff_entry(270, 2, 4, b"Abc\0"), tiff_entry(273, 4, 1, long(8)),
               tiff_entry(279, 4, 1, long(len(data)))]
    ifd_at = 8 + len(data)
    blob = b"II" + struct.pack("<HI", 42, ifd_at) + data + struct.pack("<H", len(entries)) + b"".join(entries) \
        + long(0)
    open(path("norows.tif"), "wb").write(blob)
    expect("norows.tif", None, [md5_8(grey)], {"patientName": "Abc", "patientId": "33x25", "description": ""})
    # Two strips: the SHORT offsets and counts sit in the entries.
    half = ((h + 1) // 2) * w
    entries2 = [tiff_entry(256, 3, 1, short(w)), tiff_entry(257, 3, 1, short(h)), tiff_entry(258, 3, 1, short(8)),
                tiff_entry(262, 3, 1, short(1)), tiff_entry(273, 3, 2, struct.pack("<HH", 8, 8 + half)),
                tiff_entry(278, 3, 1, short((h + 1) // 2)),
                tiff_entry(279, 3, 2, struct.pack("<HH", half, len(data) - half))]
    ifd_at = 8 + len(data)
    blob = b"II" + struct.pack("<HI", 42, ifd_at) + data + struct.pack("<H", len(entries2)) + b"".join(entries2)
    open(path("twostrips.tif"), "wb").write(blob)
    expect("twostrips.tif", None, [md5_8(grey)])
    # A strip byte count far beyond the frame and a short last strip.
    entries3 = [tiff_entry(256, 3, 1, short(w)), tiff_entry(257, 3, 1, short(h)), tiff_entry(258, 3, 1, short(8)),
                tiff_entry(262, 3, 1, short(1)), tiff_entry(273, 4, 1, long(8)),
                tiff_entry(279, 4, 1, long(10 ** 6))]
    blob = b"II" + struct.pack("<HI", 42, 8 + len(data) + 64) + data + b"\0" * 64 + \
        struct.pack("<H", len(entries3)) + b"".join(entries3)
    open(path("oversized.tif"), "wb").write(blob)
    expect("oversized.tif", None, [md5_8(grey + [0] * 0)])
    # Too little data: a clear error.
    short_blob = b"II" + struct.pack("<HI", 42, 8 + 100) + data[:100] + struct.pack("<H", 6) + b"".join(
        [tiff_entry(256, 3, 1, short(w)), tiff_entry(257, 3, 1, short(h)), tiff_entry(258, 3, 1, short(8)),
         tiff_entry(262, 3, 1, short(1)), tiff_entry(273, 4, 1, long(8)), tiff_entry(279, 4, 1, long(len(data)))])
    open(path("toolittle.tif"), "wb").write(short_blob)
    refused("toolittle.tif")
    # 3-bit samples straddle bytes; each row starts on a byte.
    vals = pattern(w, h, 21, 8)
    packed = b""
    for y in range(h):
        bits = "".join(format(v, "03b") for v in vals[y * w:(y + 1) * w])
        bits += "0" * (-len(bits) % 8)
        packed += bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    entries4 = [tiff_entry(256, 3, 1, short(w)), tiff_entry(257, 3, 1, short(h)), tiff_entry(258, 3, 1, short(3)),
                tiff_entry(262, 3, 1, short(1)), tiff_entry(273, 4, 1, long(8)),
                tiff_entry(279, 4, 1, long(len(packed)))]
    blob = b"II" + struct.pack("<HI", 42, 8 + len(packed)) + packed + struct.pack("<H", len(entries4)) + \
        b"".join(entries4)
    open(path("depth3.tif"), "wb").write(blob)
    expect("depth3.tif", None, [md5_8(vals)])
    # 16,16,16 colour refuses the header.
    run("convert", path("t.ppm"), "-depth", "16", path("rgb16.tif"))
    refused("rgb16.tif")
    run("convert", path("t.pgm"), "-compress", "LZW", path("lzw.tif"))
    refused("lzw.tif")


# ---------------------------------------------------------------- PICT
def pict_cases():
    w, h = 40, 20
    colours = [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 128, 255), (17, 200, 90), (250, 250, 0)]
    rnd = random.Random(5)
    pix = [colours[rnd.randrange(len(colours))] for _ in range(w * h)]
    for y in range(h):  # runs for the packer
        for x in range(10, 30):
            pix[y * w + x] = colours[y % 3]
    write_pnm("p.ppm", w, h, [c for p in pix for c in p], colour=True)
    with open(path("netpbm.pict"), "wb") as out:
        subprocess.run(["ppmtopict", path("p.ppm")], stdout=out, stderr=subprocess.DEVNULL, check=True)
    want = [pict_grey(r * 257, g * 257, b * 257) for r, g, b in pix]
    expect("netpbm.pict", None, [md5_8(want)], {"typeCode": "pict", "patientId": "40x20"})
    # Six colours: quantized exactly, so without dithering (whose tables alone
    # cost over a second) the palette file has the same bytes.
    run("convert", path("p.ppm"), "+dither", "-colors", "256", "-type", "Palette", path("magick.pict"))
    expect("magick.pict", None, [md5_8(want)])
    truncations("netpbm.pict")
    direct_picts()
    hand_picts()


def direct_picts():
    """Pictures of more than 256 colours: ImageMagick writes direct-colour pixel rows."""
    for w, h in ((40, 20), (70, 16)):  # rows of 160 and 280 bytes: byte and word row lengths
        rnd = random.Random(w)
        pix = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(w * h)]
        for y in range(h):  # runs for the packer
            for x in range(5, 25):
                pix[y * w + x] = (y * 9 % 256, 40, 200)
        name = "direct%d.pict" % w
        write_pnm("d%d.ppm" % w, w, h, [c for p in pix for c in p], colour=True)
        run("convert", path("d%d.ppm" % w), "-type", "TrueColor", path(name))
        if b"\x00\x9a" not in open(path(name), "rb").read()[512:]:
            failures.append("%s: ImageMagick wrote no direct-colour pixels" % name)
        want = [pict_grey(r * 257, g * 257, b * 257) for r, g, b in pix]
        expect(name, None, [md5_8(want)], {"patientId": "%dx%d" % (w, h)})
    truncations("direct40.pict")


def pict_file(name, w, h, table, rows, dst=None, extra=b"", row_bytes=None):
    """A PICT version 2 file: a header, opcodes to step over, one PackBitsRect."""
    be = lambda fmt, *v: struct.pack(">" + fmt, *v)
    rb = row_bytes or max(w, 8)
    dst = dst or (0, 0, h, w)
    body = be("H4h", 0, 0, 0, h, w) + be("HH", 0x0011, 0x02FF) + be("H", 0x0C00) + b"\0" * 24
    body += be("HH4h", 0x0001, 10, 0, 0, h, w) + extra
    body += be("HH", 0x0098, rb | 0x8000) + be("4h", 0, 0, h, w) + be("hhI", 0, 0, 0) + be("II", 0x480000, 0x480000)
    body += be("hhhh", 0, 8, 1, 8) + be("III", 0, 0, 0)
    body += be("IhH", 0, 0, len(table) - 1) + b"".join(be("H3H", i, *c) for i, c in enumerate(table))
    body += be("4h", 0, 0, h, w) + be("4h", *dst) + be("h", 0)
    for r in rows:
        r = bytes(r) + b"\0" * (rb - len(r))
        packed = b""
        for i in range(0, len(r), 128):
            chunk = r[i:i + 128]
            packed += bytes([len(chunk) - 1]) + chunk
        body += (be("H", len(packed)) if rb > 250 else bytes([len(packed)])) + packed
    if len(body) % 2:
        body += b"\0"
    body += be("H", 0x00FF)
    open(path(name), "wb").write(b"\0" * 512 + body)


def hand_picts():
    w, h = 20, 18
    table = [(0, 0, 0), (65535, 65535, 65535), (65535, 0, 0), (1000, 30000, 50000)]
    idx = [[(x + y) % 6 for x in range(w)] for y in range(h)]  # 4 and 5 lie beyond the table
    greys = [pict_grey(*c) for c in table]
    want = [greys[v] if v < len(greys) else 0 for r in idx for v in r]
    if greys[:3] != [0, 254, 147]:
        failures.append("PICT grey rule: %s" % greys)
    be = lambda fmt, *v: struct.pack(">" + fmt, *v)
    # Opcodes of every kind before the picture: colours, pattern, line, text, comments.
    extra = be("H6s", 0x001A, b"\1" * 6) + be("H8s", 0x0009, b"\2" * 8) + be("H6s", 0x0022, b"\0" * 6)
    extra += be("H4sB3s", 0x0028, b"\0" * 4, 3, b"abc") + be("H", 0) + be("HHH4s", 0x00A1, 100, 4, b"xyzw")
    extra += be("H", 0x00A0) + be("H", 5) + be("HH8s", 0x00A2, 8, b"\0" * 8)
    pict_file("hand.pict", w, h, table, idx, extra=extra)
    expect("hand.pict", None, [md5_8(want)])
    # A destination reaching past the image: the rows and columns outside are dropped.
    pict_file("shifted.pict", w, h, table, idx, dst=(4, 0, h + 4, w + 6))
    shifted = [0] * (4 * w) + want[:(h - 4) * w]
    expect("shifted.pict", None, [md5_8(shifted)])
    # A colour table of 257 entries is refused.
    pict_file("table257.pict", w, h, table * 64 + [(0, 0, 0)], idx)
    refused("table257.pict")
    truncations("hand.pict")


# ---------------------------------------------------------------- AVI
def avi_chunk(fourcc, data):
    return fourcc + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def avi_list(kind, data):
    return b"LIST" + struct.pack("<I", len(data) + 4) + kind + data


def hand_avi(name, w, h, bits, frames, compression=0, masks=None, indexed=True, rec=False):
    """A minimal AVI 1.0 file, with an idx1 index or without (height < 0: top-down rows)."""
    size = w * abs(h) * bits // 8
    bmi = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, compression, size, 0, 0, 0, 0)
    if masks:
        bmi += struct.pack("<III", *masks)
    avih = struct.pack("<14I", 40000, 0, 0, 0x10, len(frames), 0, 1, size, w, abs(h), 0, 0, 0, 0)
    strh = b"vids" + struct.pack("<4sIHHIIIIIIIIhhhh", b"\0\0\0\0", 0, 0, 0, 0, 1, 25, 0, len(frames), size, 0, 0,
                                 0, 0, w, abs(h))
    hdrl = avi_list(b"hdrl", avi_chunk(b"avih", avih) + avi_list(b"strl", avi_chunk(b"strh", strh) +
                                                                  avi_chunk(b"strf", bmi)))
    movi_body = b""
    index = b""
    for f in frames:
        index += b"00db" + struct.pack("<III", 0x10, 4 + len(movi_body), len(f))
        movi_body += avi_list(b"rec ", avi_chunk(b"00db", f)) if rec else avi_chunk(b"00db", f)
    body = b"AVI " + hdrl + avi_list(b"movi", movi_body) + (avi_chunk(b"idx1", index) if indexed else b"")
    open(path(name), "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)


def avi_cases():
    w, h = 6, 4
    rnd = random.Random(11)
    pixels = [[(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(w * h)] for _ in range(2)]

    def rows_of(frame, bottom_up, pack):
        rows = [b"".join(pack(*frame[y * w + x]) for x in range(w)) for y in range(h)]
        return b"".join(reversed(rows) if bottom_up else rows)

    bgr = lambda r, g, b: bytes([b, g, r])
    w555 = lambda r, g, b: struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))
    w565 = lambda r, g, b: struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3))
    q555 = lambda r, g, b: (r & 0xF8, g & 0xF8, b & 0xF8)
    q565 = lambda r, g, b: (r & 0xF8, g & 0xFC, b & 0xF8)
    cases = (("b24.avi", 24, h, bgr, lambda *p: p, 0, None),
             ("t24.avi", 24, -h, bgr, lambda *p: p, 0, None),
             ("b555.avi", 16, h, w555, q555, 0, None),
             ("t555.avi", 16, -h, w555, q555, 0, None),
             ("b565.avi", 16, h, w565, q565, 3, (0xF800, 0x07E0, 0x001F)))
    for name, bits, height, pack, quant, compression, masks in cases:
        hand_avi(name, w, height, bits, [rows_of(f, height > 0, pack) for f in pixels], compression, masks)
        want = [md5_16([rgb_grey(*quant(*p)) for p in f]) for f in pixels]
        expect(name, None, want, {"typeCode": "AVI", "numImages": 2, "bitsPerPixel": bits})
    # Without an index the frames are found by a walk of the movi list (also inside "rec " lists).
    for name, rec in (("noindex.avi", False), ("records.avi", True)):
        hand_avi(name, w, h, 24, [rows_of(f, True, bgr) for f in pixels], indexed=False, rec=rec)
        expect(name, None, [md5_16([rgb_grey(*p) for p in f]) for f in pixels], {"numImages": 2})
    # ffmpeg: raw bgr24 and rgb555le movies.
    fw, fh = 16, 8
    src = [(x * 16 % 256, y * 32 % 256, (x * y * 7) % 256) for y in range(fh) for x in range(fw)]
    write_pnm("f.ppm", fw, fh, [c for p in src for c in p], colour=True)
    movies = (("ffbgr.avi", "bgr24"), ("ff555.avi", "rgb555le"))
    # One ffmpeg writes both movies and one reads both back: the same bytes
    # as a run for each, where each start of ffmpeg (loading its libraries)
    # costs more than its work here.
    made, read = [], []
    for at, (name, fmt) in enumerate(movies):
        made += ["-frames:v", "3", "-c:v", "rawvideo", "-pix_fmt", fmt, path(name)]
        read += ["-map", "%d:v" % at, "-frames:v", "1", "-c:v", "copy", "-f", "rawvideo", path(name + ".raw")]
    run("ffmpeg", "-y", "-loglevel", "error", "-loop", "1", "-i", path("f.ppm"), *made)
    # The stored samples as ffmpeg's own demuxer hands them out (top row first).
    run("ffmpeg", "-y", "-loglevel", "error", *[a for name, _ in movies for a in ("-i", path(name))], *read)
    for name, fmt in movies:
        raw = open(path(name + ".raw"), "rb").read()
        if fmt == "bgr24":
            px = [(raw[3 * i + 2], raw[3 * i + 1], raw[3 * i]) for i in range(fw * fh)]
        else:
            words = struct.unpack("<%dH" % (fw * fh), raw[:2 * fw * fh])
            px = [((v >> 7) & 0xF8, (v >> 2) & 0xF8, (v << 3) & 0xF8) for v in words]
        want = md5_16([rgb_grey(*p) for p in px])
        expect(name, None, [want] * 3, {"numImages": 3})
    # A movie whose frames are not width x height x bits / 8 bytes.
    hand_avi("odd.avi", w, h, 24, [b"\1" * 10])
    if not ONLY or "odd.avi".startswith(ONLY):
        rc, out, err = probe(path("odd.avi"))
        if "Compressed AVI not supported yet" not in err:
            failures.append("odd.avi: %d %s" % (rc, err.strip()))
    truncations("b555.avi")
    truncations("ffbgr.avi")


def export_cases():
    """A picture of every format written as one DICOM file: every text within its VR's length."""
    if ONLY and not "export".startswith(ONLY[:6]):
        return
    writes = []
    for name, as_class in (("grey.jpg", None), ("colour.jpg", None), ("plain.gif", "CGIFStdy"),
                           ("packbits.tif", None), ("rgb.tif", None), ("netpbm.pict", None), ("ffbgr.avi", None),
                           ("ff555.avi", None)):
        if not os.path.exists(path(name)):
            if not ONLY:  # a run of some cases makes only their files
                failures.append("%s: no file to write as DICOM" % name)
            continue
        writes.append((name, path(name + ".dcm"),
                       (["--as", as_class] if as_class else []) + ["--write-dicom", path(name + ".dcm"), path(name)]))
    # One run of the probe writes them all, each as a run of its own would.
    results, found = run_parts(PROBE, [args for _, _, args in writes]) if writes else ([], [])
    failures.extend("%s: %s" % crash for crash in found)
    for (name, out, _), (rc, _, err) in zip(writes, results):
        if rc != 0 or not os.path.exists(out):
            failures.append("%s: not written as DICOM (%d) %s" % (name, rc, err[-300:]))
            continue
        failures.extend(dicom_vr_lengths.problems(out))


with tempfile.TemporaryDirectory(prefix="pictures_") as WORK:
    for group in (jpeg_cases, gif_cases, tiff_cases, pict_cases, avi_cases, export_cases):
        try:
            group()
        except subprocess.CalledProcessError as e:
            failures.append("%s: fixture tool failed: %s" % (group.__name__, e))
        failures.extend(LATER.run())

for f in failures:
    print("FAIL", f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
