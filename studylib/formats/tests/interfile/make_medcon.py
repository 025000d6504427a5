# Makes small DICOM files with pydicom, converts them with medcon -c intf and
# writes, for each Interfile header, the expected pixel values of every image
# (int32 little-endian) read from medcon's data file.
import os, subprocess, sys
import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

out = sys.argv[1]
os.chdir(out)

def dicom(name, arr, signed):
    ds = Dataset()
    m = FileMetaDataset()
    m.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.20'
    m.MediaStorageSOPInstanceUID = generate_uid()
    m.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta = m
    ds.SOPClassUID, ds.SOPInstanceUID = m.MediaStorageSOPClassUID, m.MediaStorageSOPInstanceUID
    ds.PatientName, ds.PatientID, ds.Modality, ds.StudyDate = 'Doe^Jane', 'P123', 'NM', '20240131'
    ds.Rows, ds.Columns = arr.shape[-2], arr.shape[-1]
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, 'MONOCHROME2'
    ds.BitsAllocated = ds.BitsStored = arr.dtype.itemsize * 8
    ds.HighBit = ds.BitsAllocated - 1
    ds.PixelRepresentation = 1 if signed else 0
    if arr.ndim == 3:
        ds.NumberOfFrames = arr.shape[0]
    ds.PixelData = arr.tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(name, write_like_original=False)

rng = np.random.default_rng(7)
dicom('u16.dcm', rng.integers(0, 4000, (3, 16, 12), dtype=np.uint16), False)
dicom('s16.dcm', rng.integers(-300, 300, (10, 8), dtype=np.int16), True)
dicom('one.dcm', rng.integers(0, 1000, (6, 5), dtype=np.uint16), False)

# name, source, medcon options
variants = [('u16le', 'u16.dcm', ['-little']), ('u16be', 'u16.dcm', ['-big']), ('s16be', 's16.dcm', ['-big']),
            ('s16le', 's16.dcm', ['-little']), ('u8', 'u16.dcm', ['-b8']), ('one', 'one.dcm', [])]
for name, src, opts in variants:
    subprocess.run(['medcon', '-c', 'intf', '-f', src, '-o', name] + opts, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)

def keys(path):
    d = {}
    for line in open(path, encoding='latin-1'):
        if ':=' in line:
            k, v = line.split(':=', 1)
            d[k.strip().lstrip('!').lower()] = v.split(';')[0].strip()
    return d

for name, _, _ in variants:
    k = keys(name + '.h33')
    bpp = int(k['number of bytes per pixel'])
    signed = k.get('number format', '') == 'signed integer'
    order = '>' if k.get('imagedata byte order', 'BIGENDIAN').upper() == 'BIGENDIAN' else '<'
    dt = np.dtype({1: 'u1', 2: ('i2' if signed else 'u2')}[bpp]).newbyteorder(order)
    data = np.fromfile(k['name of data file'], dtype=dt)
    data.astype('<i4').tofile(name + '.expected')

# A header that names its data file with the folder.
text = open('u16le.h33', encoding='latin-1').read()
open('withfolder.h33', 'w', encoding='latin-1').write(
    text.replace('name of data file := u16le.i33', 'name of data file := ' + os.path.join(out, 'u16le.i33')))
