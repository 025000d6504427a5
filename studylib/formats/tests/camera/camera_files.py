"""Builds files of the camera study formats from their layouts.

Every header is a table of (offset, kind, value) rows written in the format's
byte order; every pixel encodes its image, time slot and position
(image x 1000 + slot x 100 + (x + y) mod 97, cut to the pixel width) so that a
wrong offset, stride, order or byte swap shows in the pixels.
"""
import struct

KINDS = {"u8": "B", "i8": "b", "u16": "H", "i16": "h", "u32": "I", "i32": "i", "f32": "f"}


def header(size, rows, big):
    """A header of size bytes with each (offset, kind, value) row written in it.

    kind is a number kind of KINDS, "text" (zero-padded bytes) or "raw"."""
    order = ">" if big else "<"
    out = bytearray(size)
    for offset, kind, value in rows:
        if kind in ("text", "raw"):
            data = value.encode("latin-1") if isinstance(value, str) else bytes(value)
        else:
            data = struct.pack(order + KINDS[kind], value)
        out[offset:offset + len(data)] = data
    return out


def pixel(image, slot, x, y, bits):
    v = image * 1000 + slot * 100 + (x + y) % 97
    if bits == 8:
        return v % 256
    if bits == 16:
        return v % 65536
    return v


def frame_values(image, slot, w, h, bits):
    return [pixel(image, slot, x, y, bits) for y in range(h) for x in range(w)]


def pack(values, bits, big, real=False):
    order = ">" if big else "<"
    if bits == 8:
        return bytes(values)
    if bits == 16:
        return struct.pack(order + "%dH" % len(values), *values)
    return struct.pack(order + "%d%s" % (len(values), "f" if real else "I"), *values)


def adac_file(columns, rows, bits, kind, key41, key86, units=1, gated_text="", texts=None, extra_keys=(),
              file_images=None):
    """An ADAC file; returns (bytes, {(image, slot): frame values}) with the frames where the layout puts them."""
    texts = texts or {}
    size = 1024 * units
    pixel_format = {8: 8, 16: 16, 32: 32}[bits]
    values = [(1, "text", texts.get("name", "DOE^JOHN")), (2, "text", texts.get("id", "ID4711")),
              (3, "text", "m"), (7, "text", "19990412"), (10, "text", texts.get("study", "Cardiac rest")),
              (13, "text", "SID1"), (17, "text", kind), (18, "text", texts.get("series", "SER A")),
              (23, "text", "Tc99m MIBI"), (36, "text", "SITE1"), (39, "u16", columns), (40, "u16", rows),
              (41, "u16", key41), (42, "u16", pixel_format), (57, "i16", 45), (58, "i16", 180),
              (59, "text", "+"), (86, "u16", key86), (110, "text", "f")]
    if gated_text:
        values.append((73, "text", gated_text))
    values += list(extra_keys)
    widths = {"text": 40, "u16": 2, "i16": 2, "f32": 4, "raw": 800}
    rows_ = [(0, "text", "adim02" if units > 1 else "adac01"), (6, "u16", len(values)), (8, "u8", units)]
    at = 10 + 6 * len(values) + 16
    for i, (key, kind_, value) in enumerate(values):
        rows_ += [(10 + 6 * i, "u16", key), (14 + 6 * i, "u16", at), (at, kind_, value)]
        at += widths[kind_] if kind_ != "text" else max(len(value) + 1, 2)
        at += at % 2
    head = header(size, rows_, True)
    F = columns * rows * bits // 8
    frames = {}
    if kind == "GE":
        if gated_text:
            slots, layout, extra = key86, False, key86 * key41 * 128
        else:
            slots, layout, extra = key41, True, key86 * 1664
        images = file_images
    else:
        slots, layout, extra = 1, False, 0
        images = key86 * key41 if file_images is None else file_images
    body = bytearray(extra + images * slots * F)
    for n in range(images):
        for k in range(slots):
            v = frame_values(n, k, columns, rows, bits)
            frames[(n, k)] = v
            if slots <= 1:
                place = n * F
            elif layout:
                place = n * F * slots + k * F
            else:
                place = n * F + k * F * images
            body[extra + place:extra + place + F] = pack(v, bits, True, real=bits == 32)
    return bytes(head) + bytes(body), frames, slots


def ge_file(columns, rows, bytes_per_pixel, flags, images, slot=0, texts=None, time=(0, 0)):
    """One GE file (little-endian): its bytes and its frame values per image (slot slot)."""
    texts = texts or {}
    bits = bytes_per_pixel * 8
    head = header(1408, [(2, "text", texts.get("id", "GE123")), (30, "text", texts.get("name", "ROE JANE")),
                         (258, "text", texts.get("study", "GATED POOL")), (276, "u16", 9), (278, "u16", 11),
                         (280, "u16", 101), (282, "u16", time[0]), (284, "u16", time[1]),
                         (386, "text", texts.get("series", "LAO45")), (418, "u16", flags), (420, "u16", 3),
                         (561, "text", "GE SITE"), (659, "u16", columns), (665, "u16", rows),
                         (667, "u8", bytes_per_pixel), (808, "u16", images)], False)
    frames = [frame_values(n, slot, columns, rows, bits) for n in range(images)]
    return bytes(head) + b"".join(pack(v, bits, False) for v in frames), frames


SMV_PIXEL_BITS = {1: 8, 8: 8, 2: 16, 3: 16, 4: 32, 5: 32, 6: 32, 7: 32}


def smv_file(columns, rows, pixel_type, images, frames, slots_field=0, organ=3, view=20, planes=0, tiff=b""):
    """An SMV file (big-endian): bytes, {(image, slot): values}, time slots, images per slot."""
    bits = SMV_PIXEL_BITS.get(pixel_type, 8)
    head = header(2604, [(12, "i32", 2), (408, "i32", 2), (2152, "i32", 2), (16, "text", "SMITH^ANN"),
                         (56, "text", "SMV77"), (104, "text", "F"), (456, "text", "Tl-201"),
                         (600, "text", "MYOCARD"), (968, "u8", 7), (969, "u8", 4), (970, "u16", 2001),
                         (992, "text", "ABC"), (1000, "text", "DESC"), (1736, "i32", frames),
                         (2156, "i32", organ), (2160, "i32", view), (2168, "text", "SER"),
                         (2184, "i32", images), (2196, "i32", rows), (2200, "i32", columns),
                         (2204, "f32", 3.25), (2228, "i32", pixel_type), (2292, "i32", 6),
                         (2368, "u8", planes), (2560, "i32", slots_field)], True)
    if tiff:
        return bytes(head) + tiff, {}, 1, 1
    slots = frames
    if 0 < slots_field < slots:
        slots = slots_field
    if slots < 2 or slots >= 32 or slots >= images:
        slots = 1
    if view == 7:
        slots = 1
    per_slot = max(images // slots, 1)
    F = columns * (rows or columns) * bits // 8
    out = {}
    body = bytearray(per_slot * slots * F)
    real = pixel_type == 7
    for k in range(slots):
        for n in range(per_slot):
            v = frame_values(n, k, columns, rows or columns, bits)
            out[(n, k)] = v
            place = k * per_slot * F + n * F
            body[place:place + F] = pack(v, bits, True, real)
    return bytes(head) + bytes(body), out, slots, per_slot


def picker_file(kind, columns, rows, images, pixel_type=0, big=True, slots=1, slot=1, flags1=0, flags2=0,
                tables=(), texts=None):
    """A Picker file: its bytes and its frame values per image (for time slot slot - 1).

    texts: name, id, series (at 532), study (734) and rest (758), as str (Latin-1) or bytes."""
    texts = texts or {}
    bits = 8 if pixel_type == 1 or kind == 16 else 16
    rows_ = [(0, "u8", 1), (1, "u8", 2), (24, "u16", kind), (26, "text", texts.get("name", "BLACK^TOM")),
             (48, "text", texts.get("id", "PK-9")), (74, "text", "m"), (124, "text", "PICKER SITE"),
             (182, "u8", 3), (183, "u8", 21), (184, "u16", 1997), (210, "u8", flags1), (211, "u8", flags2),
             (216, "u16", pixel_type), (222, "i16", 450), (358, "u8", 0x05), (374, "text", "H"),
             (378, "u16", slot), (380, "u16", slots), (392, "u16", len(tables)),
             (532, "text", texts.get("series", "SERIES1")), (718, "text", "ABC"),
             (734, "text", texts.get("study", "STUDYTXT")), (758, "text", texts.get("rest", "REST")),
             (772, "text", "ACQ1"), (788, "text", "D1"), (800, "text", "D2"), (938, "u8", 0 if big else 1)]
    if kind == 1:
        rows_ += [(226, "u16", images), (296, "text", "3.2"), (308, "text", "3.4"), (320, "u32", columns),
                  (324, "u32", rows)]
    elif kind == 4:
        rows_ += [(586, "u16", images), (594, "text", "2.5"), (606, "text", "2.6"), (620, "u32", columns),
                  (624, "u32", rows)]
    for t, (low, high) in enumerate(tables):
        rows_ += [(230 + 2 * t, "u16", low), (240 + 2 * t, "u16", high)]
    head = bytes(header(2048, rows_, big))
    if kind == 16:
        block = [0] * 22
        block[0], block[1], block[11] = columns, rows, 8
        head += struct.pack((">" if big else "<") + "22I", *block)
    frames = [frame_values(n, slot - 1, columns, rows, bits) for n in range(images)]
    return head + b"".join(pack(v, bits, big) for v in frames), frames


def key_line(name, value=None):
    """A line of a transfer-file description: the name right-aligned in 32 columns, ' := ', the value."""
    head = "%32.32s := " % name if len(name) <= 32 else "%s := " % name
    return head + ("" if value is None else str(value)) + "\r\n"


def stf_file(columns, rows, bytes_per_pixel, images, big=True, compression="none", jpegs=None, declared=None,
             entries=None, type_of_data="SAG", hdrsize=2048):
    """A transfer file: its bytes and each image's values (raw images).

    jpegs: one JPEG stream per image for compression "jpeg"."""
    bits = bytes_per_pixel * 8
    frames = [frame_values(n, 0, columns, rows, bits) for n in range(images)]
    data = [pack(v, bits, big) for v in frames] if jpegs is None else list(jpegs)
    offsets, at = [], 0
    for d in data:
        offsets.append(at)
        at += len(d)
    items = [("patient name", "GREEN^AL"), ("patient id", "STF-1"), ("data description", "HEART"),
             ("study id", "S9"), ("modality", "NM"), ("type of data", type_of_data), ("study date", "20050607"),
             ("original institution", "CITY HOSP"), ("originating system", "CAM 2"),
             ("imagedata byte order", "bigendian" if big else "littleendian"), ("data compression", compression),
             ("number of bytes per pixel", bytes_per_pixel), ("hdrsize", hdrsize), ("matrix size [1]", columns),
             ("matrix size [2]", rows), ("number of images", images if declared is None else declared)]
    count = images if entries is None else entries
    for n in range(count):
        length = len(data[n]) if n < len(data) else 0
        items.append(("STFimage", "%d %d %d %d 0 0 0 0" % (n, offsets[n] + length if n < len(offsets) else 0,
                                                          offsets[n] if n < len(offsets) else 0, 0)))
    text = key_line("brondi transfer file") + "".join(key_line(k, v) for k, v in items)
    text += key_line("end of brondi header")
    head = text.encode("latin-1")
    assert len(head) <= hdrsize
    return head + bytes(hdrsize - len(head)) + b"".join(data), frames


def element(group, elem, value):
    """One big-endian element: group, element, 32-bit length, value (text, bytes or a (kind, number) pair)."""
    if isinstance(value, tuple):
        data = struct.pack(">" + KINDS[value[0]], value[1])
    elif isinstance(value, str):
        data = value.encode("latin-1")
        data += b" " * (len(data) % 2)
    else:
        data = bytes(value)
    return struct.pack(">HHI", group, elem, len(data)) + data


def toshiba_file(columns, rows, bits, images, slots=1, syntax="1.2.840.10008.1.2.1", frames_element=None,
                 byte71=4, first_elements=None):
    """A Toshiba file: bytes and {(image, slot): values}; frames lie slot after slot, each slot all images."""
    pre = bytearray(64)
    pre[6:8] = struct.pack(">H", 2)
    stream = struct.pack(">HHI", 0, 0, 4) + struct.pack(">I", 0)
    stream = bytearray(stream)
    stream[7] = byte71
    probe = first_elements or [(8, 0x08, "ORIGINAL\\PRIMARY"), (8, 0x20, "20030405"), (8, 0x30, "101010"),
                               (8, 0x60, "NM"), (8, 0x70, "TOSHIBA"), (8, 0x80, "NORTH CLINIC"),
                               (8, 0x81, "MAIN ST"), (8, 0x90, "DR WHO")]
    body = b"".join(element(g, e, v) for g, e, v in probe)
    body += element(2, 0x10, syntax) + element(8, 0x1030, "BONE SCAN") + element(8, 0x103E, "WB")
    body += element(0x10, 0x10, "BLUE^BEN") + element(0x10, 0x20, "T-55") + element(0x18, 0x15, "CHEST")
    body += element(0x19, 0x1304, ("u16", slots)) + element(0x20, 0x20, "HFS")
    body += element(0x28, 0x10, ("u16", rows)) + element(0x28, 0x11, ("u16", columns))
    body += element(0x28, 0x100, ("u16", bits))
    if frames_element is not None:
        body += element(0x6B01, 0x1001, ("u32", frames_element))
    values = {}
    data = bytearray()
    for k in range(slots):
        for n in range(images):
            v = frame_values(n, k, columns, rows, bits)
            values[(n, k)] = v
            data += pack(v, bits, True, real=bits == 32)  # 32-bit Toshiba pixels are reals
    body += element(0x7FE0, 0x10, bytes(data))
    return bytes(pre) + bytes(stream) + body, values


def icon_file(columns, rows, bits, acq_type, images, slots=1, extra=0, code="ACR-NEMA 2.0", dims=None,
              leading=None):
    """An ICON file: 25 or more accepted elements, then one image pointer element per image and slot.

    Gated projections (types 5, 6) keep each image's slots together; others keep each slot's images together."""
    head = leading or []
    head += [(8, 0x10, code), (8, 0x20, "1998.02.03"), (8, 0x30, "0930"), (8, 0x40, "ORIGINAL"),
             (8, 0x41, "GATED"), (8, 0x60, "NM"), (8, 0x70, "SIEMENS"), (8, 0x80, "UNKNOWN"),
             (8, 0x1030, "unknown"), (9, 0x1080, "PRIV7"), (0x10, 0x10, "WHITE^EVE"), (0x10, 0x20, "IC-3"),
             (0x10, 0x40, "female"), (0x18, 0x15, "HEART"), (0x18, 0x30, "Tc-99m"),
             (0x19, 0x100F, ("u32", acq_type)), (0x19, 0x1080, ("u16", slots)), (0x20, 0x10, "STUDY5"),
             (0x20, 0x20, "FFS"), (0x28, 0x5, ("u16", dims or 0)), (0x28, 0x10, ("u16", rows)),
             (0x28, 0x11, ("u16", columns)), (0x28, 0x30, "4.5\\4.6"), (0x28, 0x100, ("u16", bits)),
             (0x28, 0x101, ("u16", bits)), (0x31, 0x101C, ("u16", extra))]
    out = b"".join(element(g, e, v) for g, e, v in head)
    real_rows = rows or dims
    real_cols = columns or dims
    gated_projection = acq_type in (5, 6)
    per = slots + (1 if extra > 0 and slots > 1 else 0)
    count = images * per if slots > 1 else images
    values = {}
    pointer = 0
    for p in range(count):
        if slots > 1 and gated_projection:
            n, k = divmod(p, per)
        elif slots > 1:
            k, n = divmod(p, images)
        else:
            n, k = p, 0
        v = frame_values(n, k, real_cols, real_rows, bits)
        if k < slots:
            values[(n, k)] = v
        out += element(0x7FE3, 0x103F + 0x40 * pointer, pack(v, bits, True))
        pointer += 1
    return out, values


def element_offset(data, group, elem):
    """The offset of the first element at or after (group, elem) in a big-endian element stream."""
    at = 0
    while at + 8 <= len(data):
        g, e, length = struct.unpack(">HHI", data[at:at + 8])
        if (g, e) >= (group, elem):
            return at
        at += 8 + length
    return len(data)
