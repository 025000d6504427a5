#!/usr/bin/python3
"""Fixtures of the scan's one-image-once test, written with pydicom.

dicom_scan_once_files.py series FOLDER COUNT
    one single-frame NM series of COUNT files im001.dcm ... in FOLDER;
dicom_scan_once_files.py multi-frame FOLDER COUNT
    one NM file mf.dcm of COUNT frames in FOLDER;
dicom_scan_once_files.py other-bytes SOURCE TARGET
    SOURCE's instance again in TARGET, a private element changed."""
import os
import sys

import numpy as np
import pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid


def image(path, study, series_uid, number, frames):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.20"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.PatientName, ds.PatientID, ds.StudyDate = "Once^Only", "ONCE1", "20260314"
    ds.Modality, ds.SeriesDescription = "NM", "Gated SPECT"
    ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series_uid
    ds.ImagePositionPatient = [0.0, 0.0, float(number)]
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.InstanceNumber = number + 1
    ds.Rows, ds.Columns = 8, 8
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 16, 16, 15
    ds.PixelRepresentation, ds.SamplesPerPixel, ds.PhotometricInterpretation = 0, 1, "MONOCHROME2"
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.PixelData = (np.arange(frames * 64, dtype=np.uint16) + number * 10).tobytes()
    ds.save_as(path, write_like_original=False)


def series(folder, count):
    study, series_uid = generate_uid(), generate_uid()
    for i in range(count):
        image(os.path.join(folder, "im%03d.dcm" % (i + 1)), study, series_uid, i, 1)


def other_bytes(source, target):
    ds = pydicom.dcmread(source)
    block = ds.private_block(0x0009, "CORVANE TEST", create=True)
    block.add_new(0x01, "LO", "received again")
    ds.save_as(target, write_like_original=False)


if __name__ == "__main__":
    if sys.argv[1] == "series":
        series(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "multi-frame":
        image(os.path.join(sys.argv[2], "mf.dcm"), generate_uid(), generate_uid(), 0, int(sys.argv[3]))
    else:
        other_bytes(sys.argv[2], sys.argv[3])
