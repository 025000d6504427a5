#!/usr/bin/python3
"""Patient names and study descriptions in many character sets, read through
studyprobe (the study info) and a disk folder location (locprobe's rows).

usage: dicom_charset_check.py STUDYPROBE LOCPROBE WORK

The files: the DICOM standard's character-set examples that pydicom ships
(given a small picture when they have none, their texts left as stored),
files pydicom writes here under several sets, files with no declared set in
UTF-8 and in Windows-1252, and names that a 32-byte field must cut inside a
letter.  Each must show the name pydicom decodes, in UTF-8, cut at a
character boundary; a name key with non-ASCII letters matches without case.
"""
import glob
import json
import os
import shutil
import subprocess
import sys

import dicom_vr_lengths
from probe_batches import opened_each
import pydicom
from pydicom.data import get_testdata_file
from pydicom.dataset import FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

probe, locprobe, work = sys.argv[1:4]
shutil.rmtree(work, ignore_errors=True)
folder = os.path.join(work, "folder")
os.makedirs(folder)
errors = []


def cut(text, size):
    """The first size - 1 bytes of text, never part of a character."""
    data = text.encode("utf-8")[:size - 1]
    return data.decode("utf-8", errors="ignore")


def compact(text):
    return " ".join(text.split())


def shown_name(name):
    return compact(cut(cut(name, 32).replace("^", " "), 32))


def same_name(a, b):
    """pydicom drops an empty last component group ("A=B=" reads "A=B")."""
    return a.rstrip("=") == b.rstrip("=")


def add_picture(ds):
    """A 64 x 64 grey picture for files that have none; no text is touched."""
    if "PixelData" in ds:
        return
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.Rows = ds.Columns = 64
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = ds.BitsStored = 8
    ds.HighBit = 7
    ds.PixelRepresentation = 0
    ds.add_new(0x7FE00010, "OB", bytes(range(256)) * 16)


def new_file(path, charset, raw_name, raw_description):
    """A file whose (0008,0005), name and description bytes are given as is."""
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = pydicom.Dataset()
    ds.file_meta = meta
    if charset is not None:
        ds.SpecificCharacterSet = charset
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.StudyInstanceUID = generate_uid()
    ds.SeriesInstanceUID = generate_uid()
    ds.add_new(0x00100010, "PN", raw_name)
    ds.add_new(0x00081030, "LO", raw_description)
    ds.PatientID = os.path.basename(path)[:16]
    add_picture(ds)
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)


# (file name, (0008,0005), name, description): pydicom encodes them by the set.
made = [
    ("latin1.dcm", "ISO_IR 100", "Müller^Jürgen", "Belastung Szintigrafie Ärzte"),
    ("cyrillic.dcm", "ISO_IR 144", "Иванов^Иван", "Сцинтиграфия"),
    ("greek.dcm", "ISO_IR 126", "Παπαδόπουλος^Γιώργος", "Σπινθηρογράφημα"),
    ("utf8.dcm", "ISO_IR 192", "王^小明", "心肌灌注显像"),
    ("gb18030.dcm", "GB18030", "李^华", "心肌"),
    ("latin1_cut.dcm", "ISO_IR 100", "A" * 30 + "ü", "cut inside a two-byte letter"),
    ("utf8_cut.dcm", "ISO_IR 192", "B" * 29 + "山", "cut inside a three-byte letter"),
]
expected = {}
for name, charset, patient, description in made:
    encodings = pydicom.charset.convert_encodings([charset])
    new_file(os.path.join(folder, name), charset, pydicom.charset.encode_string(patient, encodings),
             pydicom.charset.encode_string(description, encodings))
    expected[name] = (patient, description)
# No declared set: UTF-8 stays, anything else is Windows-1252.
new_file(os.path.join(folder, "undeclared_utf8.dcm"), None, "Gómez^Ana".encode(), "Ruhe ¾".encode())
expected["undeclared_utf8.dcm"] = ("Gómez^Ana", "Ruhe ¾")
new_file(os.path.join(folder, "undeclared_1252.dcm"), None, "Œdipe^Zoë".encode("cp1252"),
         "Belastung – Ruhe €".encode("cp1252"))
expected["undeclared_1252.dcm"] = ("Œdipe^Zoë", "Belastung – Ruhe €")

# The standard's examples.
examples = os.path.join(os.path.dirname(get_testdata_file("CT_small.dcm")), "..", "charset_files")
for path in sorted(glob.glob(os.path.join(examples, "*.dcm"))):
    name = os.path.basename(path)
    decoded = pydicom.dcmread(path)
    patient = str(decoded.PatientName) if "PatientName" in decoded else None
    description = str(decoded.get("StudyDescription", "")) or None
    raw = pydicom.dcmread(path)  # untouched texts are written back as read
    add_picture(raw)
    raw.save_as(os.path.join(folder, name), write_like_original=False)
    expected[name] = (patient, description)

# studyprobe: each file's study info.
shown = {}
results, crashes = opened_each(probe, [os.path.join(folder, name) for name in sorted(expected)])
errors += [f"{path}: {text}" for path, text in crashes]
for name, (patient, description) in sorted(expected.items()):
    line, stderr = results[os.path.join(folder, name)]
    if line is None:
        errors.append(f"{name}: not opened {stderr[-300:]!r}")
        continue
    info = line["info"]
    if patient is not None:
        want = shown_name(patient)
        shown[name] = want
        if not same_name(info["patientName"], want):
            errors.append(f"{name}: name {info['patientName']!r}, want {want!r}")
    # The description joins distinct parts (compared without case).
    parts = [part.casefold() for part in info["description"].split(":")]
    if description and compact(description).casefold() not in parts:
        errors.append(f"{name}: description {info['description']!r} lacks {description!r}")
if len(shown) < 20:
    errors.append(f"only {len(shown)} names compared")

# A disk folder location over the same files: one row per file, same names.
settings = os.path.join(work, "settings")
os.makedirs(settings)
loc = os.path.join(work, "disk.loc")
keys = [("location saver", ""), ("version of keys", "1"), ("location name", "Charsets"), ("comment", ""),
        ("db name", ""), ("dest path", ""), ("use dest path", "false"), ("host name", ""),
        ("level status", "QQBBX"), ("user", ""), ("password", ""), ("path", folder), ("my aet", ""),
        ("their aet", ""), ("port number", "0"), ("selection profile name", ""), ("age Days", "0"),
        ("age MBytes", "0"), ("connection speed class", "fast"),
        ("connection type", "Disk Directory or CD Drive"), ("compression quality", "Med-High Qual"),
        ("compression type", "unknown"), ("trasmit comp level", "None-Fast"), ("query root", "Patient Root")]
with open(loc, "w", newline="") as out:
    for key, value in keys:
        out.write("%32s := %s\r\n" % (key, value))
env = dict(os.environ, QTX_SETTINGS_DIR=settings)


def rows(*args):
    proc = subprocess.run([locprobe, loc, "search", *args], capture_output=True, timeout=120, env=env)
    if proc.returncode != 0:
        errors.append(f"locprobe {args}: exit {proc.returncode} {proc.stderr[-300:]!r}")
        return []
    return [json.loads(line) for line in proc.stdout.decode("utf-8").splitlines()]


# Files of one series (the French pair) are one study, one row.
names = sorted(set(row["Pt Name"].rstrip("=") for row in rows()))
want = sorted(set(name.rstrip("=") for name in shown.values())
              | ({"N/A"} if any(patient is None for patient, _ in expected.values()) else set()))
if names != want:
    errors.append(f"folder rows {names}, want {want}")
# Name keys: a prefix, letters compared without case however they are written.
for key, hit in [("MÜLL", "Müller Jürgen"), ("müller j", "Müller Jürgen"), ("иванов", "Иванов Иван"),
                 ("ΠΑΠΑΔΌ", "Παπαδόπουλος Γιώργος"), ("œDIPE", "Œdipe Zoë"), ("王", "王 小明")]:
    found = [row["Pt Name"] for row in rows("0=" + key)]
    if found != [shown_name(hit)]:
        errors.append(f"key {key!r} found {found}, want {[hit]}")

# The file writer: a series of two files joined and written as one file
# declares ISO_IR 100 when its texts fit Latin-1, ISO_IR 192 otherwise, and
# holds every text to its VR's length in bytes, cut between letters (a
# description of 80 letters, 240 bytes, goes out as its first 21 letters).
for charset, patient, description, declared, written_description in [
        ("ISO_IR 100", "Müller^Jürgen", "Belastung Ärzte", "ISO_IR 100", None),
        ("ISO_IR 144", "Иванов^Иван", "Сцинтиграфия", "ISO_IR 192", None),
        ("ISO_IR 192", "山田^太郎", "心筋", "ISO_IR 192", None),
        ("ISO_IR 100", "Müller^Jürgen", "Ä" * 70, "ISO_IR 100", "Ä" * 64),
        ("ISO_IR 192", "山田^太郎", "心筋" * 40, "ISO_IR 192", "心筋" * 10 + "心")]:
    written_description = written_description or description
    series = os.path.join(work, "series_%s%s_%d" % (declared.replace(" ", "_"), charset[-3:], len(description)))
    os.makedirs(series)
    encodings = pydicom.charset.convert_encodings([charset])
    files = []
    for n in range(2):
        path = os.path.join(series, "f%d.dcm" % n)
        new_file(path, charset, pydicom.charset.encode_string(patient, encodings),
                 pydicom.charset.encode_string(description, encodings))
        files.append(path)
    # One series: the second file takes the first's UIDs.
    first = pydicom.dcmread(files[0])
    second = pydicom.dcmread(files[1])
    second.StudyInstanceUID, second.SeriesInstanceUID = first.StudyInstanceUID, first.SeriesInstanceUID
    second.PatientID = first.PatientID
    second.save_as(files[1], write_like_original=False)
    out = os.path.join(series, "written.dcm")
    proc = subprocess.run([probe, "--series", "--write-dicom", out] + files, capture_output=True, timeout=60)
    if proc.returncode != 0 or not os.path.exists(out):
        errors.append(f"writer {charset}: exit {proc.returncode} {proc.stderr[-300:]!r}")
        continue
    errors.extend(dicom_vr_lengths.problems(out))
    written = dicom_vr_lengths.read(out)
    if written.SpecificCharacterSet != declared:
        errors.append(f"writer {charset}: declares {written.SpecificCharacterSet!r}, want {declared!r}")
    if str(written.PatientName) != patient.replace("^", " "):
        errors.append(f"writer {charset}: name {str(written.PatientName)!r}, want {patient!r}")
    if written.StudyDescription != written_description:
        errors.append(f"writer {charset}: description {written.StudyDescription!r}, want {written_description!r}")

if errors:
    print("\n".join(errors))
    sys.exit(1)
print("ok")
