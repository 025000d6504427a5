#!/usr/bin/python3
"""JPEG-LS, JPEG 2000, HTJ2K and JPEG XL data sets, made at test time by the
public tools, opened with studyprobe.

usage: dicom_coded_frames_check.py STUDYPROBE WORKDIR

- Lossless codings (dcmcjpls, gdcmconv -K, opj_compress, ojph_compress
  -reversible, cjxl -d 0): every frame equals the native file's frame bit
  for bit (grey 8 and 12 of 16 bits, signed 16 and 12 of 16 bits, RGB by
  pixel and by plane; 1, 8 and 64 frames; a frame over three fragments with a
  basic, an extended or no offset table); pydicom's JPEG 2000 and JPEG-LS
  copies of its MR_small.dcm; RGB said to be YBR_RCT or YBR_ICT (the
  codestream's colour transform) comes out as RGB; the rescale applies as to
  the native frames.
- Lossy codings: every frame equals the reference tool's decode: exactly
  where the tool decodes with the same library (dcmdjpls for near-lossless
  JPEG-LS, which the standard defines exactly; gdcmconv --raw and
  opj_decompress for JPEG 2000, both OpenJPEG), within 1 where it is another
  implementation or another output path (ojph_expand's 9/7 transform rounds
  its floats on its own; djxl writes PNM through its own conversion of the
  same floats).
- Malformed data (a codestream cut short or damaged, fragments that do not
  fit the frame count, a codestream whose size, precision or component count
  disagrees with the data set): exit 4 and a message naming the file, the
  frame and the codec; random damage never crashes.
- Loading one frame of a 2,000-frame object takes no more memory than one of
  an 8-frame object (and under 64 MB outside the sanitizer build)."""
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import types

import numpy as np
import pydicom
from pydicom.data import get_testdata_file
from pydicom.encaps import encapsulate, encapsulate_extended

import dicom_datasets
from probe_batches import opened_each

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
seed = int(os.environ.get("CODED_SEED", random.randrange(1 << 30)))
rng = random.Random(seed)
errors = []

JLS, JLS_NEAR = "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81"
J2K, J2K_LOSSY = "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"
HT, HT_RPCL, HT_LOSSY = "1.2.840.10008.1.2.4.201", "1.2.840.10008.1.2.4.202", "1.2.840.10008.1.2.4.203"
JXL, JXL_JPEG, JXL_LOSSY = "1.2.840.10008.1.2.4.110", "1.2.840.10008.1.2.4.111", "1.2.840.10008.1.2.4.112"
# This pydicom predates the HTJ2K and JPEG XL syntaxes: they are made known to it.
for uid, name in ((HT, "High-Throughput JPEG 2000 Image Compression (Lossless Only)"),
                  (HT_RPCL, "High-Throughput JPEG 2000 with RPCL Options Image Compression (Lossless Only)"),
                  (HT_LOSSY, "High-Throughput JPEG 2000 Image Compression"), (JXL, "JPEG XL Lossless"),
                  (JXL_JPEG, "JPEG XL JPEG Recompression"), (JXL_LOSSY, "JPEG XL")):
    pydicom._uid_dict.UID_dictionary.setdefault(uid, (name, "Transfer Syntax", "", "", ""))


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def at(name):
    return os.path.join(work, name)


class Source:
    """A native data set made by pydicom and its frames (numpy, as stored)."""

    def __init__(self, name, frames, bits, stored, signed=False, samples=1, rows=40, cols=48, planar=False,
                 rescale=None):
        self.path = at(name + ".dcm")
        self.name, self.bits, self.stored, self.signed, self.samples = name, bits, stored, signed, samples
        ds = dicom_datasets.new_dataset(self.path, "1.2.840.10008.5.1.4.1.1.7")
        ds.PatientName, ds.PatientID, ds.Modality = "Coded^Frames", "CF-1", "OT"
        ds.Rows, ds.Columns, ds.NumberOfFrames = rows, cols, frames
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, stored, stored - 1, int(signed)
        ds.SamplesPerPixel = samples
        ds.PhotometricInterpretation = "RGB" if samples == 3 else "MONOCHROME2"
        if samples == 3:
            ds.PlanarConfiguration = int(planar)
        if rescale:
            ds.RescaleSlope, ds.RescaleIntercept = rescale
        lo, hi = (-(1 << (stored - 1)), (1 << (stored - 1)) - 1) if signed else (0, (1 << stored) - 1)
        y, x = np.mgrid[0:rows, 0:cols]
        noise = np.random.default_rng(rng.randrange(1 << 30))
        frames_ = []
        for f in range(frames):
            a = lo + (hi - lo) * (0.5 + 0.45 * np.sin((x + 3 * f) / 5.0) * np.cos(y / 7.0))
            frames_.append(np.clip(a.astype(np.int64) + noise.integers(-3, 4, a.shape), lo, hi))
        arr = np.stack(frames_)
        if samples == 3:
            arr = np.stack([arr, hi - arr, arr // 2], axis=-1)
        dtype = {8: np.int8 if signed else np.uint8, 16: np.int16 if signed else np.uint16}[bits]
        self.frames = arr.astype(dtype)
        self.count = frames
        # By plane: each frame's red plane, then green, then blue.
        ds.PixelData = (self.frames.transpose(0, 3, 1, 2) if planar else self.frames).tobytes()
        ds.save_as(self.path, write_like_original=False)

    def pnm(self, f, whole_words=False):
        """Frame f as PGM/PPM (signed samples as their unsigned bit patterns;
        with whole_words 16-bit samples say a maximum of 65535)."""
        path = at("%s_%d.%s" % (self.name, f, "ppm" if self.samples == 3 else "pgm"))
        whole = self.signed or (whole_words and self.bits == 16)
        top = (1 << self.stored) - 1 if not whole else (1 << self.bits) - 1
        data = self.frames[f].astype(np.int64) & ((1 << self.bits) - 1)
        kind = ">u2" if top > 255 else "u1"
        with open(path, "wb") as out:
            out.write(b"P%d\n%d %d\n%d\n" % (6 if self.samples == 3 else 5, data.shape[1], data.shape[0], top))
            out.write(data.astype(kind).tobytes())
        return path

    def raw(self, f):
        """Frame f as raw little-endian samples (for opj_compress -F, which takes .rawl as little-endian)."""
        path = at("%s_%d.rawl" % (self.name, f))
        self.frames[f].astype(self.frames.dtype.newbyteorder("<")).tofile(path)
        return path


def read_pnm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    width, height, top = int(fields[1]), int(fields[2]), int(fields[3])
    samples = 3 if fields[0] == b"P6" else 1
    arr = np.frombuffer(data[pos:], dtype=">u2" if top > 255 else "u1", count=width * height * samples)
    return arr.reshape(height, width, samples) if samples == 3 else arr.reshape(height, width)


def encapsulated(src, name, syntax, codestreams, table="none", fragments=1, **changes):
    """src's data set with the codestreams as its encapsulated pixel data."""
    path = at(name)
    ds = pydicom.dcmread(src.path)
    ds.file_meta.TransferSyntaxUID = syntax
    ds.is_little_endian, ds.is_implicit_VR = True, False
    if table == "extended":
        # Even lengths: this pydicom's offsets leave out the padding of odd ones.
        data, offsets, lengths = encapsulate_extended([c + b"\0" * (len(c) % 2) for c in codestreams])
        ds.ExtendedOffsetTable, ds.ExtendedOffsetTableLengths = offsets, lengths
    else:
        data = encapsulate(codestreams, fragments_per_frame=fragments, has_bot=table == "basic")
    ds.PixelData = data
    ds["PixelData"].is_undefined_length = True
    ds["PixelData"].VR = "OB"
    for key, value in changes.items():
        setattr(ds, key, value)
    ds.save_as(path, write_like_original=False)
    return path


def probe_run(path, frames_dir=None, env_more=None):
    env = dict(os.environ)
    if frames_dir:
        shutil.rmtree(frames_dir, ignore_errors=True)
        os.makedirs(frames_dir)
        env["STUDYPROBE_FRAMES"] = frames_dir
    env.update(env_more or {})
    proc = subprocess.run([probe, path], capture_output=True, text=True, timeout=300, env=env)
    if "Sanitizer" in proc.stderr or "runtime error" in proc.stderr:
        errors.append(f"{os.path.basename(path)}: {proc.stderr[-400:]}")
    lines = proc.stdout.splitlines()
    return proc.returncode, (json.loads(lines[0]) if lines else None), proc.stderr


def md5s(line):
    key = "rgb_md5" if line["images"] and "rgb_md5" in line["images"][0] else "frame_md5"
    return [m for image in line["images"] for m in image[key]]


pending_same = []


def same_as_native(src, path, what):
    """Checked by compare_pending: path's frames equal src's native frames."""
    pending_same.append((src, path, what))


def compare_pending():
    """The pending comparisons, the files opened thirty to a studyprobe run."""
    paths = [src.path for src, _, _ in pending_same] + [path for _, path, _ in pending_same]
    results, crashes = opened_each(probe, paths)
    errors.extend(f"{path}: {text}" for path, text in crashes)
    for src, path, what in pending_same:
        native, _ = results[src.path]
        line, err = results[path]
        if not line or not native:
            errors.append(f"{what}: not opened {err.strip()[-300:]}")
        elif md5s(line) != md5s(native):
            errors.append(f"{what}: frames differ from the native file's")
        elif len(md5s(line)) != src.count:
            errors.append(f"{what}: {len(md5s(line))} frames")
    pending_same.clear()


def within(path, references, tolerance, what):
    """Each frame (as studyprobe hands it out) against the reference arrays."""
    frames_dir = at("frames_" + os.path.basename(path))
    rc, line, err = probe_run(path, frames_dir)
    if rc != 0 or not line:
        errors.append(f"{what}: exit {rc} {err.strip()[-300:]}")
        return
    for f, ref in enumerate(references):
        got = np.fromfile(os.path.join(frames_dir, "%d_0.raw" % f), dtype=ref.dtype.newbyteorder("<"))
        diff = np.abs(got.astype(np.int64) - ref.astype(np.int64).reshape(-1)).max()
        if diff > tolerance:
            errors.append(f"{what}: frame {f + 1} differs by {diff} from the reference (tolerance {tolerance})")
    shutil.rmtree(frames_dir, ignore_errors=True)


def codestreams(src, encode):
    """One codestream per frame of src, by encode(frame index, output path)."""
    out = []
    for f in range(len(src.frames)):
        path = at("%s_%d.cs" % (src.name, f))
        encode(f, path)
        out.append(open(path, "rb").read())
    return out


grey12 = Source("grey12", 8, 16, 12)
grey8 = Source("grey8", 1, 8, 8)
signed16 = Source("signed16", 2, 16, 16, signed=True)
signed12 = Source("signed12", 2, 16, 12, signed=True)
rgb8 = Source("rgb8", 2, 8, 8, samples=3)
planar8 = Source("planar8", 2, 8, 8, samples=3, planar=True)
many = Source("many", 64, 16, 12, rows=16, cols=16, rescale=(2, -1024))  # widened by the rescale


def opj(src):
    def encode(f, path):
        j2k = path + ".j2k"
        if src.signed:
            run("opj_compress", "-i", src.raw(f), "-o", j2k, "-F",
                "%d,%d,%d,%d,s" % (src.frames.shape[2], src.frames.shape[1], src.samples, src.stored))
        else:
            run("opj_compress", "-i", src.pnm(f), "-o", j2k)
        os.replace(j2k, path)
    return codestreams(src, encode)


def ojph(src, *options):
    def encode(f, path):
        j2c = path + ".j2c"
        run("ojph_compress", "-i", src.pnm(f), "-o", j2c, *options)
        os.replace(j2c, path)
    return codestreams(src, encode)


def jxl(src, *options):
    # cjxl 0.7 does not keep a 12-bit PGM's samples exactly at -d 0: lossless
    # data of fewer than 16 bits goes in as 16-bit samples.
    lossless = options == ("-d", "0")

    def encode(f, path):
        run("cjxl", src.pnm(f, whole_words=lossless), path, "--quiet", *options)
    return codestreams(src, encode)


def check_lossless():
    for src in (grey12, grey8, signed16, signed12, rgb8, planar8, many):
        out = at("jls_" + src.name + ".dcm")
        run("dcmcjpls", src.path, out)
        same_as_native(src, out, "dcmcjpls " + src.name)
    for src in (grey12, grey8, rgb8, many):
        out = at("gdcm_j2k_" + src.name + ".dcm")
        run("gdcmconv", "-K", src.path, out)
        same_as_native(src, out, "gdcmconv -K " + src.name)
    for src in (grey12, signed16, signed12, rgb8, planar8):
        streams = opj(src)
        for table, fragments in (("none", 1), ("basic", 3), ("extended", 1), ("none", 3)):
            name = "opj_%s_%s%d.dcm" % (src.name, table, fragments)
            same_as_native(src, encapsulated(src, name, J2K, streams, table, fragments), name)
        if src is rgb8:
            # opj_compress applies the reversible colour transform to RGB: YBR_RCT.
            name = "opj_rct.dcm"
            same_as_native(src, encapsulated(src, name, J2K, streams, PhotometricInterpretation="YBR_RCT"), name)
    for src in (grey12, rgb8, grey8):
        name = "ojph_%s.dcm" % src.name
        streams = ojph(src, "-reversible", "true")
        same_as_native(src, encapsulated(src, name, HT if src is not grey8 else HT_RPCL, streams, "basic"), name)
    for src in (grey12, grey8, signed16, rgb8):
        name = "cjxl_%s.dcm" % src.name
        same_as_native(src, encapsulated(src, name, JXL, jxl(src, "-d", "0")), name)
    # pydicom's own coded copies of its MR_small.dcm (signed 16-bit, from other encoders).
    mr = types.SimpleNamespace(path=get_testdata_file("MR_small.dcm"), count=1)
    for name in ("MR_small_jp2klossless.dcm", "MR_small_jpeg_ls_lossless.dcm"):
        same_as_native(mr, get_testdata_file(name), name)
    compare_pending()


def check_lossy():
    # Near-lossless JPEG-LS against DCMTK's decode.
    out, plain = at("jls_near.dcm"), at("jls_near_plain.dcm")
    run("dcmcjpls", "+en", grey12.path, out)
    run("dcmdjpls", out, plain)
    _, ref, _ = probe_run(plain)
    _, line, err = probe_run(out)
    if not line or not ref or md5s(line) != md5s(ref):
        errors.append(f"near-lossless JPEG-LS: not dcmdjpls's frames {err.strip()[-200:]}")
    # JPEG 2000 9/7 by GDCM, against its own decode.
    for src in (grey12, rgb8):
        out, plain = at("gdcm_lossy_%s.dcm" % src.name), at("gdcm_lossy_plain_%s.dcm" % src.name)
        run("gdcmconv", "-K", "--irreversible", "-q", "40", src.path, out)
        run("gdcmconv", "--raw", out, plain)
        _, ref, _ = probe_run(plain)
        _, line, err = probe_run(out)
        if not line or not ref or md5s(line) != md5s(ref):
            errors.append(f"gdcmconv lossy JPEG 2000 {src.name}: not gdcmconv --raw's frames {err.strip()[-200:]}")
    # opj_compress -I at 20:1 against opj_decompress; RGB with the irreversible
    # colour transform: YBR_ICT.
    for src, photometric in ((grey12, "MONOCHROME2"), (rgb8, "YBR_ICT")):
        def lossy_opj(f, path):
            run("opj_compress", "-i", src.pnm(f), "-o", path + ".j2k", "-I", "-r", "20")
            os.replace(path + ".j2k", path)
        streams = codestreams(src, lossy_opj)
        refs = []
        for f, s in enumerate(streams):
            j2k, pnm = at("ref%d.j2k" % f), at("ref%d.%s" % (f, "ppm" if src.samples == 3 else "pgm"))
            open(j2k, "wb").write(s)
            run("opj_decompress", "-i", j2k, "-o", pnm)
            refs.append(read_pnm(pnm).astype(src.frames.dtype))
        name = "opj_lossy_%s.dcm" % src.name
        within(encapsulated(src, name, J2K_LOSSY, streams, PhotometricInterpretation=photometric), refs, 0,
               "opj lossy JPEG 2000 " + src.name)
    # HTJ2K 9/7 against ojph_expand.
    for src in (grey12, rgb8):
        streams = ojph(src, "-qstep", "0.01")
        refs = []
        for f, s in enumerate(streams):
            j2c, pnm = at("ref%d.j2c" % f), at("ref%d.%s" % (f, "ppm" if src.samples == 3 else "pgm"))
            open(j2c, "wb").write(s)
            run("ojph_expand", "-i", j2c, "-o", pnm)
            refs.append(read_pnm(pnm).astype(src.frames.dtype))
        within(encapsulated(src, "ojph_lossy_%s.dcm" % src.name, HT_LOSSY, streams), refs, 1,
               "ojph lossy HTJ2K " + src.name)
    # JPEG XL at distance 1, and a JPEG recompressed losslessly, against djxl.
    jpeg_src = rgb8
    def from_jpeg(f, path):
        jpg = at("jpeg%d.jpg" % f)
        run("cjpeg", "-quality", "85", "-outfile", jpg, jpeg_src.pnm(f))
        run("cjxl", jpg, path, "--quiet")
    for src, syntax, streams in ((grey12, JXL_LOSSY, jxl(grey12, "-d", "1")), (rgb8, JXL_LOSSY, jxl(rgb8, "-d", "1")),
                                 (jpeg_src, JXL_JPEG, codestreams(jpeg_src, from_jpeg))):
        refs = []
        for f, s in enumerate(streams):
            coded, pnm = at("ref%d.jxl" % f), at("ref%d.%s" % (f, "ppm" if src.samples == 3 else "pgm"))
            open(coded, "wb").write(s)
            run("djxl", coded, pnm, "--quiet", "--num_threads=1")
            refs.append(read_pnm(pnm).astype(src.frames.dtype))
        within(encapsulated(src, "jxl_%s_%s.dcm" % (syntax[-3:], src.name), syntax, streams), refs, 1,
               "djxl %s %s" % (syntax, src.name))


pending_refusals = []


def refused(path, codec, frame, reason, what):
    """Checked by refuse_pending: path opens, but its images fail to load with a
    message naming the file, the frame and the codec (and the reason)."""
    pending_refusals.append((path, codec, frame, reason, what))


def refuse_pending():
    results, crashes = opened_each(probe, [p for p, _, _, _, _ in pending_refusals])
    errors.extend(f"{path}: {text}" for path, text in crashes)
    for path, codec, frame, reason, what in pending_refusals:
        line, err = results[path]
        if line or path not in err or codec not in err or "frame %d:" % frame not in err or reason not in err:
            errors.append(f"{what}: expected a failure naming {os.path.basename(path)}, frame {frame}, {codec}, "
                          f"'{reason}': {'opened' if line else err.strip()[-300:]}")
    pending_refusals.clear()


def check_malformed():
    j2k = opj(grey12)
    cases = [(JLS, "JPEG-LS", None), (J2K, "JPEG 2000", j2k), (HT, "HTJ2K", ojph(grey12, "-reversible", "true")),
             (JXL, "JPEG XL", jxl(grey12, "-d", "0"))]
    jls = pydicom.dcmread(at("jls_grey12.dcm"))
    cases[0] = (JLS, "JPEG-LS", [f for f in pydicom.encaps.generate_pixel_data_frame(jls.PixelData, 8)])
    damaged = []
    for syntax, codec, streams in cases:
        tag = codec.replace(" ", "").lower()
        cut = list(streams)
        cut[2] = cut[2][:len(cut[2]) // 2]
        refused(encapsulated(grey12, "cut_%s.dcm" % tag, syntax, cut), codec, 3, "", codec + " cut short")
        refused(encapsulated(grey12, "small_%s.dcm" % tag, syntax, streams, Rows=20), codec, 1,
                "the data set says 48x20", codec + " size")
        refused(encapsulated(grey12, "rgb_%s.dcm" % tag, syntax, streams, SamplesPerPixel=3,
                             PhotometricInterpretation="RGB", PlanarConfiguration=0, BitsAllocated=8, BitsStored=8,
                             HighBit=7), codec, 1, "components", codec + " components")
        refused(encapsulated(grey12, "narrow_%s.dcm" % tag, syntax, streams, BitsAllocated=8, BitsStored=8,
                             HighBit=7), codec, 1, "precision", codec + " precision")
        refused(encapsulated(grey12, "fewer_%s.dcm" % tag, syntax, streams[:6], NumberOfFrames=8), codec, 1,
                "6 fragments for 8 frames", codec + " fragments")
        refused(encapsulated(grey12, "table_%s.dcm" % tag, syntax, streams, "basic", NumberOfFrames=7), codec, 1,
                "basic offset table has 8 entries for 7 frames", codec + " offset table")
        for n in range(6):
            hit = list(streams)
            data = bytearray(hit[n])
            for _ in range(rng.randrange(1, 8)):
                data[rng.randrange(len(data))] = rng.randrange(256)
            hit[n] = bytes(data[:rng.randrange(len(data) // 2, len(data) + 1)])
            damaged.append(encapsulated(grey12, "damaged%d_%s.dcm" % (n, tag), syntax, hit))
    # A damaged main header is refused.
    bad = list(j2k)
    bad[0] = bad[0][:4] + b"\x00\x00" + bad[0][6:]  # the SIZ marker's length
    refused(encapsulated(grey12, "siz_j2k.dcm", J2K, bad), "JPEG 2000", 1, "", "JPEG 2000 damaged header")
    refuse_pending()
    # Random damage: refused or decoded, never a crash.
    _, crashes = opened_each(probe, damaged)
    errors.extend(f"{path}: {text}" for path, text in crashes)


def peak_kb(path, image):
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", probe, path], capture_output=True, text=True, timeout=300,
                          env=dict(os.environ, STUDYPROBE_ONLY_IMAGE=str(image)))
    if proc.returncode != 0:
        errors.append(f"{os.path.basename(path)}: exit {proc.returncode} {proc.stderr[-300:]}")
        return 0
    return int(proc.stderr.strip().splitlines()[-1])


def check_memory():
    big = Source("big", 1, 16, 12, rows=256, cols=256)
    stream = codestreams(big, lambda f, path: run("opj_compress", "-i", big.pnm(f), "-o", path + ".j2k", "-r", "200")
                         or os.replace(path + ".j2k", path))[0]
    few = encapsulated(big, "few.dcm", J2K, [stream] * 8, NumberOfFrames=8)
    lots = encapsulated(big, "lots.dcm", J2K, [stream] * 2000, NumberOfFrames=2000)
    small, large = peak_kb(few, 7), peak_kb(lots, 1999)
    sanitized = "ASAN_OPTIONS" in os.environ or "UBSAN_OPTIONS" in os.environ
    if large - small > 8 * 1024:
        errors.append(f"one frame of 2,000 takes {large} kB at peak, of 8 frames {small} kB")
    if not sanitized and large > 64 * 1024:
        errors.append(f"one frame of a 2,000-frame object takes {large} kB at peak")
    print(f"peak memory loading one frame: {small} kB of 8 frames, {large} kB of 2,000 frames")


check_lossless()
check_lossy()
check_malformed()
check_memory()
dicom_datasets.finish(errors, f"(CODED_SEED={seed} repeats this run)")
