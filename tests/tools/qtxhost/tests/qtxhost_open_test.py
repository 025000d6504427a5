#!/usr/bin/python3
"""qtxhost opens a disk-folder location of DICOM studies made at run time by
DCMTK's dump2dcm through "call OpenLocation": a patient-name prefix at level 0
lists only its study, Transfer copies the two chosen studies byte for byte
into the location's download folder, and Open returns the full paths of
their saver files with may_delete 0.  After "Location:" switched to another
location, Transfer follows that location's "use dest path" and dest path.
  qtxhost_open_test.py QTXHOST"""
import filecmp
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from disk_studies import disk_location, dump_text

HOST = sys.argv[1]


class OpenLocation(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="qtxhost_open_")
        self.addCleanup(folder.cleanup)  # also when the rest of setUp fails
        self.work = folder.name
        self.root = os.path.join(self.work, "settings")
        key = os.path.join(self.root, "HKCU", "Software", "Tolvane", "Shared", "Directories")
        os.makedirs(key)
        self.images = os.path.join(self.work, "images")
        os.makedirs(self.images)
        with open(os.path.join(key, ".values"), "w") as f:
            f.write("BrondiDir\t1\t%s\n" % os.path.join(self.root, "Brondi"))
            f.write("ImageDir\t1\t%s/\n" % self.images)
        connections = os.path.join(self.root, "Brondi", "Connections")
        os.makedirs(connections, mode=0o700)
        self.data = os.path.join(self.work, "data")
        self.download = os.path.join(self.work, "download")
        os.makedirs(self.data)
        os.makedirs(self.download)
        for n, patient in enumerate(["Doe^Alpha", "Doe^Beta", "Roe^Gamma"]):
            dump = os.path.join(self.work, "%d.txt" % n)
            with open(dump, "w") as f:
                f.write(dump_text(patient, "1.2.826.0.1.3680043.9.7434.39.%d" % n, "P%d" % n, n))
            subprocess.run(["dump2dcm", "-q", dump, os.path.join(self.data, "study%d.dcm" % n)], check=True)
        disk_location(os.path.join(connections, "Local_studies_00.loc"), self.data, self.download + "/",
                      "made by the test")
        self.connections = connections

    def host(self, script, code=0):
        path = os.path.join(self.work, "script.txt")
        with open(path, "w") as f:
            f.write(script)
        done = subprocess.run([HOST, "--settings", self.root, "--script", path], capture_output=True, text=True,
                              timeout=90, cwd=self.work)
        self.assertEqual(done.returncode, code, done.stdout + done.stderr)
        return [json.loads(line) for line in done.stdout.splitlines()]

    def test_prefix_transfer_and_open(self):
        title = "Disk Partition: " + self.data
        lines = self.host("""call SetCurReadLocation 0
call OpenLocation 1
wait-dialog "%(t)s" 10
expect 1202 text "Pt Name"
expect 1 enabled 1
text 1177 Roe
click 1105
wait 1108 count 1
dump 1108
click 1106
wait 1177 text Roe
text 1177 Doe
click 1105
wait 1108 count 2
rows 1108 0 1
click 1029
wait 1108 count 2 20
rows 1108 0 1
click 1
""" % {"t": title})
        errors = [l for l in lines if "error" in l or l.get("ok") == 0]
        self.assertEqual(errors, [])
        listed = [l for l in lines if l.get("id") == 1108]
        self.assertEqual(len(listed), 1, lines)
        self.assertEqual(len(listed[0]["rows"]), 1)
        self.assertEqual(listed[0]["rows"][0][:2], ["Roe Gamma", "P2"])
        opened = [l for l in lines if "files" in l]
        self.assertEqual(len(opened), 1, lines)
        self.assertEqual(opened[0]["may_delete"], 0)
        files = opened[0]["files"]
        self.assertEqual(len(files), 2, files)
        for name in files:
            self.assertTrue(os.path.isabs(name) and os.path.isfile(name), name)
        # The copies in the download folder hold the studies' own bytes.
        copies = sorted(n for n in os.listdir(self.download) if n.lower().endswith(".dcm"))
        self.assertEqual(len(copies), 2, os.listdir(self.download))
        originals = [os.path.join(self.data, "study%d.dcm" % n) for n in (0, 1)]
        for copy in copies:
            self.assertTrue(any(filecmp.cmp(os.path.join(self.download, copy), o, shallow=False) for o in originals))

    def test_transfer_after_switching_location_uses_the_new_locations_dest_path(self):
        # The first location copies into the image folder (no "use dest
        # path"); the second, chosen with "Location:", into its own folder.
        os.remove(os.path.join(self.connections, "Local_studies_00.loc"))
        first_dest = os.path.join(self.work, "first_dest")
        second_dest = os.path.join(self.work, "second_dest")
        os.makedirs(first_dest)
        os.makedirs(second_dest)
        disk_location(os.path.join(self.connections, "Disk_A_00.loc"), self.data, name="Disk A")
        with open(os.path.join(self.connections, "Disk_A_00.loc"), "rb") as f:
            text = f.read().replace(b"dest path := \r\n", ("dest path := %s/\r\n" % first_dest).encode())
        with open(os.path.join(self.connections, "Disk_A_00.loc"), "wb") as f:
            f.write(text)
        # Disk B holds one of the studies in a folder of its own, so its
        # dialog has a title of its own.
        data_b = os.path.join(self.work, "data_b")
        os.makedirs(data_b)
        shutil.copy(os.path.join(self.data, "study2.dcm"), data_b)
        disk_location(os.path.join(self.connections, "Disk_B_00.loc"), data_b, second_dest + "/", name="Disk B")
        lines = self.host("""call LocationIndexFromName "Disk A"
call SetCurReadLocation 0
call OpenLocation 1
wait-dialog "%(a)s" 10
click 1174
wait-dialog "Select Location" 5
select 1175 "Disk B"
click 1
wait-dialog "%(b)s" 10
text 1177 Roe
click 1105
wait 1108 count 1
rows 1108 0
click 1029
wait 1108 count 1 20
click 2
""" % {"a": "Disk Partition: " + self.data, "b": "Disk Partition: " + data_b})
        errors = [l for l in lines if "error" in l or l.get("ok") == 0]
        self.assertEqual(errors, [])
        self.assertEqual(lines[1]["result"], 0, lines)  # Disk A is listed first
        copies = [n for n in os.listdir(second_dest) if n.lower().endswith(".dcm")]
        self.assertEqual(len(copies), 1, lines)
        self.assertTrue(filecmp.cmp(os.path.join(second_dest, copies[0]), os.path.join(data_b, "study2.dcm"),
                                    shallow=False))
        self.assertEqual(os.listdir(self.images), [])
        self.assertEqual(os.listdir(first_dest), [])

    def test_two_dialog_calls_in_one_script_both_run_to_their_end(self):
        # The second call starts after "wait-return" ended a step: its dialog
        # must still be driven by the lines below it.
        block = """call OpenLocation 1
wait-dialog "%(t)s" 10
text 1177 %(name)s
click 1105
wait 1108 count %(count)d
dump 1108
click 2
wait-return 20
"""
        title = "Disk Partition: " + self.data
        lines = self.host("call SetCurReadLocation 0\n" + block % {"t": title, "name": "Roe", "count": 1}
                          + block % {"t": title, "name": "Doe", "count": 2})
        errors = [l for l in lines if "error" in l or l.get("ok") == 0]
        self.assertEqual(errors, [])
        listed = [len(l["rows"]) for l in lines if l.get("id") == 1108]
        self.assertEqual(listed, [1, 2], lines)
        opened = [l for l in lines if "files" in l]
        self.assertEqual([(l["result"], l["files"]) for l in opened], [(0, []), (0, [])], lines)

    def test_wait_times_out_with_exit_code_two(self):
        lines = self.host("""call SetCurReadLocation 0
call OpenLocation 1
wait-dialog "Disk*" 10
wait 1177 text Nobody 0.3
""", code=2)
        self.assertTrue(any("timed out waiting" in l.get("error", "") for l in lines), lines)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
