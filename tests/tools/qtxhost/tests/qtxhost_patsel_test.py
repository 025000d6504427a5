#!/usr/bin/python3
"""qtxhost opens Select A Patient through the loaded library over a folder of
DICOM studies written by pydicom: the list, Print List into a PDF read back by
Ghostscript and Open.  With --xcb (under Xvfb) the host has a window: Delete
of one study sends the close-if-open request while its saver is still there,
then its files are gone; Archive of two asks "Are you sure?", sends one request
each and moves their files into the archive folder.  A study whose file name
holds ';' is listed without a saver: a "Saver" button leaves it out with one
message and runs on the others; Delete removes its file after the host's
close-if-open (--xcb).
  qtxhost_patsel_test.py QTXHOST MAKE_STUDIES [--xcb]"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HOST, MAKE_STUDIES = sys.argv[1], sys.argv[2]
XCB = "--xcb" in sys.argv[3:]
del sys.argv[1:]

PATIENTS = [("zeta^zoe", "20250101"), ("ADAMS^AL", "20240101"), ("adams^al", "20260101")]


class SelectAPatient(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.work.name, "settings")
        self.studies = os.path.join(self.work.name, "studies")
        self.archive = os.path.join(self.work.name, "archive")
        for folder in (self.root, self.studies, self.archive):
            os.makedirs(folder)
        spec = os.path.join(self.work.name, "spec.json")
        with open(spec, "w") as f:
            json.dump([{"file": "s%d.dcm" % n, "patient": p, "id": "P%d" % n, "description": "Rest", "date": d}
                       for n, (p, d) in enumerate(PATIENTS)], f)
        subprocess.run(["/usr/bin/python3", MAKE_STUDIES, self.studies, spec], check=True)
        key = os.path.join(self.root, "HKCU", "Software", "Tolvane", "Shared", "Directories")
        os.makedirs(key)
        with open(os.path.join(key, ".values"), "w") as f:
            f.write("ImageDir\t1\t%s/\nArchiveDir\t1\t%s/\n" % (self.studies, self.archive))
            f.write("BrondiDir\t1\t%s\n" % os.path.join(self.root, "Brondi"))
        os.makedirs(os.path.join(self.root, "Brondi", "Template", "user"))

    def without_saver(self):
        """zeta's study under a name a saver cannot carry: the list's last row."""
        semi = os.path.join(self.studies, "abc09;xyz.dcm")
        os.rename(os.path.join(self.studies, "s0.dcm"), semi)
        return semi

    def tearDown(self):
        self.work.cleanup()

    def host(self, script):
        path = os.path.join(self.work.name, "script.txt")
        with open(path, "w") as f:
            f.write(script)
        command = [HOST, "--settings", self.root, "--script", path] + (["--xcb"] if XCB else [])
        done = subprocess.run(command, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, (done.stdout, done.stderr))
        lines = [json.loads(line) for line in done.stdout.splitlines()]
        self.assertEqual([l for l in lines if "error" in l or l.get("ok") == 0], [], lines)
        return lines

    @unittest.skipIf(XCB, "offscreen only")
    def test_list_print_and_open(self):
        pdf = os.path.join(self.work.name, "list.pdf")
        lines = self.host("""call SelectStudies 1 0 "Take"
wait-dialog "Select A Patient" 20
expect 1 text Take
expect 1033 text 3
expect 1108 count 4
printer %s
click 1026
rows 1108 1 3
click 1
""" % pdf)
        result = [l for l in lines if "savers" in l]
        self.assertEqual(len(result), 1, lines)
        self.assertEqual((result[0]["result"], result[0]["status"]), (1, 0))
        self.assertEqual(len(result[0]["savers"]), 2)
        for saver in result[0]["savers"]:
            self.assertTrue(os.path.isfile(saver), saver)
        text = subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=txtwrite", "-sOutputFile=-", pdf],
                              capture_output=True, text=True, check=True).stdout
        # Sorted by name without letter case, the newer study first.
        at = [text.find(name) for name in ("adams", "ADAMS", "zeta")]
        self.assertTrue(all(a >= 0 for a in at) and at == sorted(at), text)
        self.assertIn("Directory:", text)

    @unittest.skipIf(XCB, "offscreen only")
    def test_cancel_hands_nothing_over(self):
        lines = self.host("""call SelectStudies 0 0 "Open"
wait-dialog "Select A Patient" 20
key dialog Escape
""")
        result = [l for l in lines if "savers" in l]
        self.assertEqual((result[0]["result"], result[0]["savers"]), (0, []))

    @unittest.skipIf(XCB, "offscreen only")
    def test_saver_button_leaves_out_a_study_listed_without_a_saver(self):
        semi = self.without_saver()
        record = os.path.join(self.work.name, "args.txt")
        program = os.path.join(self.work.name, "record.py")
        # Each argument a line, appended in one write.
        with open(program, "w") as f:
            f.write("#!/usr/bin/python3\nimport os, sys\n"
                    "fd = os.open(%r, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)\n"
                    "os.write(fd, b''.join(os.fsencode(a) + b'\\n' for a in sys.argv[1:]))\n" % record)
        os.chmod(program, 0o700)
        lines = self.host("""call CreateUserDefButton "Record" "%s" Saver
call SelectStudies 0 1 "Open"
wait-dialog "Select A Patient" 20
expect 1108 count 4
rows 1108 2 3
click 1036
msgbox ok
rows 1108 3
click 1
""" % program)
        boxes = [l["msgbox"] for l in lines if "msgbox" in l]
        self.assertEqual(len(boxes), 1, lines)  # no stale-saver message, one for the left-out study
        self.assertEqual(boxes[0]["caption"], "Error Running Program")
        self.assertIn(semi, boxes[0]["text"])
        with open(record) as f:
            args = f.read().splitlines()
        self.assertEqual(len(args), 1, args)
        self.assertTrue(args[0].endswith(".qvm") and os.path.isfile(args[0]), args)
        # Open takes the study as it is: the host gets it without a saver name.
        result = [l for l in lines if "savers" in l]
        self.assertEqual((result[0]["result"], result[0]["savers"]), (1, [""]), lines)

    @unittest.skipUnless(XCB, "needs the host window on an X server")
    def test_delete_of_a_study_listed_without_a_saver(self):
        semi = self.without_saver()
        lines = self.host("""call SelectStudies 0 0 "Open"
wait-dialog "Select A Patient" 20
expect 1108 count 4
rows 1108 3
click 1024
wait 1108 count 3 20
key dialog Escape
""")
        requests = [l for l in lines if "closeifopen" in l]
        self.assertEqual(requests, [{"closeifopen": semi, "exists": True}], lines)
        self.assertFalse(os.path.exists(semi))
        self.assertEqual(len([n for n in os.listdir(self.studies) if n.endswith(".dcm")]), 2)

    @unittest.skipUnless(XCB, "needs the host window on an X server")
    def test_delete_one_then_archive_two(self):
        lines = self.host("""call SelectStudies 0 0 "Open"
wait-dialog "Select A Patient" 20
rows 1108 3
click 1024
wait 1108 count 3 20
rows 1108 1 2
click 1028
msgbox yes
wait 1108 count 1 20
key dialog Escape
""")
        requests = [l for l in lines if "closeifopen" in l]
        self.assertEqual(len(requests), 3, lines)
        # Every request comes while the study's saver is still in place.
        self.assertTrue(all(r["exists"] for r in requests), requests)
        deleted = requests[0]["closeifopen"]
        self.assertFalse(os.path.exists(deleted))
        archived = [r["closeifopen"] for r in requests[1:]]
        for saver in archived:
            self.assertFalse(os.path.exists(saver))
            self.assertTrue(os.path.isfile(os.path.join(self.archive, os.path.basename(saver))), saver)
        boxes = [l for l in lines if "msgbox" in l or "message" in l]
        self.assertTrue(any("Are you sure?" in json.dumps(b) for b in boxes), lines)
        self.assertEqual(sorted(os.listdir(self.studies)), [])


if __name__ == "__main__":
    unittest.main()
