#!/usr/bin/python3
"""Writes the seed inputs of the fuzz programs into corpus/<reader>/.

Each seed is a small valid input in the layout its writer or its maker uses
(the library's key lines, the index table, the expert system's files, an
unzip listing of a real archive, DICOM element values), or a real tool's
output (the coded streams of dcmcjpeg's fixtures, templates by dump2dcm).  The encrypted
normal-file seeds come from the fuzz program itself (see make_corpus.sh).
Run from anywhere; the output is deterministic.
"""
import os
import struct
import subprocess
import sys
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


IMAGE_FIXTURES = os.path.join(TOP, 'studylib', 'image', 'tests', 'fixtures')
RECORD_FIXTURES = os.path.join(TOP, 'studylib', 'records', 'tests', 'fixtures')


def first_frame(path):
    """The first coded frame of an encapsulated DICOM file."""
    import pydicom
    from pydicom.encaps import generate_pixel_data_frame
    ds = pydicom.dcmread(path)
    return next(generate_pixel_data_frame(ds.PixelData, int(getattr(ds, 'NumberOfFrames', 1) or 1)))


def lossless_jpeg():
    """dcmcjpeg's lossless streams: every depth with predictor 1 and 7, the
    first-order and point-transform modes, colour."""
    folder = os.path.join(IMAGE_FIXTURES, 'lossless')
    for name in sorted(os.listdir(folder)):
        if name.startswith('orig_') or not (name.endswith(('_sv1.dcm', '_sv7.dcm', '_fs1.dcm', '_e1.dcm', '_pt3.dcm'))):
            continue
        put('lossless_jpeg', name[:-4] + '.jls', first_frame(os.path.join(folder, name)))


def jpeglibs():
    """dcmcjpeg's baseline and extended files whole (the stream at its offset
    inside the DICOM file) and one bare stream."""
    folder = os.path.join(IMAGE_FIXTURES, 'jpeg')
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), 'rb') as f:
            put('jpeglibs', name, f.read())
    put('jpeglibs', 'grey8_bare.jpg', first_frame(os.path.join(folder, 'grey8_eb.dcm')))


def settings_records():
    """The interface tests' hand-made files, and each with LF line ends."""
    for reader, name in (('location_file', 'Lab_Dicom_00.loc'), ('contrast_preset', 'Bone_Scan.precnt'),
                         ('user_button', 'My_Viewer.userbutton')):
        with open(os.path.join(RECORD_FIXTURES, name), 'rb') as f:
            text = f.read()
        put(reader, name, text)
        put(reader, 'lf_' + name, text.replace(b'\r\n', b'\n'))


def qr_template():
    """Templates as a site writes them with dump2dcm: patient-root keys, and a
    study-level one with a sequence and a private tag."""
    dumps = {
        'patient_root.dcm': '(0008,0052) CS [PATIENT]\n(0010,0010) PN []\n(0010,0020) LO []\n'
                            '(0010,0030) DA [19700101]\n(0010,0040) CS []\n',
        'study_keys.dcm': '(0008,0052) CS [STUDY]\n(0008,0020) DA [20260101-20261231]\n(0008,0050) SH []\n'
                          '(0008,1032) SQ (Sequence with undefined length)\n(fffe,e000) na (Item with undefined length)\n'
                          '(0008,0100) SH [12345]\n(fffe,e00d) na\n(fffe,e0dd) na\n(0009,0010) LO [SITE]\n'
                          '(0020,000d) UI []\n',
    }
    # Fixed SOP class and instance, so that the file meta is the same each time.
    sop = '(0008,0016) UI [1.2.840.10008.5.1.4.1.2.1.1]\n(0008,0018) UI [1.2.826.0.1.3680043.2.1143.41]\n'
    with tempfile.TemporaryDirectory() as tmp:
        for name, dump in dumps.items():
            source = os.path.join(tmp, name + '.txt')
            with open(source, 'w') as f:
                f.write(sop + dump)
            target = os.path.join(tmp, name)
            subprocess.run(['dump2dcm', source, target], check=True)
            with open(target, 'rb') as f:
                put('qr_template', name, f.read())


def ftp_reply_buffer():
    """Server replies as an FTP server sends them: one cut byte, eight read
    choices (character, white space, number, line, flag, raw bytes), the reply."""
    replies = {
        'welcome': b'220-Welcome\r\n220 ready\r\n',
        'passive': b'227 Entering Passive Mode (127,0,0,1,156,65).\r\n',
        'listing': b'-rw-r--r--   1 ftp ftp   1048576 Dec 12 23:10 rest_0001.dcm\r\n'
                   b'drwxr-xr-x   2 ftp ftp      4096 Dec 12 23:11 stress\r\n',
        'settings': b'# saved settings\n  42 y\nN 7\n2147483648 t\nname of site\n',
    }
    for n, (name, reply) in enumerate(sorted(replies.items())):
        put('ftp_reply_buffer', name, bytes([len(reply) // 3 + n]) + bytes([2, 3, 0, 1, 4, 0x45, 3, 2]) + reply)


def xfer_replies():
    """Replies of the HTTP transfer service as the test peer writes them, and
    update answers: one byte for the reader (0 capabilities, 1 update answer,
    2 patient search, 3 study search), then the reply."""
    import importlib.util
    spec = importlib.util.spec_from_file_location('xfer_peer', os.path.join(TOP, 'tests', 'peers', 'xfer_peer.py'))
    peer = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(peer)
    put('xfer_replies', 'capabilities', b'\x00' + peer.capability_text().encode())
    put('xfer_replies', 'update_new', b'\x01NEW&Version 6.1 is out\r\n')
    put('xfer_replies', 'update_msg', b'\x01MSG&see the news')
    put('xfer_replies', 'patients', b'\x02lead line\nsoptm\n2\n1\n123\nDoe^Jane\n2\na&b=c d\nOdd^Key\neom\n')
    put('xfer_replies', 'studies', b'\x03sostm\n1\n1\n123\n1.2.3\n20050501\nRest\n2\neostm\n')
    put('xfer_replies', 'error', b'\x02error\nThe archive is closed\n')


def spec_file():
    """The converter's spec files as the converter's tests write them; the
    fuzz program stands its scratch pixel file in for pixels.raw."""
    put('spec_file', 'grey.txt', 'STRT\nPNAM DOE^JANE\nPTID 12345\nSTDT 20261212\nXDIM 8\nYDIM 8\nBPIX 16\n'
        'NCMP 1\nIMFN pixels.raw\nIMFN pixels.raw\nWNWD 400\nSTOP\n')
    put('spec_file', 'colour_crlf.txt', 'STRT\r\nXDIM 4\r\nYDIM 3\r\nBPIX 8\r\nNCMP 3\r\nIMFN pixels.raw\r\n'
        'STDS  Rest  study\r\nSTOP\r\n')
    put('spec_file', 'odd.txt', '  XDIM 3abc\nXDIM abc\n--YDIM\t2\nBPIX 8\nNCMP 1\nIMFN missing.raw\nSTOP')


def dib():
    """Bitmaps by ImageMagick: palette and true-colour info headers, a core header."""
    with tempfile.TemporaryDirectory() as tmp:
        for name, source, form in [('palette8.bmp', '-size 6x5 gradient:red-blue -type palette', 'BMP3:'),
                                   ('mono.bmp', '-size 9x4 pattern:checkerboard -monochrome', 'BMP3:'),
                                   ('rgb24.bmp', '-size 5x3 xc:red -type truecolor', 'BMP3:'),
                                   ('core.bmp', '-size 4x4 gradient:red-blue -type palette', 'BMP2:'),
                                   ('v5.bmp', '-size 3x3 xc:green', 'BMP:')]:
            path = os.path.join(tmp, name)
            subprocess.run(['convert'] + source.split() + [form + path], check=True)
            with open(path, 'rb') as f:
                put('dib', name, f.read())


def ftp_listing():
    """LIST replies of Unix and DOS servers: eight bytes of clock, then the reply."""
    clock = struct.pack('<q', 1710072000 - 946684800)  # 10 March 2024
    put('ftp_listing', 'unix', clock + b'total 12\r\n'
        b'-rw-r--r--   1 owner    group        1234 Mar 09 08:15 a.dcm\r\n'
        b'-r--r--r--   1 owner    group           0 Dec 24 23:59 old one.txt\r\n'
        b'drwxr-xr-x   2 owner    group        4096 Jan 01  2019 sub\r\n'
        b'lrwxrwxrwx   1 owner    group          11 Feb 29 12:00 link -> target\r\n')
    put('ftp_listing', 'dos', clock + b'03-09-24  08:15AM       <DIR>          studies\r\n'
        b'12-31-99  11:59PM                 1048576 rest 0001.dcm\r\n')
    # Links as vsftpd and pyftpdlib list them, with and without their target.
    put('ftp_listing', 'links', clock + b'lrwxrwxrwx    1 1000     1000            7 Mar 10 11:00 link.bin -> big.bin\r\n'
        b'lrwxrwxrwx    1 1000     1000           14 Jan 01  2019 my link -> my old target\r\n'
        b'lrwxrwxrwx   1 owner    group           9 Jan 01  2019 bare link\r\n'
        b'lrwxrwxrwx 1 o g 5 Mar 01 00:00 a -> b -> c\r\n'
        b'-rw-r--r-- 1 o g 5 Mar 01 00:00 not -> a link\r\n')


def user_command_line():
    put('user_command_line', 'plain', 'viewer --study /data/a.qvm -v')
    put('user_command_line', 'quoted', '"C:\\Program Files\\viewer.exe" "two words" ""\targ')


def ftp_control():
    """Control replies of an FTP server: one byte for the log-on kind, then the replies."""
    put('ftp_control', 'direct', b'\x00220-Welcome\r\n220 ready\r\n331 Password required\r\n230 Logged on\r\n'
        b'200 Type set to I\r\n227 Entering Passive Mode (127,0,0,1,156,65).\r\n')
    put('ftp_control', 'firewall', b'\x01220 proxy\r\n331 fw password\r\n230 fw ok\r\n331 site\r\n'
        b'331 user ok\r\n332 account\r\n230 ready\r\n')
    put('ftp_control', 'refused', b'\x07220 hello\r\n530 Login incorrect: pw-Secret1\r\n')


def selection_profile():
    """A profile as its writer lays it out: two levels, capability entries,
    terminal and non-terminal rules."""
    items = [('Selection Profile Saver file', None), ('version of keys', 1), ('profile name', 'Stress Rest'),
             ('mp template name', 'Stress/Rest Perfusion'), ('begin level', None), ('match level', 0),
             ('match level name', 'Patient'), ('begin cap entry', None), ('cap field name', 'Patient Name'),
             ('cap field num', 0), ('cap field visible', 'true'), ('begin cap entry', None),
             ('cap field name', 'Patient ID'), ('cap field num', 1), ('cap field visible', 'false'),
             ('begin rule', None), ('mp study id', 'Stress'), ('begin rule entry', None), ('match field num', 2),
             ('match string', 'STRESS'), ('begin rule', None), ('mp study id', 'Rest'),
             ('begin nonterm rules', None), ('begin rule', None), ('mp study id', ''), ('begin rule entry', None),
             ('match field num', 0), ('match string', 'Doe^Jane'), ('begin level', None), ('match level', 1),
             ('match level name', 'Study'), ('end of Selection Profile file', None)]
    put('selection_profile', 'two_levels.selprofile', ''.join(key_line(k, v) for k, v in items))


def template():
    """The demo's bundled multi-page template (made by its own script)."""
    with open(os.path.join(TOP, 'tests', 'demo', 'bundled', 'Stress_Rest.mtemplate'), 'rb') as f:
        put('template', 'stress_rest.mtemplate', f.read())


def dicom_study():
    """Files of the image tests (pydicom originals, dcmcjpeg lossless and
    baseline), RLE files by dcmcrle, a deflated (dcmconv +td) and a JPEG-LS
    (dcmcjpls) file."""
    for folder, name in (('lossless', 'orig_u8.dcm'), ('lossless', 'orig_rgb8.dcm'), ('lossless', 'u12_sv1.dcm'),
                         ('lossless', 'rgb8_sv1.dcm'), ('jpeg', 'grey8_eb.dcm'), ('jpeg', 'grey12_ee.dcm')):
        with open(os.path.join(IMAGE_FIXTURES, folder, name), 'rb') as f:
            put('dicom_study', name, f.read())
    with tempfile.TemporaryDirectory() as tmp:
        for name in ('orig_u16.dcm', 'orig_rgb8.dcm', 'orig_u8.dcm'):
            target = os.path.join(tmp, 'rle_' + name)
            subprocess.run(['dcmcrle', os.path.join(IMAGE_FIXTURES, 'lossless', name), target], check=True)
            with open(target, 'rb') as f:
                put('dicom_study', 'rle_' + name, f.read())
        # Texts under ISO 2022 code extensions (Japanese, Korean) and GB18030:
        # the standard's character-set examples that pydicom ships.
        from pydicom.data import get_testdata_file
        examples = os.path.join(os.path.dirname(get_testdata_file('CT_small.dcm')), '..', 'charset_files')
        for name in ('chrH32.dcm', 'chrI2.dcm', 'chrX2.dcm'):
            with open(os.path.join(examples, name), 'rb') as f:
                put('dicom_study', name, f.read())
        # A deflated data set (read from its inflated bytes), and JPEG-LS and JPEG 2000
        # data sets (decoded frame by frame).
        for tool, name in ((['dcmconv', '+td'], 'deflated_u8.dcm'), (['dcmcjpls'], 'jls_u8.dcm'),
                           (['gdcmconv', '-K'], 'j2k_u8.dcm')):
            target = os.path.join(tmp, name)
            subprocess.run(tool + [os.path.join(IMAGE_FIXTURES, 'lossless', 'orig_u8.dcm'), target], check=True)
            with open(target, 'rb') as f:
                put('dicom_study', name, f.read())


def inflated_data_set():
    """The raw deflate streams of files dcmconv +td made of the image tests'
    originals (grey 8 and 16 bits, RGB), what follows their file meta group;
    and one cut short."""
    import pydicom
    with tempfile.TemporaryDirectory() as tmp:
        for name in ('orig_u8.dcm', 'orig_u16.dcm', 'orig_rgb8.dcm'):
            target = os.path.join(tmp, name)
            subprocess.run(['dcmconv', '+td', os.path.join(IMAGE_FIXTURES, 'lossless', name), target], check=True)
            meta = pydicom.dcmread(target, stop_before_pixels=True).file_meta
            with open(target, 'rb') as f:
                stream = f.read()[132 + 12 + meta.FileMetaInformationGroupLength:]
            put('inflated_data_set', name[:-4] + '.deflate', stream)
            if name == 'orig_u16.dcm':
                put('inflated_data_set', 'cut_u16.deflate', stream[:len(stream) // 2])


def picture_studies():
    """Small pictures by ImageMagick (GIF, TIFF strips, packbits, 16-bit,
    palette), netpbm (PICT) and ffmpeg (uncompressed AVI)."""
    with tempfile.TemporaryDirectory() as tmp:
        def tool(*cmd, stdout=None):
            subprocess.run(cmd, check=True, stdout=stdout, stderr=subprocess.DEVNULL)
        grey, colour = os.path.join(tmp, 'g.pgm'), os.path.join(tmp, 'c.ppm')
        tool('convert', '-size', '12x9', 'gradient:black-white', grey)
        tool('convert', '-size', '10x6', 'gradient:red-blue', colour)
        made = {
            'gif': [('grey.gif', [grey]), ('palette.gif', [colour, '-colors', '16']),
                    ('interlaced.gif', [colour, '-interlace', 'GIF'])],
            'tiff': [('grey.tif', [grey, '-define', 'tiff:rows-per-strip=4']),
                     ('packbits.tif', [colour, '-compress', 'RLE']),
                     ('grey16.tif', [grey, '-depth', '16']),
                     ('planar.tif', [colour, '-interlace', 'Plane'])],
            'pict': [('magick.pict', [colour, '-type', 'Palette'])],
        }
        for reader, files in made.items():
            for name, args in files:
                target = os.path.join(tmp, name)
                tool('convert', *args, '-strip', target)
                with open(target, 'rb') as f:
                    put(reader, name, f.read())
        with open(os.path.join(tmp, 'netpbm.pict'), 'wb') as out:
            tool('ppmtopict', colour, stdout=out)
        with open(os.path.join(tmp, 'netpbm.pict'), 'rb') as f:
            put('pict', 'netpbm.pict', f.read())
        for name, pix in (('bgr24.avi', 'bgr24'), ('rgb555.avi', 'rgb555le')):
            target = os.path.join(tmp, name)
            tool('ffmpeg', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=8x6:rate=1', '-frames:v', '2',
                 '-c:v', 'rawvideo', '-pix_fmt', pix, '-fflags', '+bitexact', '-flags', '+bitexact', target)
            with open(target, 'rb') as f:
                put('avi', name, f.read())


def camera_studies():
    """Small files of the camera formats, built from their layouts by the camera tests' builder."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'studylib', 'formats',
                                    'tests', 'camera'))
    import camera_files as cf
    put('adac_study', 'static.img', cf.adac_file(8, 6, 16, 'SP', 2, 2)[0])
    put('adac_study', 'gated.img', cf.adac_file(8, 8, 16, 'GE', 2, 3, 2, file_images=2)[0])
    put('ge_study', 'gated.ge', cf.ge_file(32, 32, 1, 0x4, 2)[0])
    put('smv_study', 'gated.idb', cf.smv_file(8, 8, 2, 4, 2)[0])
    put('smv_study', 'planes.idb', cf.smv_file(8, 8, 1, 1, 0, view=7, planes=3)[0])
    put('picker_study', 'tomo.pxf', cf.picker_file(1, 8, 8, 2)[0])
    put('picker_study', 'lightbox.pxf', cf.picker_file(16, 8, 4, 1, tables=[(10, 50), (0, 300)])[0])
    put('transfer_study', 'raw.brondi', cf.stf_file(8, 8, 2, 2, hdrsize=1024)[0])
    put('toshiba_study', 'slots', cf.toshiba_file(8, 8, 16, 2, 2)[0])
    put('icon_study', 'gated.ima', cf.icon_file(8, 8, 16, 5, 2, 2, 1)[0])


def interfile_header():
    """An Interfile header as medcon writes one (its data file is not there)."""
    lines = ['!INTERFILE :=', '!imaging modality := nucmed', '!version of keys := 3.3', 'patient name := DOE^JANE',
             '!patient ID := 12345', '!name of data file := study.i33', '!type of data := Tomographic',
             '!total number of images := 2', 'imagedata byte order := LITTLEENDIAN', '!matrix size [1] := 4',
             '!matrix size [2] := 3', '!number format := unsigned integer', '!number of bytes per pixel := 2',
             'scaling factor (mm/pixel) [1] := 6.8', '!END OF INTERFILE :=']
    put('interfile_header', 'medcon_like.hdr', '\r\n'.join(lines) + '\r\n')


def store_file_names():
    """Store requests' UIDs: one byte for the folder's length, the SOP class
    UID, a zero, the SOP instance UID (as DCMTK's storage table and a peer
    send them; a climbing and a 64-digit one)."""
    nm, sc, ct = b'1.2.840.10008.5.1.4.1.1.20', b'1.2.840.10008.5.1.4.1.1.7', b'1.2.840.10008.5.1.4.1.1.2'
    put('store_file_names', 'nm', b'\x01' + nm + b'\x00' + b'1.2.826.0.1.3680043.2.1143.27.1.1.1')
    put('store_file_names', 'sc_long_uid', b'\x02' + sc + b'\x00' + b'9' * 64)
    put('store_file_names', 'unknown_class', b'\x00' + b'1.2.3.4\x00..')
    put('store_file_names', 'climbing', b'\x03' + nm + b'\x00../x')
    put('store_file_names', 'long_folder', b'\xff' + ct + b'\x00' + b'1.2.3')


def work_files():
    """A folder entry's name, a zero, then a staged set's journal: pairs of
    final and temporary paths, each ended by a zero (a move's source with an
    empty temporary), as the file layer writes them; the names as the layer
    makes them and as users' files only look like them."""
    tmp = b'.a.dcm~qtx.ws-b-1234abcd.4242.1765670000.0.tmp'
    journal = b'/s/a.dcm\x00/s/' + tmp + b'\x00/s/b.qvm\x00/s/.b.qvm~qtx.ws-b-1234abcd.4242.1765670000.1.tmp\x00/src/a.dcm\x00\x00'
    put('work_files', 'temporary', tmp + b'\x00' + journal)
    put('work_files', 'journal_name', b'.staged~qtx.vm.77.1765670000.3.journal\x00')
    put('work_files', 'look_alike', b'image.dcm.2024.1.tmp\x00/s/x\x00')
    put('work_files', 'odd_journal', b'.x~qtx.h.1.1.1.tmp\x00\x00\x00/s/a\x00')


def ftp_pasv():
    """A retrieval as an FTP server answers it: one byte of choices (bit 0
    active mode, bits 1-2 the byte cap), two bytes of data length, the data,
    then the control replies from the greeting to the transfer's end."""
    logon = b'220 ready\r\n331 Password required\r\n230 Logged on\r\n200 Type set to I\r\n'
    end = b'150 Opening BINARY mode data connection\r\n226 Transfer complete\r\n'
    data = bytes(range(256)) * 4
    def seed(name, choices, payload, replies):
        put('ftp_pasv', name, bytes([choices]) + struct.pack('<H', len(payload)) + payload + replies)
    seed('passive', 0, data, logon + b'227 Entering Passive Mode (127,0,0,1,156,65).\r\n' + end)
    seed('passive_elsewhere', 0, b'DICM', logon + b'227 Entering Passive Mode (10,1,2,3,0,21)\r\n' + end)
    seed('passive_multiline', 0, b'', logon + b'227-Entering\r\n227 Passive ( 127, 0, 0, 1, 4, 1 )\r\n'
         b'150-Opening\r\n150 now\r\n226 done\r\n')
    seed('passive_capped', 4, data, logon + b'227 Entering Passive Mode (127,0,0,1,1,1)\r\n' + end)
    seed('active', 1, data, logon + b'200 PORT command successful\r\n' + end)
    seed('refused', 0, b'', logon + b'227 Entering Passive Mode (127,0,0,1,2,2)\r\n550 No such file\r\n')


def xfer_transfer():
    """Transfer replies of the HTTP transfer service as the test peer frames
    them: per file "soz", the byte count, the name, "sod", the bytes, "eod",
    the checksum, "eoz"; a lead line, a second part of the same name, a
    climbing name, a bad checksum, a cut part and the error reply."""
    import importlib.util
    spec = importlib.util.spec_from_file_location('xfer_peer', os.path.join(TOP, 'tests', 'peers', 'xfer_peer.py'))
    peer = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(peer)

    def part(name, data, check=None):
        total = peer.checksum(data) if check is None else check
        return b'soz\n%d\n%s\nsod\n' % (len(data), name) + data + b'\neod\n%d\neoz\n' % total
    image = bytes(range(256)) * 3
    put('xfer_transfer', 'two_files', part(b'rest.dcm', image) + part(b'sub\\stress.dcm', b'DICM and more'))
    put('xfer_transfer', 'lead_line', b'lead line\n' + part(b'a.dcm', b'\x80\xff\x00\x7f'))
    put('xfer_transfer', 'same_name', part(b'a.dcm', b'first') + part(b'a.dcm', b'second', check=1))
    put('xfer_transfer', 'climbing', part(b'../../x', b'x') + part(b'..', b'y'))
    put('xfer_transfer', 'bad_checksum', part(b'b.dcm', image, check=7))
    put('xfer_transfer', 'cut', b'soz\n100\nc.dcm\nsod\nshort')
    put('xfer_transfer', 'error', b'error\nNo such study\n')


def frame_decoders():
    """Small frames coded by the public tools (opj_compress, ojph_compress,
    cjxl, and dcmcjpls, dcmcrle and dcmcjpeg, whose frames are cut from their
    data sets), each behind the fuzz program's picture bytes: grey 8 bits,
    grey 12 of 16 bits and RGB (RLE also by plane; baseline JPEG of 8 bits,
    extended of 12, and grey 8 bits also progressive)."""
    import numpy as np
    import pydicom
    with tempfile.TemporaryDirectory() as tmp:
        pictures = []
        for name, samples, top in (('grey8', 1, 255), ('grey12', 1, 4095), ('rgb8', 3, 255)):
            y, x = np.mgrid[0:12, 0:16]
            picture = (top * (0.5 + 0.4 * np.sin(x / 3.0) * np.cos(y / 4.0))).astype(np.uint16)
            if samples == 3:
                picture = np.stack([picture, top - picture, picture // 2], axis=-1)
            path = os.path.join(tmp, name + ('.ppm' if samples == 3 else '.pgm'))
            with open(path, 'wb') as f:
                f.write(b'P%d\n16 12\n%d\n' % (6 if samples == 3 else 5, top))
                f.write(picture.astype('>u2' if top > 255 else 'u1').tobytes())
            shape = (1 if samples == 3 else 0) | (2 if top > 255 else 0)
            pictures.append((name, path, bytes([shape, 15, 11])))
        for name, path, head in pictures:
            coded = os.path.join(tmp, name + '.j2k')
            subprocess.run(['opj_compress', '-i', path, '-o', coded, '-n', '3'], check=True, stdout=subprocess.DEVNULL)
            put('frame_jpeg2000', name + '.j2k', head + open(coded, 'rb').read())
            coded = os.path.join(tmp, name + '.j2c')
            subprocess.run(['ojph_compress', '-i', path, '-o', coded, '-reversible', 'true', '-num_decomps', '3'], check=True,
                           stdout=subprocess.DEVNULL)
            put('frame_htj2k', name + '.j2c', head + open(coded, 'rb').read())
            coded = os.path.join(tmp, name + '.jxl')
            subprocess.run(['cjxl', path, coded, '--quiet'], check=True, stderr=subprocess.DEVNULL)
            put('frame_jpegxl', name + '.jxl', head + open(coded, 'rb').read())
            # JPEG-LS: the frame of a data set dcmcjpls makes from the picture.
            ds = dicom_file_of(path, os.path.join(tmp, name + '.dcm'))
            coded = os.path.join(tmp, name + '_jls.dcm')
            subprocess.run(['dcmcjpls', ds, coded], check=True)
            put('frame_jpegls', name + '.jls', head + first_frame(coded))
            coded = os.path.join(tmp, name + '_rle.dcm')
            subprocess.run(['dcmcrle', ds, coded], check=True)
            put('frame_rle', name + '.rle', head + first_frame(coded))
            if head[0] & 1:
                put('frame_rle', name + '_planar.rle', bytes([head[0] | 8]) + head[1:] + first_frame(coded))
            for option in ('+el', '+e1'):
                coded = os.path.join(tmp, name + option[1:] + '_ll.dcm')
                subprocess.run(['dcmcjpeg', option, ds, coded], check=True)
                put('frame_lossless_jpeg', name + '_' + option[1:] + '.ljpg', head + first_frame(coded))
            for option in ('+ee' if head[0] & 2 else '+eb',) + (('+ep',) if name == 'grey8' else ()):
                coded = os.path.join(tmp, name + option[1:] + '_jpeg.dcm')
                subprocess.run(['dcmcjpeg', option, ds, coded], check=True)
                put('frame_jpeg_baseline', name + '_' + option[1:] + '.jpg', head + first_frame(coded))


def frame_wavelet():
    """The wavelet program's seeds (make_corpus.sh makes them first), each
    behind the frame program's picture bytes: 16-bit grey of the picture's
    size, which its name gives."""
    import re
    folder = os.path.join(HERE, 'corpus', 'wavelet')
    for name in sorted(os.listdir(folder)):
        width, height = (int(v) for v in re.search(r'(\d+)x(\d+)', name).groups())
        with open(os.path.join(folder, name), 'rb') as f:
            put('frame_wavelet', name, bytes([2, width - 1, height - 1]) + f.read())


def decoder_protocol():
    """The decoder program's messages (DecoderProtocol.h), little-endian;
    the first byte picks the parser: 2 a batch request, 3 a batch's answer."""
    def batch(coding, columns, rows, samples, bits, flags, region, status, frames):
        head = struct.pack('<8I2Q', 0x31424446, coding, columns, rows, samples, bits, flags, len(frames),
                           region, status)
        return bytes([2]) + head + b''.join(struct.pack('<3Q', *f) for f in frames)

    def batch_answer(answers):
        body = b''.join(struct.pack('<2I', decoded, len(reason)) + reason for decoded, reason in answers)
        return bytes([3]) + struct.pack('<2I', 0x31434446, len(answers)) + body
    frame = 64 * 64 * 2
    put('decoder_protocol', 'htj2k_batch', batch(8, 64, 64, 1, 16, 0, 3, 3 * frame,
                                                 [(i * frame, 3 * frame + 64 + i * 4096, 3000) for i in range(3)]))
    put('decoder_protocol', 'jpeg2000_one_frame_batch', batch(7, 32, 16, 3, 8, 2, 4, 1536, [(0, 1600, 700)]))
    put('decoder_protocol', 'batch_answer', batch_answer([(1, b''), (0, b'the codestream is damaged'), (1, b'')]))


def dicom_file_of(pnm, target):
    """A native data set of a PGM/PPM picture (pydicom)."""
    import numpy as np
    from pydicom.dataset import FileDataset, FileMetaDataset
    from pydicom.uid import ExplicitVRLittleEndian, generate_uid
    data = open(pnm, 'rb').read()
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(target, {}, file_meta=meta, preamble=b'\0' * 128)
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
    header = data.split(b'\n', 3)
    width, height = (int(v) for v in header[1].split())
    top = int(header[2])
    samples = 3 if header[0] == b'P6' else 1
    ds.Rows, ds.Columns, ds.SamplesPerPixel = height, width, samples
    ds.PhotometricInterpretation = 'RGB' if samples == 3 else 'MONOCHROME2'
    if samples == 3:
        ds.PlanarConfiguration = 0
    bits = 16 if top > 255 else 8
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, top.bit_length(), top.bit_length() - 1, 0
    values = np.frombuffer(header[3], dtype='>u2' if bits == 16 else 'u1')
    ds.PixelData = values.astype('<u2' if bits == 16 else 'u1').tobytes()
    ds.save_as(target, write_like_original=False)
    return target


if __name__ == '__main__':
    # Named makers only (as make_corpus.sh runs frame_wavelet after the
    # wavelet seeds), or all of them but that one.
    if len(sys.argv) > 1:
        for maker in sys.argv[1:]:
            globals()[maker]()
        sys.exit(0)
    key_value_file()
    study_saver()
    study_index_table()
    report_viewer()
    member_names()
    dicom_element()
    stf_file()
    registry_values()
    lossless_jpeg()
    jpeglibs()
    settings_records()
    qr_template()
    ftp_reply_buffer()
    xfer_replies()
    dicom_study()
    frame_decoders()
    decoder_protocol()
    inflated_data_set()
    picture_studies()
    interfile_header()
    camera_studies()
    spec_file()
    dib()
    ftp_listing()
    user_command_line()
    ftp_control()
    selection_profile()
    template()
    store_file_names()
    work_files()
    ftp_pasv()
    xfer_transfer()
