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
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import camera_files as cf  # noqa: E402
import dicom_vr_lengths  # noqa: E402
from probe_batches import Later, crashed, crashes, run_parts  # noqa: E402

PROBE = sys.argv[1]
ONLY = sys.argv[2] if len(sys.argv) > 2 else ""
WORK = None  # the run's own folder, removed with everything in it at the end
failures = []
# Good and bad files are opened thirty to a probe run once their group made them all.
LATER = Later(PROBE)


def path(name):
    return os.path.join(WORK, name)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)
    return path(name)


def probe(file, as_class=None):
    args = [PROBE] + (["--as", as_class] if as_class else []) + [file]
    p = subprocess.run(args, capture_output=True, text=True, timeout=60)
    if crashed(p):
        failures.append("%s: crashed (%d) %s" % (file, p.returncode, p.stderr[-400:]))
        return p.returncode, None, p.stderr
    lines = p.stdout.strip().splitlines()
    return p.returncode, (json.loads(lines[-1]) if lines else None), p.stderr


def md5(values, bits, real=False):
    return hashlib.md5(cf.pack(values, bits, False, real)).hexdigest()


def expect(name, as_class, images, info=None, bits=None, real=False):
    """images: list of frame value lists per image."""
    if ONLY and not name.startswith(ONLY):
        return

    def check(out, err):
        if out is None:
            failures.append("%s: not opened %s" % (name, err.strip()[-300:]))
            return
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
    failures.extend(LATER.open(path(name), ["--as", as_class] if as_class else [], check))


def refused(name, as_class=None):
    if ONLY and not name.startswith(ONLY):
        return

    def check(out, err):
        if out is not None:
            failures.append("%s: a bad file was opened" % name)
    failures.extend(LATER.open(path(name), ["--as", as_class] if as_class else [], check))


def truncations(name, as_class=None):
    """Cut short or overwritten in places: any result but a crash."""
    if ONLY and not name.startswith(ONLY):
        return
    data = open(path(name), "rb").read()
    rnd = random.Random(len(data))
    bad = []
    for i, cut in enumerate(sorted({8, 100, len(data) // 3, len(data) // 2, len(data) - 7})):
        bad.append(write("cut%d_%s" % (i, name), data[:max(cut, 1)]))
    for i in range(10):
        b = bytearray(data)
        for _ in range(6):
            b[rnd.randrange(min(len(b), 4096))] = rnd.randrange(256)
        bad.append(write("bad%d_%s" % (i, name), bytes(b)))
    failures.extend("%s: %s" % crash for crash in crashes(PROBE, bad, ["--as", as_class] if as_class else []))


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
        # A damaged count of 99 x 101 images over a file of three: only those.
        ("adac_count_past_file.img", 16, 12, 16, "SP", 99, 101, 1, "", 3),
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
    # offset past it, a zero matrix or slice count, an image count too large,
    # a foreign signature or kind.
    good, _, _ = cf.adac_file(16, 12, 8, "SP", 2, 3)
    bad = {
        "adac_many_entries.img": patched(good, [(6, "u16", 400)], True),
        "adac_value_outside.img": patched(good, [(14, "u16", 1030)], True),
        "adac_zero_columns.img": cf.adac_file(0, 12, 8, "SP", 2, 3)[0],
        "adac_zero_key41.img": cf.adac_file(16, 12, 8, "SP", 0, 3)[0],
        "adac_signature.img": patched(good, [(0, "text", "adac99")], True),
        "adac_kind.img": good.replace(b"SP\0", b"QQ\0", 1),
        "adac_pixel_format.img": cf.adac_file(16, 12, 8, "SP", 2, 3, extra_keys=[(42, "u16", 12)])[0],
        # An image count whose two 16-bit factors multiply past an int.
        "adac_count_overflow.img": cf.adac_file(16, 12, 8, "SP", 65535, 65535, file_images=1)[0],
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


# ---------------------------------------------------------------- GE
def ge_cases():
    for name, w, h, bpp, flags, images, kind in (("ge_static8.ge", 32, 40, 1, 0x2, 3, "Static"),
                                                 ("ge_gated16.ge", 64, 64, 2, 0x4, 4, "Gated"),
                                                 ("ge_dyn32.ge", 32, 32, 4, 0x8, 2, "Dynamic")):
        data, frames = cf.ge_file(w, h, bpp, flags, images)
        write(name, data)
        expect(name, "CGEStdy", [[f] for f in frames],
               {"typeCode": "ge", "patientName": "ROE JANE", "patientId": "GE123", "numImages": images,
                "acquisition": kind, "date": "20011109", "width": w, "height": h, "bitsPerPixel": bpp * 8,
                "description": "GATED POOL %s LAO45 " % kind, "formatText": "GE SITE"}, bits=bpp * 8)
    truncations("ge_gated16.ge", "CGEStdy")
    for name, flags, w in (("ge_unsupported.ge", 0x1, 64), ("ge_no_kind.ge", 0x0, 64), ("ge_small.ge", 0x2, 31)):
        write(name, cf.ge_file(w, 64, 2, flags, 1)[0])
        refused(name, "CGEStdy")
    # One gated acquisition in four files, one per time slot, offered out of
    # order: one study whose frame k comes from the file of slot k.
    order = [2, 0, 3, 1]
    names = []
    slot_frames = {}
    for slot in order:
        data, frames = cf.ge_file(32, 32, 2, 0x4, 3, slot=slot, time=(10, slot * 5))
        names.append(write("gated_%d.ge" % slot, data))
        slot_frames[slot] = frames
    if ONLY and not "ge_series".startswith(ONLY[:9]):
        return
    p = subprocess.run([PROBE, "--series"] + names, capture_output=True, text=True, timeout=60)
    lines = [json.loads(line) for line in p.stdout.splitlines() if line.strip()]
    if p.returncode != 0 or len(lines) != 1:
        failures.append("ge series: %d studies (exit %d) %s" % (len(lines), p.returncode, p.stderr[-300:]))
        return
    got = [im["frame_md5"] for im in lines[0]["images"]]
    want = [[md5(slot_frames[k][n], 16) for k in range(4)] for n in range(3)]
    if got != want:
        failures.append("ge series: frames not in time-slot order")
    if lines[0]["info"]["numTimeSlots"] != 4 or lines[0]["info"]["numFiles"] != 4:
        failures.append("ge series: info %s" % lines[0]["info"])


# ---------------------------------------------------------------- SMV
def smv_cases():
    cases = [  # name, columns, rows, pixel type, images, frames, slots field, view, planes
        ("smv_8.idb", 16, 12, 1, 3, 0, 0, 20, 0),
        ("smv_gated16.idb", 16, 16, 2, 32, 8, 0, 5, 0),
        ("smv_u16_square.idb", 20, 0, 3, 4, 2, 0, 20, 0),
        ("smv_slots_field.idb", 8, 8, 5, 12, 6, 3, 5, 0),
        ("smv_slots40.idb", 8, 8, 4, 40, 40, 0, 5, 0),
        ("smv_real.idb", 8, 8, 7, 2, 0, 0, 20, 0),
    ]
    for name, w, h, ptype, images, frames, field, view, planes in cases:
        data, values, slots, per_slot = cf.smv_file(w, h, ptype, images, frames, field, view=view, planes=planes)
        write(name, data)
        bits = cf.SMV_PIXEL_BITS[ptype]
        expect(name, "CSMVStdy", by_image(values, per_slot, slots),
               {"typeCode": "SMV", "patientName": "SMITH^ANN", "patientId": "SMV77", "numImages": per_slot,
                "numTimeSlots": slots, "width": w, "height": h or w, "bitsPerPixel": bits, "date": "20010704",
                "floatPixels": 1 if ptype == 7 else 0,
                "description": ("Card:Trans:" if view == 20 else "Card:Gated:") + "MYOCARD DESCSER"},
               bits=bits, real=ptype == 7)
    # A screen save of 3 colour planes: each value folded onto its band.
    data, values, _, _ = cf.smv_file(16, 16, 1, 1, 0, view=7, planes=3)
    write("smv_planes.idb", data)
    band = [0] + [(i - 8) % 80 if 8 <= i < 248 else 79 for i in range(1, 256)]
    expect("smv_planes.idb", "CSMVStdy", [[[band[v] for v in values[(0, 0)]]]], {"numTimeSlots": 1}, bits=8)
    truncations("smv_gated16.idb", "CSMVStdy")
    write("smv_marks.idb", data[:408] + b"\0\0\0\3" + data[412:])
    refused("smv_marks.idb", "CSMVStdy")
    write("smv_pixel_type.idb", cf.smv_file(8, 8, 9, 1, 0)[0])
    refused("smv_pixel_type.idb", "CSMVStdy")
    write("smv_many.idb", cf.smv_file(8, 8, 1, 10000, 0)[0][:4000])
    refused("smv_many.idb", "CSMVStdy")



# ---------------------------------------------------------------- Picker
def picker_cases():
    base = {"typeCode": "pckr", "patientName": "BLACK^TOM", "patientId": "PK-9", "date": "19970321",
            "formatText": "PICKER SITE"}
    for name, kind, w, h, images, ptype, big in (("pk_tomo16.pck", 1, 16, 16, 4, 0, True),
                                                 ("pk_planar8_le.pck", 4, 20, 10, 2, 1, False),
                                                 ("pk_planar16_le.pck", 4, 12, 12, 3, 2, False)):
        data, frames = cf.picker_file(kind, w, h, images, ptype, big)
        write(name, data)
        bits = 8 if ptype == 1 else 16
        expect(name, "CPickerStdy", [[f] for f in frames],
               dict(base, numImages=images, width=w, height=h, bitsPerPixel=bits,
                    description="STUDY SERIES1 REST D1 D2"), bits=bits)
    data, _ = cf.picker_file(1, 16, 16, 1, flags1=0x09, flags2=0x10, slots=1)
    write("pk_flags.pck", data)
    expect("pk_flags.pck", "CPickerStdy", [[cf.frame_values(0, 0, 16, 16, 16)]],
           {"acquisition": "STEP acquisition, ekg-gated s"}, bits=16)
    # A lightbox with the colour table 10..50: values inside spread onto 0..255.
    data, frames = cf.picker_file(16, 32, 8, 1, tables=[(10, 50)])
    write("pk_lightbox.pck", data)
    lut = [int(255 / 40 * (v - 10) + 0.5) if 10 <= v <= 50 else v for v in range(256)]
    expect("pk_lightbox.pck", "CPickerStdy", [[[lut[v] for v in frames[0]]]],
           {"bitsPerPixel": 8, "numImages": 1}, bits=8)
    # Equal bounds and bounds past 255 change nothing they cannot reach.
    data, frames = cf.picker_file(16, 32, 8, 1, tables=[(20, 20), (250, 400)])
    write("pk_lightbox_bounds.pck", data)
    lut = [int(255 / 150 * (v - 250) + 0.5) if v >= 250 else v for v in range(256)]
    expect("pk_lightbox_bounds.pck", "CPickerStdy", [[[lut[v] for v in frames[0]]]], bits=8)
    write("pk_lightbox_tables.pck", cf.picker_file(16, 32, 8, 1, tables=[(1, 2)] * 6)[0])
    refused("pk_lightbox_tables.pck", "CPickerStdy")
    truncations("pk_tomo16.pck", "CPickerStdy")
    for name, offset, value in (("pk_mark.pck", 0, 2), ("pk_version.pck", 1, 3), ("pk_kind.pck", 25, 2),
                                ("pk_pixel_type.pck", 217, 5)):
        data = bytearray(cf.picker_file(1, 16, 16, 1)[0])
        data[offset] = value
        write(name, bytes(data))
        refused(name, "CPickerStdy")
    # A gated study: one file per time slot, offered in any order, joins in slot order.
    order = [3, 1, 4, 2]
    names, slot_frames = [], {}
    for slot in order:
        data, frames = cf.picker_file(1, 16, 16, 2, slots=4, slot=slot, flags1=0x08)
        names.append(write("gated_%d.pck" % slot, data))
        slot_frames[slot] = frames
    if ONLY and not "pk_series".startswith(ONLY[:9]):
        return
    p = subprocess.run([PROBE, "--series"] + names, capture_output=True, text=True, timeout=60)
    lines = [json.loads(line) for line in p.stdout.splitlines() if line.strip()]
    if p.returncode != 0 or len(lines) != 1:
        failures.append("picker series: %d studies (exit %d) %s" % (len(lines), p.returncode, p.stderr[-300:]))
        return
    got = [im["frame_md5"] for im in lines[0]["images"]]
    want = [[md5(slot_frames[k + 1][n], 16) for k in range(4)] for n in range(2)]
    if got != want:
        failures.append("picker series: frames not in time-slot order")
    if lines[0]["info"]["numTimeSlots"] != 4 or lines[0]["info"]["numFiles"] != 4:
        failures.append("picker series: info %s" % lines[0]["info"])



# ---------------------------------------------------------------- transfer files
def stf_cases():
    base = {"typeCode": "stf", "typeName": "Brondi Transfer File", "patientName": "GREEN^AL", "patientId": "STF-1",
            "description": "HEART:S9:NM", "date": "20050607", "formatText2": "CITY HOSP", "notes": "CAM 2"}
    for name, w, h, bpp, images, big, kind in (("stf_raw16_be.stf", 16, 12, 2, 3, True, "SAG"),
                                               ("stf_raw16_le.stf", 8, 8, 2, 2, False, "axial"),
                                               ("stf_raw8.stf", 20, 10, 1, 2, True, "prj"),
                                               ("stf_raw32.stf", 8, 4, 4, 1, True, "COR")):
        data, frames = cf.stf_file(w, h, bpp, images, big, type_of_data=kind)
        write(name, data)
        acquisition = {"SAG": "Sagittal", "axial": "Unknown", "prj": "Projection", "COR": "Coronal"}[kind]
        expect(name, "CBrondiTransferStudy", [[f] for f in frames],
               dict(base, numImages=images, width=w, height=h, bitsPerPixel=bpp * 8, acquisition=acquisition,
                    compressed=0), bits=bpp * 8)
    # More images declared than listed: the listed ones.
    data, frames = cf.stf_file(8, 8, 2, 3, declared=10)
    write("stf_declared.stf", data)
    expect("stf_declared.stf", "CBrondiTransferStudy", [[f] for f in frames], {"numImages": 3}, bits=16)
    write("stf_no_entries.stf", cf.stf_file(8, 8, 2, 2, entries=0)[0])
    # Byte counts per pixel no reader can use are refused with the reader's error, with no arithmetic
    # overflow on the way (the instrumented build reports one as a crash).
    for count in (0, 3, 5, 2147483647, -2147483648):
        name = "stf_bpp_%d.stf" % count
        data = cf.stf_file(8, 8, 2, 1)[0]
        write(name, data.replace(cf.key_line("number of bytes per pixel", 2).encode(),
                                 cf.key_line("number of bytes per pixel", count).encode()))
        refused(name, "CBrondiTransferStudy")
    truncations("stf_raw16_be.stf", "CBrondiTransferStudy")
    # 8-bit JPEG images written by ImageMagick, compared with PIL's decoding;
    # the last two rows of each are zero.
    from PIL import Image
    jpegs, want = [], []
    for n in range(2):
        src = write("src%d.pgm" % n, b"P5\n24 16\n255\n" + bytes(cf.frame_values(n, 0, 24, 16, 8)))
        out = path("src%d.jpg" % n)
        subprocess.run(["convert", src, "-quality", "90", out], check=True)
        jpegs.append(open(out, "rb").read())
        pixels = list(Image.open(out).convert("L").getdata())
        want.append([[*pixels[:24 * 14], *([0] * 48)]])
    data, _ = cf.stf_file(24, 16, 1, 2, compression="jpeg", jpegs=jpegs)
    write("stf_jpeg.stf", data)
    stored = sum(len(j) for j in jpegs)
    ratio = stored / (24 * 16 * 2)
    expect("stf_jpeg.stf", "CBrondiTransferStudy", want,
           {"compressed": 1, "lossy": 1, "formatText": "JPEG %.1f:1" % ratio}, bits=8)
    # 16-bit JPEG images and unknown compressions are refused with the reader's message.
    for name, bpp, compression in (("stf_jpeg16.stf", 2, "jpeg"),):
        write(name, cf.stf_file(24, 16, bpp, 1, compression=compression, jpegs=jpegs[:1])[0])
        if not ONLY or name.startswith(ONLY):
            rc, _, err = probe(path(name), "CBrondiTransferStudy")
            if rc != 4 or "Can only work with 8-bit JPEG images" not in err or "Feature not implemented" not in err:
                failures.append("%s: exit %d %s" % (name, rc, err.strip()[-200:]))



# ---------------------------------------------------------------- Toshiba
def toshiba_cases():
    base = {"typeCode": "tosh", "typeName": "Toshiba Nuclear", "patientName": "BLUE BEN", "patientId": "T-55",
            "date": "20030405", "formatText": "TOSHIBA", "formatText2": "NORTH CLINIC", "notes": "MAIN ST"}
    for name, w, h, bits, images, slots, frames in (("tosh_16.tsh", 16, 16, 16, 3, 1, None),
                                                     ("tosh_slots.tsh", 8, 8, 16, 4, 3, None),
                                                     ("tosh_8.tsh", 12, 10, 8, 2, 1, 2),
                                                     ("tosh_32.tsh", 8, 8, 32, 2, 2, None)):
        data, values = cf.toshiba_file(w, h, bits, images, slots, frames_element=frames)
        write(name, data)
        expect(name, "CToshibaStdy", by_image(values, images, slots),
               dict(base, numImages=images, numTimeSlots=slots, width=w, height=h, bitsPerPixel=bits,
                    description="WB:CHEST:NM:BONE SCANHFSORIGINA", floatPixels=1 if bits == 32 else 0),
               bits=bits, real=bits == 32)
    truncations("tosh_slots.tsh")
    write("tosh_byte71.tsh", cf.toshiba_file(8, 8, 16, 1, byte71=3)[0])
    refused("tosh_byte71.tsh", "CToshibaStdy")
    write("tosh_foreign.tsh", cf.toshiba_file(8, 8, 16, 1, first_elements=[(0x10, 0x10, "X")] * 8)[0])
    refused("tosh_foreign.tsh", "CToshibaStdy")
    # No pixel data length and no number of frames: no images.
    write("tosh_no_data.tsh", cf.toshiba_file(8, 8, 16, 0, syntax="1.2.3")[0])
    refused("tosh_no_data.tsh", "CToshibaStdy")


# ---------------------------------------------------------------- ICON
def icon_cases():
    base = {"typeCode": "icon", "typeName": "Siemens ICON Nuclear", "patientName": "WHITE EVE", "patientId": "IC-3",
            "date": "19980203", "formatText": "SIEMENS"}
    cases = [  # name, columns, rows, bits, acquisition type, images, slots, extra flag, dims
        ("icon_static16.ima", 16, 16, 16, 1, 3, 1, 0, None),
        ("icon_dims.ima", 0, 0, 8, 2, 2, 1, 0, 64),
        ("icon_gated_proj.ima", 8, 8, 16, 5, 3, 4, 1, None),
        ("icon_gated_recon.ima", 8, 8, 16, 16, 2, 3, 0, None),
    ]
    for name, w, h, bits, acq, images, slots, extra, dims in cases:
        data, values = cf.icon_file(w, h, bits, acq, images, slots, extra, dims=dims)
        write(name, data)
        expect(name, "CICONStdy", by_image(values, images, slots),
               dict(base, numImages=images, numTimeSlots=slots, width=w or dims, height=h or dims, bitsPerPixel=bits,
                    description="STUDY5:ORIGINAL:GATED:HEART:NM:"), bits=bits)
    truncations("icon_gated_proj.ima")
    # Not ICON: another recognition code, or a group 0x0002 element among the first 25.
    write("icon_dicom.ima", cf.icon_file(8, 8, 16, 1, 2, code="DICOM")[0])
    refused("icon_dicom.ima", "CICONStdy")
    write("icon_meta.ima", cf.icon_file(8, 8, 16, 1, 2, leading=[(2, 0x10, "1.2.840.10008.1.2")])[0])
    refused("icon_meta.ima", "CICONStdy")
    write("icon_type7.ima", cf.icon_file(8, 8, 16, 7, 2)[0])
    refused("icon_type7.ima", "CICONStdy")



def icon_medcon_case():
    """medcon's big-endian ACR-NEMA file: an ICON study once the ICON elements are added, not before."""
    if ONLY and not "icon_medcon".startswith(ONLY[:11]):
        return
    import numpy as np
    import pydicom
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.uid import ExplicitVRLittleEndian, generate_uid
    ds, meta = Dataset(), FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.20"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta = meta
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
    ds.PatientName, ds.PatientID, ds.Modality, ds.StudyDate = "Doe^Jane", "P123", "NM", "20240131"
    arr = (np.arange(16 * 12, dtype=np.uint16) * 7 + 3).reshape(12, 16)
    ds.Rows, ds.Columns, ds.SamplesPerPixel, ds.PhotometricInterpretation = 12, 16, 1, "MONOCHROME2"
    ds.BitsAllocated = ds.BitsStored = 16
    ds.HighBit, ds.PixelRepresentation, ds.PixelData = 15, 0, arr.tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path("medcon_src.dcm"), write_like_original=False)
    subprocess.run(["medcon", "-c", "acr", "-big", "-f", path("medcon_src.dcm"), "-o", path("medcon")], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    plain = open(path("medcon.ima"), "rb").read()
    write("icon_medcon_plain.ima", plain)
    refused("icon_medcon_plain.ima", "CICONStdy")
    # The acquisition type in its group, the pixel data again as the one image pointer.
    at = cf.element_offset(plain, 0x20, 0)
    pixels = arr.astype(">u2").tobytes()
    added = plain[:at] + cf.element(0x19, 0x100F, ("u32", 1)) + plain[at:] + cf.element(0x7FE3, 0x103F, pixels)
    write("icon_medcon.ima", added)
    expect("icon_medcon.ima", "CICONStdy", [[[int(v) for v in arr.flatten()]]],
           {"typeCode": "icon", "patientName": "Doe Jane", "patientId": "P123", "date": "20240131",
            "width": 16, "height": 12, "numImages": 1}, bits=16)



# ---------------------------------------------------------------- written as DICOM
def export_cases():
    """A study of every camera format written as one DICOM file: every text
    within its VR's length.  A Picker study ID joins two study texts and the
    series text, up to 66 characters, into a 16-byte element."""
    if ONLY and not "export".startswith(ONLY[:6]):
        return
    greek = "\u039a\u0391\u03a1\u0394\u0399\u0391", "\u039c\u0395\u039b\u0395\u03a4\u0397"
    series = "".join(chr(c) for c in range(0x391, 0x3A7) if c != 0x3A2)  # 21 capitals, two bytes each
    long_texts = {  # name: Picker texts, set, study ID, study description
        "pk_long_latin1.pck": ({"study": "\xdcBERWEISUNG1", "rest": "ABC  DEFGHIJ", "series": "S" * 41 + "X"},
                               "ISO_IR 100", "\xdcBERWEISUNG1ABC", "\xdcBERWEISUNG1ABC  DEFGHIJ"),
        "pk_long_utf8.pck": ({"study": greek[0].encode(), "rest": greek[1].encode(), "series": series.encode()},
                             "ISO_IR 192", greek[0] + greek[1][:2], greek[0] + greek[1]),
    }
    for name, (texts, _, _, _) in long_texts.items():
        write(name, cf.picker_file(1, 16, 16, 2, texts=texts)[0])
    import pydicom
    writes = []
    classes = {"adac": "CADACStdy", "ge": "CGEStdy", "smv": "CSMVStdy", "pk": "CPickerStdy",
               "stf": "CBrondiTransferStudy", "tosh": "CToshibaStdy", "icon": "CICONStdy"}
    for name in ["adac_dyn16.img", "adac_static32.img", "ge_gated16.ge", "smv_gated16.idb", "pk_tomo16.pck",
                 "pk_lightbox.pck", "stf_raw16_be.stf", "stf_jpeg.stf", "tosh_slots.tsh", "icon_gated_proj.ima",
                 "icon_medcon.ima"] + list(long_texts):
        if not os.path.exists(path(name)):
            if not ONLY:  # a run of some cases makes only their files
                failures.append("%s: no file to write as DICOM" % name)
            continue
        out = path(name + ".dcm")
        writes.append((name, out, ["--as", classes[name.split("_")[0]], "--write-dicom", out, path(name)]))
    # One run of the probe writes them all, each as a run of its own would.
    results, found = run_parts(PROBE, [args for _, _, args in writes]) if writes else ([], [])
    failures.extend("%s: %s" % crash for crash in found)
    for (name, out, _), (rc, _, err) in zip(writes, results):
        if rc != 0 or not os.path.exists(out):
            failures.append("%s: not written as DICOM (%d) %s" % (name, rc, err[-300:]))
            continue
        failures.extend(dicom_vr_lengths.problems(out))
        if name in long_texts:
            _, charset, study_id, description = long_texts[name]
            ds = dicom_vr_lengths.read(out)
            got = (ds.SpecificCharacterSet, ds.StudyID, ds.StudyDescription, ds.SeriesDescription)
            if got != (charset, study_id, description, texts_of(long_texts[name][0]["series"])):
                failures.append("%s: written %r" % (name, got))


def texts_of(value):
    return value.decode() if isinstance(value, bytes) else value


GROUPS = [icon_medcon_case, adac_cases, ge_cases, smv_cases, picker_cases, stf_cases, toshiba_cases, icon_cases,
          export_cases]

with tempfile.TemporaryDirectory(prefix="camera_") as WORK:
    for group in GROUPS:
        group()
        failures.extend(LATER.run())
for f in failures:
    print("FAIL", f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
