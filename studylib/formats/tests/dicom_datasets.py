"""For the DICOM check scripts: an empty Part 10 data set of a class, explicit
VR little endian, ready for pydicom to fill and save; and the checks' ending."""
import sys

from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid


def new_dataset(path, sop_class):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID, ds.SOPInstanceUID = sop_class, meta.MediaStorageSOPInstanceUID
    return ds


def finish(errors, note=None):
    """Ends a check: its errors (and the note that repeats the run) and exit 1, or "ok"."""
    if errors:
        print("\n".join(errors + ([note] if note else [])))
        sys.exit(1)
    print("ok")
