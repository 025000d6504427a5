"""Checks of the dicomize converter.

Usage: check_dicomize.py DICOMIZE GROUP
       check_dicomize.py --report FOLDER DICOMIZE REFUSING_DICOMIZE GROUP...

Writes spec files and raw pixel files into a temporary folder, runs the
converter and reads its output back with pydicom, dcmdump and gdcminfo.
Exits 0 when every check of the group passed.  With --report, runs each
group named (the "memory" group with REFUSING_DICOMIZE, the others with
DICOMIZE) in a temporary folder of its own and writes what it printed to
FOLDER/GROUP.txt and "passed" or "failed" to FOLDER/GROUP.status: one start
of Python and its readers serves every group of the test program."""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import traceback

import numpy
import pydicom

DICOMIZE = None
FAILURES = []
SAMPLE_EVERY = 1  # the memory walk's sample: every request refused in turn
USAGE_TAIL = " Convert to DICOM.  Usage: \n dicomize <spec file | Brondi saver>  <output file> \n"


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED:", what, file=sys.stderr, flush=True)


def run(args, cwd, env=None):
    p = subprocess.run([DICOMIZE] + args, cwd=cwd, capture_output=True, text=True, timeout=120,
                       env=None if env is None else dict(os.environ, **env))
    return p.returncode, p.stdout, p.stderr


def write_spec(folder, lines, name="a.txt", final_break=True):
    path = os.path.join(folder, name)
    with open(path, "w", newline="") as f:
        f.write("\n".join(lines) + ("\n" if final_break else ""))
    return path


def write_raw(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def geometry(width, height, bits, components, files):
    return ["STRT", "XDIM %d" % width, "YDIM %d" % height, "BPIX %d" % bits, "NCMP %d" % components] + [
        "IMFN " + f for f in files]


def expect_run(folder, args, code, closing, message=None, what=""):
    rc, out, err = run(args, folder)
    check(rc == code, "%s: exit %d, wanted %d (%s)" % (what, rc, code, err.strip()))
    check(out == closing + "\n", "%s: closing line %r" % (what, out))
    if message is not None:
        check(message in err, "%s: message %r not in %r" % (what, message, err))
    return err


def convert(folder, lines, out="out.dcm", **kw):
    spec = write_spec(folder, lines, **kw)
    rc, stdout, err = run([spec, out], folder)
    check(rc == 0 and stdout == "Normal exit.\n", "conversion failed: %d %r %r" % (rc, stdout, err))
    return os.path.join(folder, out)


def group_cli(d):
    raw = write_raw(d, "p.raw", bytes(range(16)))
    write_spec(d, geometry(4, 4, 8, 1, [raw]))
    for args in (["-v", "a.txt", "b.dcm"], ["a.txt", "-x", "b.dcm"]):
        expect_run(d, args, 0, "Normal exit.", what="options %s" % args)
        check(os.path.exists(os.path.join(d, "b.dcm")), "options %s: no output" % args)
        _, _, err = run(args, d)
        check(err == "", "options %s: stderr %r" % (args, err))
        os.remove(os.path.join(d, "b.dcm"))
    err = expect_run(d, ["a.txt"], 2, "Command line parse error exit.", "Not all files were sepcified", "one file")
    check(err == "Not all files were sepcified\nYou are running: %s\n%s" % (DICOMIZE, USAGE_TAIL), "usage %r" % err)
    err = expect_run(d, ["a", "b", "c"], 2, "Command line parse error exit.", "Too many filenames on command line",
                     "three files")
    check(err.endswith(USAGE_TAIL), "usage after too many %r" % err)
    expect_run(d, [], 2, "Command line parse error exit.", "Not all files were sepcified", "no arguments")
    for name in ("study.QVT", "x.qvm"):
        err = expect_run(d, [name, "out.dcm"], 101, "Unknown error code returned.", "Unknown or illegal operation",
                         name)
        check(err.endswith(USAGE_TAIL), "usage after saver %r" % err)
    expect_run(d, ["missing.txt", "out.dcm"], 3, "Input file read error.",
               "Can't open the input file: missing.txt", "missing spec")
    # A missing pixel file: 6, no output.
    write_spec(d, geometry(4, 4, 8, 1, ["nothere.raw"]), "m.txt")
    expect_run(d, ["m.txt", "o6.dcm"], 6, "Unknown error code returned.", "Can't open the pixel data: [nothere.raw]",
               "missing pixel file")
    check(not os.path.exists(os.path.join(d, "o6.dcm")), "output after missing pixel file")
    # A missing output folder: 5, the reason, and no file anywhere.
    err = expect_run(d, ["a.txt", "nofolder/out.dcm"], 5, "Write error.", "Can't open dicom output file", "no folder")
    check(not os.path.exists(os.path.join(d, "nofolder")), "folder made")
    check(sorted(os.listdir(d)) == ["a.txt", "m.txt", "p.raw"], "stray files %s" % os.listdir(d))


def group_spec(d):
    raw = write_raw(d, "p.raw", bytes(range(16)))
    bad = "Invalid image dimensions ("
    # Last line without a line break is lost: NCMP stays 0.
    write_spec(d, ["XDIM 4", "YDIM 4", "BPIX 8", "IMFN p.raw", "NCMP 1"], "last.txt", final_break=False)
    err = expect_run(d, ["last.txt", "o.dcm"], 4, "Input file not valid.", bad, "last line lost")
    check("Invalid image dimensions (4,4) x 8bits.  Input Images: 1\n" == err, "geometry message %r" % err)
    write_spec(d, ["XDIM 4", "YDIM 4", "BPIX 8", "NCMP 1"], "none.txt")
    err = expect_run(d, ["none.txt", "o.dcm"], 4, "Input file not valid.", bad, "no IMFN")
    check(err.endswith("Input Images: 0\n"), "count 0 %r" % err)
    write_spec(d, geometry(4, 4, 8, 2, [raw]), "two.txt")
    expect_run(d, ["two.txt", "o.dcm"], 4, "Input file not valid.", bad, "two components")
    # A STOP in the middle goes on; XDIM 256abc reads 256, XDIM abc keeps it.
    lines = ["STRT", "XDIM 3abc", "XDIM abc", "STOP", "YDIM 2", "BPIX 8", "NCMP 1", "IMFN p.raw",
             "pnam lower", "#PNAM   Doe^Jo  ", "PSEX m"]
    out = convert(d, lines)
    ds = pydicom.dcmread(out)
    check(ds.Columns == 3 and ds.Rows == 2, "XDIM parse %d x %d" % (ds.Columns, ds.Rows))
    check(str(ds.PatientName) == "Doe^Jo", "patient name %r" % str(ds.PatientName))
    check(ds.PatientSex == "", "lower-case sex %r" % ds.PatientSex)
    check(ds.pixel_array.tobytes() == bytes(range(6)), "pixels of 3x2")
    # PNAM alone on its line takes the next line; trailing blanks are kept
    # (checked on the raw value, before DICOM padding).
    lines = geometry(2, 2, 8, 1, [raw]) + ["PNAM   ", "Next^Line", "PTID   id1  ", "PSEX Female"]
    ds = pydicom.dcmread(convert(d, lines))
    check(str(ds.PatientName) == "Next^Line", "next-line value %r" % str(ds.PatientName))
    check(ds.PatientSex == "F", "sex F")
    check(b"id1   " in open(os.path.join(d, "out.dcm"), "rb").read(), "trailing blanks of PTID lost")
    # A short pixel file leaves zeros; CRLF line ends work.
    short = write_raw(d, "s.raw", b"\x07\x08")
    out = convert(d, [l + "\r" for l in geometry(2, 2, 8, 1, [short])])
    check(pydicom.dcmread(out).pixel_array.tobytes() == b"\x07\x08\x00\x00", "short file zero filled")


def random_case(d, rnd, index, bits, components, frames, size=None):
    width, height = size or (rnd.randint(1, 37), rnd.randint(1, 29))
    n = width * height * ((bits + 7) // 8) * components
    raws = []
    names = []
    for f in range(frames):
        data = bytes(rnd.getrandbits(8) for _ in range(n))
        names.append(write_raw(d, "r%d_%d.raw" % (index, f), data))
        raws.append(data)
    out = convert(d, geometry(width, height, bits, components, names) + ["MODL OT"], "r%d.dcm" % index)
    ds = pydicom.dcmread(out)
    expected = b"".join(raws)
    stored = ds.PixelData[:len(expected)]
    what = "%dx%d %d bits %d samples %d frames" % (width, height, bits, components, frames)
    check(stored == expected and len(ds.PixelData) <= len(expected) + 1, "pixel bytes " + what)
    if frames == 1:
        sop = "1.2.840.10008.5.1.4.1.1.7"
    elif components == 3:
        sop = "1.2.840.10008.5.1.4.1.1.7.4"
    else:
        sop = "1.2.840.10008.5.1.4.1.1.7.2" if bits == 8 else "1.2.840.10008.5.1.4.1.1.7.3"
    check(ds.SOPClassUID == sop and ds.file_meta.MediaStorageSOPClassUID == sop, "SOP class " + what)
    check((ds.Rows, ds.Columns, ds.BitsAllocated, ds.SamplesPerPixel) == (height, width, bits, components),
          "geometry " + what)
    check(ds.PhotometricInterpretation == ("RGB" if components == 3 else "MONOCHROME2"), "photometric " + what)
    if frames > 1:
        check(int(ds.NumberOfFrames) == frames, "frames " + what)
        pages = "\\".join(str(i) for i in range(1, frames + 1))
        check(str(ds[0x00182001].value if ds[0x00182001].VM == 1 else "\\".join(str(v) for v in ds[0x00182001].value)) == pages,
              "page numbers " + what)
    else:
        check("NumberOfFrames" not in ds, "single frame has no frame count " + what)
    # pydicom's decoded array: the same samples.
    arr = ds.pixel_array
    dtype = numpy.uint8 if bits == 8 else numpy.dtype("<u2")
    want = numpy.frombuffer(expected, dtype=dtype)
    check(numpy.array_equal(arr.reshape(-1), want), "pixel_array " + what)
    dump = subprocess.run(["dcmdump", "+E", out], capture_output=True, text=True)
    check(dump.returncode == 0 and "E:" not in dump.stderr, "dcmdump " + what + dump.stderr)
    if shutil.which("dciodvfy"):
        # Only the findings the element lists themselves cause are allowed.
        known = ("<Laterality>", "<PlanarConfiguration>", "<WindowCenter>", "<WindowWidth>", "<PresentationLUTShape>")
        verify = subprocess.run(["dciodvfy", out], capture_output=True, text=True)
        errors = [l for l in (verify.stdout + verify.stderr).splitlines() if l.startswith("Error")]
        unknown = [l for l in errors if not any(k in l for k in known)]
        check(not unknown, "dciodvfy %s: %s" % (what, unknown))
    info = subprocess.run(["gdcminfo", out], capture_output=True, text=True)
    check(info.returncode == 0 and sop in info.stdout, "gdcminfo " + what)


def group_random(d):
    rnd = random.Random(int(os.environ.get("DICOMIZE_SEED", "34")))
    index = 0
    # Pixel data of 2 and 4 bytes in all: the element's short-value path.
    for size in ((2, 2, 8, 1), (2, 1, 8, 1), (1, 1, 16, 1), (2, 1, 16, 1)):
        random_case(d, rnd, index, size[2], size[3], 1, size[:2])
        index += 1
    for bits, components, frames in ((8, 1, 1), (16, 1, 1), (8, 3, 1), (8, 1, 3), (16, 1, 2), (8, 3, 2),
                                     (8, 1, 7), (16, 1, 5)):
        random_case(d, rnd, index, bits, components, frames)
        index += 1


def group_header(d):
    raw = write_raw(d, "p.raw", bytes(4))
    # No UIDs: one generated base with ".1", ".1.2", ".1.2.2".
    ds = pydicom.dcmread(convert(d, geometry(2, 2, 8, 1, [raw])))
    study, series, sop = ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.SOPInstanceUID
    check(study.endswith(".1") and series == study + ".2" and sop == series + ".2", "generated UIDs %s %s %s" %
          (study, series, sop))
    check(ds.file_meta.MediaStorageSOPInstanceUID == sop, "meta instance UID")
    check(ds.Modality == "", "no MODL writes empty modality")
    # Only SRUI: the SOP instance UID still comes from the generated series.
    ds = pydicom.dcmread(convert(d, geometry(2, 2, 8, 1, [raw]) + ["SRUI 1.2.3.4"]))
    check(ds.SeriesInstanceUID == "1.2.3.4" and ds.SOPInstanceUID == ds.StudyInstanceUID + ".2.2", "SRUI only")
    lines = geometry(2, 2, 16, 1, [raw, raw]) + [
        "STUI 1.2.826.0.1.3680043.9.7434.99.1", "SRUI 1.2.826.0.1.3680043.9.7434.99.2",
        "SPUI 1.2.826.0.1.3680043.9.7434.99.3", "PNAM " + "N" * 40, "PTID " + "I" * 40, "IMCM " + "C" * 40,
        "PSEX M", "MODL OT", "STDT 20240102", "STTM 101112", "SRDT 20240103", "SRTM 111213", "IMDT 20240104",
        "IMTM 121314", "ACSN ACC9", "INST Clinic", "RFMD Ref^Doc", "BDAT 19700101", "STDS study d", "SRDS series d",
        "STID S1", "SCID dev", "STYP DERIVED\\SECONDARY", "SRNM 40000", "IMNM 70000x", "WNCN 100", "WNWD 200"]
    ds = pydicom.dcmread(convert(d, lines))
    expect = {
        "StudyInstanceUID": "1.2.826.0.1.3680043.9.7434.99.1", "SeriesInstanceUID": "1.2.826.0.1.3680043.9.7434.99.2",
        "SOPInstanceUID": "1.2.826.0.1.3680043.9.7434.99.3", "PatientID": "I" * 31, "ImageComments": "C" * 31,
        "PatientSex": "M", "Modality": "OT", "StudyDate": "20240102", "StudyTime": "101112", "SeriesDate": "20240103",
        "SeriesTime": "111213", "ContentDate": "20240104", "ContentTime": "121314", "AccessionNumber": "ACC9",
        "InstitutionName": "Clinic", "PatientBirthDate": "19700101", "StudyDescription": "study d",
        "SeriesDescription": "series d", "StudyID": "S1", "SecondaryCaptureDeviceID": "dev",
    }
    for key, value in expect.items():
        check(str(getattr(ds, key)) == value, "%s %r" % (key, getattr(ds, key, None)))
    check(str(ds.PatientName) == "N" * 31, "name cut")
    check(str(ds.ReferringPhysicianName) == "Ref^Doc", "referring")
    check(list(ds.ImageType) == ["DERIVED", "SECONDARY"], "image type %r" % ds.ImageType)
    check(int(ds.SeriesNumber) == 40000 and int(ds.InstanceNumber) == 70000, "numbers beyond 16 bits %r %r" %
          (ds.SeriesNumber, ds.InstanceNumber))
    check(float(ds.WindowCenter) == 100 and float(ds.WindowWidth) == 200, "window")
    check(ds.SOPClassUID == "1.2.840.10008.5.1.4.1.1.7.3", "16-bit multi-frame class")
    check(ds.HighBit == 15 and ds.PixelRepresentation == 0 and ds[0x00280009].value == 0x00182001, "grey 16 elements")


def group_refused(d):
    raw = write_raw(d, "p.raw", bytes(64))
    cases = [
        ("12-bit multi-frame", geometry(2, 2, 12, 1, [raw, raw]), 100, "Invalid input study.",
         "MultiFrameSecondary Capture can't support this depth"),
        ("12-bit single", geometry(2, 2, 12, 1, [raw]), 100, "Invalid input study.", "Unsupported Pixel Depth"),
        # 24 bits with one component is grey, not colour: refused like any other depth without a layout.
        ("24-bit grey single", geometry(2, 2, 24, 1, [raw]), 100, "Invalid input study.",
         "Unsupported Pixel Depth: 24 bits integer\n"),
        ("24-bit grey multi-frame", geometry(2, 2, 24, 1, [raw, raw]), 100, "Invalid input study.",
         "MultiFrameSecondary Capture can't support this depth"),
        ("16-bit colour", geometry(2, 2, 16, 3, [raw, raw]), 100, "Invalid input study.", "Colour images"),
        ("negative width", geometry(-4, 4, 8, 1, [raw]), 4, "Input file not valid.", "Invalid image dimensions (-4,4)"),
        ("negative bits", geometry(4, 4, -8, 1, [raw]), 4, "Input file not valid.", "Invalid image dimensions ("),
        ("depth below a byte", geometry(4, 4, 7, 1, [raw]), 4, "Input file not valid.",
         "Invalid image dimensions (4,4) x 7bits.  Input Images: 1"),
        ("huge", geometry(2147483647, 2147483647, 16, 3, [raw]), 4, "Input file not valid.",
         "Invalid image dimensions (2147483647,2147483647) x 16bits.  Input Images: 1"),
        ("over the limit", geometry(65536, 65536, 8, 1, [raw]), 4, "Input file not valid.", "Invalid image dim"),
        ("both negative", geometry(-65536, -65536, 8, 1, [raw]), 4, "Input file not valid.", "Invalid image dim"),
    ]
    for what, lines, code, closing, message in cases:
        expect_refused(d, lines, code, closing, message, what)
    check(sorted(os.listdir(d)) == ["p.raw", "r.txt"], "stray files %s" % os.listdir(d))
    # A refused conversion leaves an earlier file of the output name as it was.
    write_raw(d, "keep.dcm", b"earlier")
    write_spec(d, geometry(2, 2, 12, 1, [raw, raw]), "r.txt")
    expect_run(d, ["r.txt", "keep.dcm"], 100, "Invalid input study.", "depth", "refused over an earlier file")
    check(open(os.path.join(d, "keep.dcm"), "rb").read() == b"earlier", "earlier file changed")


def expect_refused(d, lines, code, closing, message, what):
    write_spec(d, lines, "r.txt")
    expect_run(d, ["r.txt", "out.dcm"], code, closing, message, what)
    check(not os.path.exists(os.path.join(d, "out.dcm")), what + ": output written")


def group_sides(d):
    # The image classes keep rows and columns below 32768: a larger side is
    # refused with the geometry message before any pixel file is read (the
    # pixel file named here does not exist, which would otherwise give 6).
    rnd = random.Random(int(os.environ.get("DICOMIZE_SEED", "51")))
    cases = [(32768, 1), (1, 32768), (40000, 1)]
    cases += [(rnd.randint(32768, 1 << 20), rnd.randint(1, 4)) for _ in range(3)]
    cases += [(rnd.randint(1, 4), rnd.randint(32768, 1 << 20)) for _ in range(3)]
    for width, height in cases:
        what = "%d x %d" % (width, height)
        expect_refused(d, geometry(width, height, 8, 1, ["nothere.raw"]), 4, "Input file not valid.",
                       "Invalid image dimensions (%d,%d) x 8bits.  Input Images: 1\n" % (width, height), what)
    # The largest side still converts, and dcmdump reads the file.
    for width, height in ((32767, 2), (2, 32767)):
        data = bytes(rnd.getrandbits(8) for _ in range(width * height))
        raw = write_raw(d, "side.raw", data)
        out = convert(d, geometry(width, height, 8, 1, [raw]), "side.dcm")
        ds = pydicom.dcmread(out)
        check((ds.Columns, ds.Rows) == (width, height) and ds.PixelData == data,
              "largest side %d x %d" % (width, height))
        dump = subprocess.run(["dcmdump", "+E", out], capture_output=True, text=True)
        check(dump.returncode == 0 and "E:" not in dump.stderr and "(0028,0011) US %d" % width in dump.stdout,
              "dcmdump largest side %d x %d %s" % (width, height, dump.stderr))
        os.remove(out)


def group_frames(d):
    # The Page Number Vector of 12773 frames is the longest that fits one
    # explicit-VR value; one image more is refused before any pixel file is
    # read (the extra name does not exist, which would otherwise give 6).
    raw = write_raw(d, "p.raw", bytes([9]))
    limit = 12773
    for count in (limit + 1, limit + 1000):
        expect_refused(d, geometry(1, 1, 8, 1, [raw] * (count - 1) + ["nothere.raw"]), 4, "Input file not valid.",
                       "Too many input images: %d.  At most %d images fit in one file.\n" % (count, limit),
                       "%d images" % count)
    check(sorted(os.listdir(d)) == ["p.raw", "r.txt"], "stray files %s" % os.listdir(d))
    out = convert(d, geometry(1, 1, 8, 1, [raw] * limit))
    ds = pydicom.dcmread(out)
    check(int(ds.NumberOfFrames) == limit, "frames %r" % ds.NumberOfFrames)
    check(ds.PixelData[:limit] == bytes([9]) * limit, "pixel data of all frames")
    check(ds[0x00280009].value == 0x00182001, "frame increment pointer")
    check(list(ds[0x00182001].value) == list(range(1, limit + 1)), "page numbers")
    dump = subprocess.run(["dcmdump", "+E", out], capture_output=True, text=True)
    check(dump.returncode == 0 and "(0028,0008) IS [%d]" % limit in dump.stdout, "dcmdump frames")
    verify = subprocess.run(["dciodvfy", out], capture_output=True, text=True)
    findings = [l for l in (verify.stdout + verify.stderr).splitlines()
                if "FrameIncrementPointer" in l or "PageNumberVector" in l]
    check(not findings, "dciodvfy on the vector: %s" % findings)


def group_golden(d):
    # A fixed spec file with every UID given: the header bytes are fixed.
    golden = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
    for name in ("golden.txt", "golden.raw"):
        with open(os.path.join(golden, name), "rb") as src, open(os.path.join(d, name), "wb") as dst:
            dst.write(src.read())
    rc, out, err = run(["golden.txt", "g.dcm"], d)
    check(rc == 0 and out == "Normal exit.\n", "golden run %d %r" % (rc, err))
    data = open(os.path.join(d, "g.dcm"), "rb").read()
    head = open(os.path.join(golden, "golden.head"), "rb").read()
    check(data[:-12] == head, "golden header bytes differ")
    check(data[-12:] == open(os.path.join(d, "golden.raw"), "rb").read() * 2, "golden pixel bytes")


def group_charsets(d):
    # Names and descriptions are UTF-8 in the spec (or Windows-1252 when not
    # UTF-8): Latin-1 texts go out under ISO_IR 100, others under ISO_IR 192.
    raw = write_raw(d, "p.raw", bytes(range(16)))
    cases = [  # name bytes in the spec, description, name read back, set
        ("Doe^John".encode(), "Rest", "Doe^John", "ISO_IR 100"),
        ("Müller^Jürgen".encode(), "Belastung Ärzte", "Müller^Jürgen", "ISO_IR 100"),
        ("M\xfcller^J\xfcrgen".encode("latin-1"), "Ruhe", "Müller^Jürgen", "ISO_IR 100"),
        ("Иванов^Иван".encode(), "Сцинтиграфия", "Иванов^Иван", "ISO_IR 192"),
        ("山田^太郎".encode(), "心筋シンチ", "山田^太郎", "ISO_IR 192"),
        ("Müller^Jürgen".encode(), "Сцинтиграфия", "Müller^Jürgen", "ISO_IR 192"),
        (("A" * 30 + "ü").encode(), "cut inside a letter", "A" * 30, "ISO_IR 100"),
    ]
    for i, (name, description, want, charset) in enumerate(cases):
        spec = os.path.join(d, "c%d.txt" % i)
        with open(spec, "wb") as f:
            f.write(("\n".join(geometry(4, 4, 8, 1, [raw])) + "\n").encode())
            f.write(b"PNAM " + name + b"\nSTDS " + description.encode() + b"\n")
        out = os.path.join(d, "c%d.dcm" % i)
        rc, stdout, err = run([spec, out], d)
        check(rc == 0, "charset %d: exit %d %r" % (i, rc, err))
        if rc != 0:
            continue
        ds = pydicom.dcmread(out)
        check(ds.SpecificCharacterSet == charset, "charset %d: %r, want %r" % (i, ds.SpecificCharacterSet, charset))
        check(str(ds.PatientName) == want, "charset %d: pydicom name %r, want %r" % (i, str(ds.PatientName), want))
        check(ds.StudyDescription == description, "charset %d: description %r" % (i, ds.StudyDescription))
        dump = subprocess.run(["dcmdump", "+U8", out], capture_output=True, timeout=60)
        text = dump.stdout.decode("utf-8", errors="replace")
        check("[%s]" % want in text and "[%s]" % description in text,
              "charset %d: dcmdump +U8 lacks the texts: %r" % (i, text[-600:]))


def group_memory(d):
    # Run by a variant of the program whose operator new refuses the nth
    # request of at least 256 bytes (CORVANE_REFUSE_NEW="nth bytes"), for each
    # such request of a conversion of 20 images of 256 x 256 16-bit pixels.
    raw = write_raw(d, "p.raw", bytes(range(256)) * 512)
    write_spec(d, geometry(256, 256, 16, 1, [raw] * 20), "m.txt")

    def refuse(nth):
        """True when refusing the nth request failed the conversion as it should; False when it ran through."""
        rc, out, err = run(["m.txt", "out.dcm"], d, {"CORVANE_REFUSE_NEW": "%d 256" % nth})
        if rc == 0:
            # Past the last such request: the conversion ran through (its
            # output goes, so a later refused run is seen to write none).
            os.remove(os.path.join(d, "out.dcm"))
            return False
        what = "request %d refused" % nth
        check(rc == 5, "%s: exit %d, wanted 5 (%s)" % (what, rc, err.strip()))
        check(out == "Write error.\n", "%s: closing line %r" % (what, out))
        # The memory exception's own text, or the pixel buffer's message.
        check("Out of memory." in err or "Can't allocate pixel buffer" in err, "%s: message %r" % (what, err))
        check(not os.path.exists(os.path.join(d, "out.dcm")), what + ": output written")
        return True

    # Every request in the normal build; under the sanitizers (SAMPLE_EVERY
    # above 1), where each run of the instrumented program costs many times
    # more, the first, every SAMPLE_EVERY-th and the last one.
    refused = 0
    nth = 1
    while nth < 200 and refuse(nth):
        refused += 1
        nth += SAMPLE_EVERY
    # A sampled request ran through: back from it to the last one refused.
    if refused and SAMPLE_EVERY > 1:
        for back in range(nth - 1, nth - SAMPLE_EVERY, -1):
            if refuse(back):
                break
    check(refused > 0, "no request was refused")
    # Nothing refused: the same input converts.
    rc, out, err = run(["m.txt", "out.dcm"], d)
    check(rc == 0 and out == "Normal exit.\n", "unrefused run: %d %r %r" % (rc, out, err))


GROUPS = {"cli": group_cli, "spec": group_spec, "random": group_random, "header": group_header,
          "refused": group_refused, "sides": group_sides, "frames": group_frames,
          "golden": group_golden, "charsets": group_charsets, "memory": group_memory}


def run_group(program, group):
    """Runs one group with program in a fresh folder; True when every check passed."""
    global DICOMIZE
    DICOMIZE = program
    FAILURES.clear()
    with tempfile.TemporaryDirectory() as d:
        GROUPS[group](d)
    return not FAILURES


def report(folder, program, refusing, groups):
    """Each group's output and verdict into folder; an exception fails its group only."""
    for group in groups:
        with open(os.path.join(folder, group + ".txt"), "w") as out:
            stdout, stderr = sys.stdout, sys.stderr
            sys.stdout = sys.stderr = out
            try:
                passed = run_group(refusing if group == "memory" else program, group)
            except Exception:
                traceback.print_exc()
                passed = False
            finally:
                sys.stdout, sys.stderr = stdout, stderr
        with open(os.path.join(folder, group + ".status"), "w") as status:
            status.write("passed\n" if passed else "failed\n")


def main():
    global SAMPLE_EVERY
    if sys.argv[1].startswith("--sample-every="):
        SAMPLE_EVERY = int(sys.argv.pop(1).split("=", 1)[1])
    if sys.argv[1] == "--report":
        report(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
        return
    sys.exit(0 if run_group(sys.argv[1], sys.argv[2]) else 1)


if __name__ == "__main__":
    main()
