#!/usr/bin/python3
"""Writes the seed inputs of the fuzz programs into corpus/<reader>/.

Each seed is a small valid input in the layout its writer or its maker uses
(the library's key lines, the index table, the expert system's files, an
unzip listing of a real archive, DICOM element values).  The encrypted
normal-file seeds come from the fuzz program itself (see make_corpus.sh).
Run from anywhere; the output is deterministic.
"""
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, '..', '..'))
CORPUS = os.path.join(HERE, 'corpus')


def put(reader, name, data):
    folder = os.path.join(CORPUS, reader)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode('latin-1')
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def key_line(name, value=None):
    """The library's key line: the name right-aligned in 32 columns, ' := ', the value, CR LF."""
    head = '%32.32s := ' % name if len(name) <= 32 else '%s := ' % name
    return head + ('' if value is None else str(value)) + '\r\n'


def key_value_file():
    items = [('hdrsize', 512), ('is gated', 'true'), ('window rect', '10, 210, 20, 320'),
             ('window size', '640, 480'), ('zoom factor', '1.500000'), ('slice list', '1, 2, 3, 5, 8'),
             ('origin', '-4, 7'), ('clip rect', '0, 0, 63, 63'), ('study name', 'Rest  gated   SPECT'),
             ('connection type', 'DICOM'), ('begin of series', None)]
    text = key_line('fuzz settings file') + ''.join(key_line(k, v) for k, v in items)
    put('key_value_file', 'all_types.txt', text + key_line('end of fuzz settings'))
    # The same with LF ends, '!' keys, blank lines and an unknown key.
    loose = '!fuzz settings file :=\n\n  HDRSIZE:=  1024\nunknown key := x\nis gated := FALSE\n'
    put('key_value_file', 'untidy.txt', loose + 'slice list := 4,5,,6\nend of fuzz settings :=\n')


def saver_text(marker):
    lines = [key_line(marker), key_line('version of keys', '3.000000'), key_line('study type', 'dicm'),
             key_line('patient name', 'DOE^JANE'), key_line('patient id', '12345'),
             key_line('study id', 'Rest gated'), key_line('study date', '20261212'),
             key_line('matrix size [1]', 64), key_line('matrix size [2]', 64), key_line('bits per pixel', 16),
             key_line('template name', ''), key_line('number of images', 2), key_line('number of intervals', 8),
             key_line('number of image files', 2), key_line('using full path', 0), key_line('path type', 'win'),
             key_line('image file', 'rest_0001.dcm'), key_line('aux file', 'rest.aux'),
             key_line('image file', 'rest_0002.dcm'), key_line('minimum pixel value', 0),
             key_line('maximum pixel value', 812), key_line('checksum of saver', 4711),
             key_line('checksum of image', 815)]
    page = [key_line('study displayed', 1), key_line('number of image sets', 1),
            key_line('clip rectangle main view', '0, 0, 63, 63'), key_line('window images across', 2),
            key_line('window pos upper left', '10, 20'), key_line('contrast up value', '0.900000'),
            key_line('image output min', 0), key_line('image output max', 812),
            key_line('image output gamma', '1.000000'), key_line('colortable name', 'gray'),
            key_line('is display all', 'true'), key_line('end of series page')]
    return ''.join(lines + page + [key_line('end of study saver')])


def study_saver():
    put('study_saver', 'saver.qvm', saver_text('study saver'))
    put('study_saver', 'index_info.txt', saver_text('index info'))
    multi = (key_line('study saver') + key_line('study type', 'mlti') + key_line('template name', 'two views') +
             key_line('number of study files', 2) + key_line('study file', 'a.qvm') + key_line('study file', 'b.qvm') +
             key_line('end of study saver'))
    put('study_saver', 'multi.qvt', multi)


def study_index_table():
    rows = ['DOE^JANE|12345|Rest gated|20261212|dicm|C:\\studies\\DOEJAN_00.qvm|16|8|64|64|16|',
            'ROE^RICHARD|678|Stress|20261211|intf|/data/studies/ROERIC_00.qvm|32|1|128|128|8|extra|']
    put('study_index_table', 'Brondi.qvi', '0\n' + '\n'.join(rows) + '\n')
    put('study_index_table', 'crlf.qvi', '0\r\n' + '\r\n'.join(rows) + '\r\n')


def findings_text(defects, crlf=False):
    t = ('KALDOR expert system consultation\nMyocardial perfusion SPECT, stress and rest\n'
         'Knowledge base: perfusion findings\nPatient:\nDOE^JANE   \nIdentification follows.\n'
         'X-ray number is 12345.\nShe is 61 years old.\n')
    t += 'The Thallium Bullseye contains %d defect(s).\n' % len(defects)
    for k, findings in enumerate(defects, 1):
        t += '\n \n DEFECT:%d \n \n' % k
        for key, values in findings:
            t += key + ''.join(' %.3f' % values.get(i, 0.0) for i in range(72)) + '\n'
        t += 'END\n DEFECT:%d\n' % k
    return t.replace('\n', '\r\n') if crlf else t


def report_viewer():
    lad = [('lad_defect_apical', {4: 0.5}),
           ('lad_defect_anterolateral', {4: 0.85, 5: 0.6, 6: 0.1, 35: 0.8, 36: 0.1, 54: 0.85, 58: 0.5, 63: 0.5})]
    rca = [('rca_defect_inferior', {4: 0.7, 54: 0.1, 63: 0.4})]
    for reader in ('findings_file', 'report_pages'):  # the reader alone, and the pages built on it
        put(reader, 'two_defects.cfv', findings_text([lad, rca]))
        put(reader, 'no_defect_crlf.cfv', findings_text([], crlf=True))
    # The translation rules that ship with the viewer.
    with open(os.path.join(TOP, 'toolbox/reportview/trans_rules'), 'rb') as f:
        put('trans_rules', 'shipped_trans_rules', f.read())
    # Segment values: the first byte is the defect count the findings announced.
    with open(os.path.join(TOP, 'toolbox/quant/libsegout/tests/fixtures/type1.dat'), 'rb') as f:
        put('segment_values', 'type1_two_defects.dat', b'\x02' + f.read())


def member_names():
    """The listing unzip gives of an archive that zip made."""
    with tempfile.TemporaryDirectory() as tmp:
        for name in ['study/rest/a.dcm', 'study/stress/b.dcm', 'study/Brondi.qvi', 'notes.txt']:
            path = os.path.join(tmp, 'in', name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as f:
                f.write(name)
        archive = os.path.join(tmp, 'a.zip')
        subprocess.run(['zip', '-qr', archive, '.'], cwd=os.path.join(tmp, 'in'), check=True)
        listing = subprocess.run(['unzip', '-Z1', archive], check=True, capture_output=True).stdout
    put('member_names', 'listing.txt', listing)
    put('member_names', 'refused.txt', 'ok/name.txt\n../up.txt\nC:\\win\\x\n/abs\na\\..\\b\n')


def stf_file():
    items = [('stfversion', '1.0'), ('number of bytes per pixel', 2), ('imagedata byte order', 'littleendian'),
             ('data compression', 'none'), ('hdrsize', 1024), ('matrix size [1]', 64), ('matrix size [2]', 64),
             ('number of images', 2), ('patient name', 'DOE^JANE'), ('patient id', '12345'),
             ('study date', '20261212'), ('centre-centre slice separation', '6.800000'),
             ('STFimage', '0, 0, 0, 64, 64, 2, 0, 0, 0'), ('STFimage', '1, 0, 8192, 64, 64, 2, 0, 0, 0')]
    text = key_line('brondi transfer file') + ''.join(key_line(k, v) for k, v in items)
    put('stf_file', 'two_images.stf', text + key_line('end of brondi header'))


def registry_values():
    """The registry layer's values file: name TAB type TAB data, control characters as %XX."""
    put('registry_values', 'values', 'Path\t1\t/usr/bin/zip\nVersion\t4\t%01%00%00%00\na\t3\tx%25%0Ay\n\t1\tdefault\n')


def dicom_element():
    def element(group, elem, value):
        return struct.pack('<HH', group, elem) + value
    seeds = {
        'patient_name_pn': element(0x0010, 0x0010, b'DOE^JANE'),
        'study_date_da': element(0x0008, 0x0020, b'20261212'),
        'rows_us': element(0x0028, 0x0010, struct.pack('<H', 64)),
        'sop_class_ui': element(0x0008, 0x0016, b'1.2.840.10008.5.1.4.1.1.20\0'),
        'slice_thickness_ds': element(0x0018, 0x0050, b'6.8 '),
        'instance_number_is': element(0x0020, 0x0013, b'17'),
        'pixel_data_ow': element(0x7FE0, 0x0010, b'\x01\x02\x03\x04'),
        'group_length_ul': element(0x0008, 0x0000, struct.pack('<I', 180)),
        'frame_increment_at': element(0x0028, 0x0009, struct.pack('<HH', 0x0054, 0x0010)),
    }
    for name, data in seeds.items():
        put('dicom_element', name, data)


if __name__ == '__main__':
    key_value_file()
    study_saver()
    study_index_table()
    report_viewer()
    member_names()
    dicom_element()
    stf_file()
    registry_values()
