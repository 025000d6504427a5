#!/usr/bin/python3
"""make_dicom_studies.py FOLDER SPEC.json: writes one small NM DICOM file per
entry of SPEC [{"file", "patient", "id", "description", "date", "frames",
"slots"}] into FOLDER, with pydicom."""
import json
import os
import sys

import numpy as np
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid


def write(path, patient, pid, description, date="20260314", frames=1, slots=0, seed=0):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.20"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.PatientName, ds.PatientID, ds.StudyDate = patient, pid, date
    ds.Modality, ds.SeriesDescription = "NM", description
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.Rows, ds.Columns = 16, 16
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 16, 16, 15
    ds.PixelRepresentation, ds.SamplesPerPixel, ds.PhotometricInterpretation = 0, 1, "MONOCHROME2"
    ds.NumberOfFrames = frames
    if slots:
        ds.NumberOfTimeSlots = slots
    ds.PixelData = np.random.default_rng(seed).integers(0, 900, size=(frames, 16, 16), dtype=np.uint16).tobytes()
    ds.save_as(path, write_like_original=False)


if __name__ == "__main__":
    folder = sys.argv[1]
    with open(sys.argv[2]) as f:
        for n, s in enumerate(json.load(f)):
            write(os.path.join(folder, s["file"]), s["patient"], s["id"], s["description"], s.get("date", "20260314"),
                  s.get("frames", 1), s.get("slots", 0), n)
