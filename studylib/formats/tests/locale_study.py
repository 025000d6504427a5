#!/usr/bin/python3
"""The DICOM files of the locale test, made and read by pydicom.

usage: locale_study.py make FOLDER
       locale_study.py ds A.dcm B.dcm

make writes into FOLDER nm.dcm, a 4-frame NM study with decimal Pixel
Spacing, Rescale Slope and Intercept, Slice Thickness, positions and angles,
nm.hdr with nm.img, an Interfile study of the same pixels with a decimal
rescale, and pk.pck, a tomographic Picker study with decimal pixel sizes.
ds reads both files with pydicom, checks that their DS values are valid,
prints every DS element of A as "(gggg,eeee) value" (sequence items
included) and exits 1 when a value is invalid or B's differ."""
import os
import re
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset

import dicom_datasets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "camera"))
import camera_files  # noqa: E402


PIXELS = (np.arange(4 * 10 * 12, dtype=np.uint16) * 7 + 3).reshape(4, 10, 12)

INTERFILE = """!INTERFILE :=
!imaging modality := nucmed
!version of keys := 3.3
!name of data file := nm.img
patient name := Locale^Pat
!patient ID := L-80
!GENERAL DATA :=
!GENERAL IMAGE DATA :=
type of data := Tomographic
!total number of images := 4
imagedata byte order := LITTLEENDIAN
!SPECT STUDY (General) :=
number of projections := 4
extent of rotation := 360
matrix size [1] := 12
matrix size [2] := 10
!number format := unsigned integer
!number of bytes per pixel := 2
scaling factor (mm/pixel) [1] := 3.25
scaling factor (mm/pixel) [2] := 4.75
_ri_slope := 0.5
_ri_intercept := 10.5
image duration (sec) := 2.5
!END OF INTERFILE :=
"""


def make_interfile(folder):
    with open(os.path.join(folder, "nm.hdr"), "w", newline="\r\n") as header:
        header.write(INTERFILE)
    with open(os.path.join(folder, "nm.img"), "wb") as data:
        data.write(PIXELS.astype("<u2").tobytes())


def make_picker(path):
    data = bytearray(camera_files.picker_file(1, 12, 10, 4)[0])
    for offset, text in ((296, b"3.25"), (308, b"4.75")):
        data[offset:offset + 12] = text.ljust(12, b"\0")
    with open(path, "wb") as out:
        out.write(data)


def make_dicom(path):
    ds = dicom_datasets.new_dataset(path, "1.2.840.10008.5.1.4.1.1.20")
    ds.PatientName, ds.PatientID, ds.Modality = "Locale^Pat", "L-80", "NM"
    ds.StudyInstanceUID, ds.SeriesInstanceUID = pydicom.uid.generate_uid(), pydicom.uid.generate_uid()
    ds.ImageType = ["ORIGINAL", "PRIMARY", "TOMO", "EMISSION"]
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.Rows, ds.Columns, ds.NumberOfFrames = 10, 12, 4
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    ds.PixelSpacing = ["3.25", "4.75"]
    ds.SliceThickness = "2.5"
    ds.RescaleSlope, ds.RescaleIntercept = "0.5", "10.5"
    ds.ImagePositionPatient = ["-10.5", "-20.25", "30.75"]
    ds.ImageOrientationPatient = ["1", "0", "0", "0", "1", "0"]
    ds.RotationDirection, ds.ScanArc, ds.AngularStep = "CW", "360", "90"
    rotation = Dataset()
    rotation.StartAngle, rotation.AngularStep, rotation.ScanArc = "5.498", "90", "360"
    ds.RotationInformationSequence = [rotation]
    ds.StartAngle = "5.498"
    ds.PixelData = PIXELS.astype("<u2").tobytes()
    ds.save_as(path, write_like_original=False)


# A decimal string: '.' as the only decimal mark, at most 16 characters.
DS = re.compile(r" *[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)? *")


def ds_values(path, errors):
    lines = []
    for elem in pydicom.dcmread(path).iterall():
        if elem.VR != "DS" or elem.value is None or elem.value == "":
            continue
        values = list(elem.value) if elem.VM > 1 else [elem.value]
        texts = [getattr(v, "original_string", str(v)) for v in values]
        tag = f"({elem.tag.group:04X},{elem.tag.element:04X})"
        errors += [f"{path}: {tag} [{t}] is no valid DS" for t in texts if len(t) > 16 or not DS.fullmatch(t)]
        lines.append(tag + " " + "\\".join(texts))
    return lines


def main():
    if sys.argv[1] == "make":
        make_dicom(os.path.join(sys.argv[2], "nm.dcm"))
        make_interfile(sys.argv[2])
        make_picker(os.path.join(sys.argv[2], "pk.pck"))
        return 0
    errors = []
    a, b = ds_values(sys.argv[2], errors), ds_values(sys.argv[3], errors)
    print("\n".join(a))
    if a != b:
        errors.append("differs: " + "; ".join(sorted(set(a) ^ set(b))))
    if errors:
        print("\n".join(errors), file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
