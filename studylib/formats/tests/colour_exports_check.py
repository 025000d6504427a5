#!/usr/bin/python3
"""Colour studies of every format read, freed, read again and written as DICOM.

usage: colour_exports_check.py STUDYPROBE
       colour_exports_check.py --compare EXPORT.dcm MOVIE.avi

studyprobe reads each study's pixels, frees every image's buffers and then
writes the study with --write-dicom, which reads the pixels a second time.
The first reading (the RGB MD5s studyprobe prints) and pydicom's reading of
the written file must both equal the pixels an independent decoder gives:
PIL for JPEG and TIFF, ffmpeg for AVI, the values written for DICOM and PICT.
The files are made at run time by ImageMagick, netpbm, ffmpeg and pydicom.

With --compare the written file is checked against a movie's frames only
(the filter case of picture_readers_test)."""
import contextlib
import hashlib
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import pydicom
from PIL import Image
from pydicom.uid import generate_uid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "camera")]
import camera_files  # noqa: E402
import dicom_vr_lengths  # noqa: E402
from probe_batches import run_parts  # noqa: E402
from dicom_datasets import finish, new_dataset  # noqa: E402

W, H = 24, 20  # PICT pictures need 16 rows and columns at least


def run(*args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **kw).stdout


def movie_frames(path):
    """The frames of an uncompressed movie, as ffmpeg's demuxer hands out the
    stored samples (rows from the top), turned into RGB by the reader's rules."""
    info = run("ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height,pix_fmt",
               "-of", "json", path)
    stream = json.loads(info)["streams"][0]
    w, h, fmt = stream["width"], stream["height"], stream["pix_fmt"]
    raw = run("ffmpeg", "-loglevel", "error", "-i", path, "-c:v", "copy", "-f", "rawvideo", "-")
    if fmt == "bgr24":
        return np.frombuffer(raw, np.uint8).reshape(-1, h, w, 3)[..., ::-1]
    words = np.frombuffer(raw, "<u2").reshape(-1, h, w).astype(np.uint16)  # rgb555le: 5-5-5, low bits 0
    return np.stack([(words >> 7) & 0xF8, (words >> 2) & 0xF8, (words << 3) & 0xF8], axis=-1).astype(np.uint8)


def written_frames(path):
    """pydicom's reading of a written file: frames x rows x columns (x 3)."""
    ds = dicom_vr_lengths.read(path)
    pixels = ds.pixel_array
    frames = int(ds.get("NumberOfFrames", 1) or 1)
    return pixels.reshape((frames,) + pixels.shape[-3 + (ds.SamplesPerPixel == 1):])


def md5s(frames):
    return [hashlib.md5(np.ascontiguousarray(f).tobytes()).hexdigest() for f in frames]


def picture(work):
    rgb = np.random.default_rng(91).integers(0, 256, (H, W, 3), dtype=np.uint8)
    rgb[4:8, :] = (200, 30, 90)  # runs for the PackBits coders
    Image.fromarray(rgb).save(os.path.join(work, "source.ppm"))
    return os.path.join(work, "source.ppm")


# ------------------------------------------------------------------ makers
# Each makes its files in work and returns (files, studyprobe options, the
# expected frames: uint8, frames x rows x columns x 3, or without the 3 for grey).

def magick(name, *options):
    def make(work, source):
        out = os.path.join(work, name)
        run("convert", source, *options, out)
        return [out], [], np.asarray(Image.open(out).convert("RGB"))[None]
    return make


def pict(work, source):
    few = os.path.join(work, "few.ppm")
    run("convert", source, "-colors", "64", few)  # ppmtopict takes 256 colours at most
    out = os.path.join(work, "colour.pict")
    with open(out, "wb") as f:
        subprocess.run(["ppmtopict", few], stdout=f, stderr=subprocess.DEVNULL, check=True)
    rgb = np.asarray(Image.open(few).convert("RGB")).astype(np.float64) * 257  # the table's 16-bit entries
    grey = np.floor(np.sqrt((rgb ** 2).sum(axis=-1)) * 0.0022464901894451964)
    return [out], [], grey.astype(np.uint8)[None]


def movie(fmt):
    def make(work, source):
        out = os.path.join(work, "movie_%s.avi" % fmt)
        run("ffmpeg", "-y", "-loglevel", "error", "-loop", "1", "-i", source, "-vf", "hue=h=90*n", "-r", "5",
            "-frames:v", "3", "-c:v", "rawvideo", "-pix_fmt", fmt, out)
        return [out], [], movie_frames(out)
    return make


def smv(work, source):
    tif = os.path.join(work, "embedded.tif")
    run("convert", source, "-interlace", "Plane", tif)
    out = os.path.join(work, "embedded.idb")
    with open(tif, "rb") as f:
        data = camera_files.smv_file(W, H, 1, 1, 0, view=28, tiff=f.read())[0]
    with open(out, "wb") as f:
        f.write(data)
    return [out], ["--as", "CSMVStdy"], np.asarray(Image.open(tif).convert("RGB"))[None]


def dicom_series(kind):
    """Two files of one series, so that the study is written, not copied."""
    def make(work, source):
        rng = np.random.default_rng(len(kind))
        study, series = generate_uid(), generate_uid()
        files, frames = [], []
        for n in range(2):
            path = os.path.join(work, "%s%d.dcm" % (kind, n))
            ds = new_dataset(path, "1.2.840.10008.5.1.4.1.1.7")
            ds.PatientName, ds.PatientID, ds.Modality = "Colour^Pat", "C-91", "OT"
            ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.InstanceNumber = study, series, n + 1
            ds.Rows, ds.Columns = H, W
            ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
            rgb = rng.integers(0, 256, (H, W, 3), dtype=np.uint8)
            if kind == "palette":
                index = rng.integers(0, 16, (H, W), dtype=np.uint8)
                table = rng.integers(0, 65536, (3, 16)).astype("<u2")
                ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "PALETTE COLOR"
                for plane, colour in zip(table, ("Red", "Green", "Blue")):
                    setattr(ds, colour + "PaletteColorLookupTableDescriptor", [16, 0, 16])
                    setattr(ds, colour + "PaletteColorLookupTableData", plane.tobytes())
                ds.PixelData = index.tobytes()
                rgb = (table[:, index] >> 8).transpose(1, 2, 0).astype(np.uint8)
            else:
                ds.SamplesPerPixel, ds.PhotometricInterpretation = 3, "RGB"
                ds.PlanarConfiguration = 1 if kind == "planar" else 0
                ds.PixelData = (rgb.transpose(2, 0, 1) if kind == "planar" else rgb).tobytes()
            ds.save_as(path, write_like_original=False)
            files.append(path)
            frames.append(rgb)
        return files, ["--series"], np.stack(frames)
    return make


CASES = [
    ("JPEG", magick("colour.jpg", "-quality", "90")),
    ("TIFF RGB", magick("rgb.tif", "-define", "tiff:rows-per-strip=7")),
    ("TIFF planar", magick("planar.tif", "-interlace", "Plane")),
    ("TIFF palette", magick("palette.tif", "-colors", "16", "-type", "Palette")),
    ("TIFF PackBits", magick("packbits.tif", "-compress", "RLE")),
    ("PICT", pict),
    ("AVI 24-bit", movie("bgr24")),
    ("AVI 16-bit", movie("rgb555le")),
    ("SMV with a TIFF", smv),
    ("DICOM RGB", dicom_series("rgb")),
    ("DICOM planar RGB", dicom_series("planar")),
    ("DICOM palette colour", dicom_series("palette")),
]


def check_case(name, out, want, result, errors):
    rc, stdout, stderr = result
    if rc != 0:
        errors.append("%s: studyprobe exit %d: %s" % (name, rc, stderr.strip()[-300:]))
        return
    images = json.loads(stdout.splitlines()[0])["images"]
    first = [m for image in images for m in image["rgb_md5" if want.ndim == 4 else "frame_md5"]]
    if first != md5s(want):
        errors.append("%s: first reading %s, expected %s" % (name, first, md5s(want)))
    got = written_frames(out)
    if got.shape != want.shape or not np.array_equal(got, want):
        errors.append("%s: written pixels differ (shape %s, expected %s)" % (name, got.shape, want.shape))
    errors.extend(dicom_vr_lengths.problems(out))


def main():
    if sys.argv[1] == "--compare":
        got, want = written_frames(sys.argv[2]), movie_frames(sys.argv[3])
        same = got.shape == want.shape and np.array_equal(got, want)
        finish([] if same else ["written %s differs from the movie's %s" % (got.shape, want.shape)])
        return
    errors = []
    with contextlib.ExitStack() as folders:
        # Every case's files made first, each in a folder of its own; then one
        # run of the probe reads and writes them all, each part as a run of its
        # own would (a sanitized start costs more than a small study).
        made = []
        for name, make in CASES:
            work = folders.enter_context(tempfile.TemporaryDirectory(prefix="colour_exports_"))
            try:
                files, options, want = make(work, picture(work))
            except subprocess.CalledProcessError as e:
                errors.append("%s: fixture tool failed: %s" % (name, e))
                continue
            out = os.path.join(work, "written.dcm")
            made.append((name, out, want, options + ["--write-dicom", out] + files))
        results, found = run_parts(sys.argv[1], [args for _, _, _, args in made]) if made else ([], [])
        errors.extend("%s: %s" % crash for crash in found)
        for (name, out, want, _), result in zip(made, results):
            check_case(name, out, want, result, errors)
    finish(errors)


if __name__ == "__main__":
    main()
