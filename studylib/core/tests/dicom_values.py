#!/usr/bin/python3
"""Prints every element of a DICOM file as pydicom reads it, one per line:
"gggg,eeee VR value".  Texts are printed as pydicom gives them (padding
removed), numbers in decimal, binary values as hex bytes, tags as gggg,eeee,
values with several parts joined by a backslash."""
import sys

import pydicom
from pydicom.tag import Tag


def show(elem):
    value = elem.value
    if elem.VR == "AT":
        tags = value if isinstance(value, (list, pydicom.multival.MultiValue)) else [value]
        return "\\".join("%04x,%04x" % (Tag(t).group, Tag(t).element) for t in tags)
    if isinstance(value, bytes):
        return value.hex()
    if isinstance(value, (list, pydicom.multival.MultiValue)):
        return "\\".join(str(v) for v in value)
    return str(value)


def main(path):
    ds = pydicom.dcmread(path)  # refuses a file without preamble and "DICM"
    for elem in list(ds.file_meta) + list(ds):
        vr = getattr(elem.VR, "value", elem.VR)  # an enumeration in newer pydicom
        print("%04x,%04x %s %s" % (elem.tag.group, elem.tag.element, vr, show(elem)))


if __name__ == "__main__":
    main(sys.argv[1])
