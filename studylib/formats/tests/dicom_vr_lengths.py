"""Every text element of a written DICOM file against the length its VR
allows, read by pydicom and by dciodvfy.

Limits in bytes, which peers that count characters accept too: each value of
a multi-valued element, each component group of a person name; a value cut
to its limit must still decode in the declared set (no letter split)."""
import shutil
import subprocess
import warnings

import pydicom

TEXTS = {"SH": 16, "LO": 64, "ST": 1024, "LT": 10240, "PN": 64}
BYTES = {"AE": 16, "AS": 4, "CS": 16, "DA": 8, "DS": 16, "DT": 26, "IS": 12, "TM": 14, "UI": 64}
SINGLE_VALUED = {"ST", "LT", "UT", "UR"}
CODECS = {"": "latin-1", "ISO_IR 6": "latin-1", "ISO_IR 100": "latin-1", "ISO_IR 192": "utf-8"}


def _values(vr, raw, codec):
    """The values of one element, as bytes (each decodes in the set)."""
    if raw.endswith(b"\0" if vr == "UI" else b" ") and len(raw) % 2 == 0:
        raw = raw[:-1]  # the padding of an odd value
    if vr in TEXTS:
        raw.decode(codec)  # a letter split by a cut fails here
    values = [raw] if vr in SINGLE_VALUED else raw.split(b"\\")
    if vr == "PN":
        values = [group for value in values for group in value.split(b"=")]
    return values


def read(path, decoded=True):
    """The file as pydicom reads it, without its length warnings (they count
    bytes: the limits here decide); its elements decoded or left as read."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ds = pydicom.dcmread(path)
        if decoded:
            ds.decode()
    return ds


def _bytes(value, codec):
    if isinstance(value, bytes):
        return value
    if isinstance(value, str):
        return value.encode(codec)
    if isinstance(value, (list, pydicom.multival.MultiValue)) and all(isinstance(v, str) for v in value):
        return "\\".join(value).encode(codec)
    return None


def problems(path):
    """Each element of the file past its VR's limit, as a text."""
    found = []
    ds = read(path, decoded=False)
    charset = ds.get("SpecificCharacterSet", "")
    codec = CODECS.get(charset if isinstance(charset, str) else "\\".join(charset))
    if codec is None:
        return ["%s: unexpected character set %r" % (path, charset)]
    # The file's bytes where pydicom still has them (it reads the set at once).
    elements = [(e.tag, e.VR, _bytes(e.value, codec)) for e in ds.file_meta]
    for tag in ds.keys():
        e = ds.get_item(tag)
        elements.append((tag, e.VR, _bytes(e.value, codec)))
    for tag, vr, raw in elements:
        limit = TEXTS.get(vr) or BYTES.get(vr)
        if not limit or not isinstance(raw, bytes):
            continue
        try:
            values = _values(vr, raw, codec)
        except UnicodeDecodeError as e:
            found.append("%s %s %s: not %s text (%s)" % (path, tag, vr, codec, e))
            continue
        for value in values:
            if len(value) > limit:
                found.append("%s %s %s: %d > %d (%r)" % (path, tag, vr, len(value), limit, value))
    if not shutil.which("dciodvfy"):
        return found + ["dciodvfy is missing"]
    out = subprocess.run(["dciodvfy", path], capture_output=True, text=True, errors="replace", timeout=60)
    found += ["%s: dciodvfy: %s" % (path, line) for line in (out.stdout + out.stderr).splitlines()
              if "Length invalid" in line]
    return found
