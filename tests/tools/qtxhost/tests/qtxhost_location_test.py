#!/usr/bin/python3
"""qtxhost drives the location dialogs of libQTXInterface.so: new disk-folder
and DICOM locations whose files hold the typed values, an edit whose write
fails keeps the old file, and Select Location returns the chosen names.
  qtxhost_location_test.py QTXHOST"""
import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest

HOST = sys.argv[1]


def run_host(root, script):
    path = os.path.join(root, "script.txt")
    with open(path, "w") as f:
        f.write(script)
    done = subprocess.run([HOST, "--settings", root, "--script", path], capture_output=True, text=True, timeout=90)
    assert done.returncode == 0, (done.returncode, done.stdout, done.stderr)
    return [json.loads(line) for line in done.stdout.splitlines()]


def failures(lines):
    return [l for l in lines if l.get("ok") == 0 or "error" in l]


def line(key, value):
    """A line of a location file: the key right-aligned in 32 columns."""
    return "%32s := %s\r\n" % (key, value)


class Locations(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="qtxhost_location_")
        self.addCleanup(folder.cleanup)  # also when the rest of setUp fails
        self.root = folder.name
        key = os.path.join(self.root, "HKCU", "Software", "Tolvane", "Shared", "Directories")
        os.makedirs(key)
        with open(os.path.join(key, ".values"), "w") as f:
            f.write("BrondiDir\t1\t%s\n" % os.path.join(self.root, "Brondi"))
        self.connections = os.path.join(self.root, "Brondi", "Connections")
        os.makedirs(self.connections, mode=0o700)

    def files(self):
        found = {}
        for name in os.listdir(self.connections):
            path = os.path.join(self.connections, name)
            with open(path, newline="") as f:
                found[name] = (f.read(), stat.S_IMODE(os.stat(path).st_mode))
        return found

    def make_two(self):
        return run_host(self.root, """call NewLocation
wait-dialog "Edit Location" 5
text 1185 "Disk A"
select 1186 "Disk Directory or CD Drive"
text 1199 "/data/studies"
text 1192 "pw-disk"
click 1
call NewLocation
wait-dialog "Edit Location" 5
text 1185 Node
select 1186 "DICOM Q/R Server"
text 1190 127.0.0.1
text 1200 11112
text 1005 PEER
text 1004 ME
select 1003 "Patient Root"
click 1
call LocationIndexFromName Node
""")

    def test_new_disk_folder_and_dicom_locations(self):
        lines = self.make_two()
        self.assertEqual(failures(lines), [])
        self.assertIn(lines[-1]["result"], (0, 1))
        files = self.files()
        self.assertEqual(sorted(files), ["Disk_A_00.loc", "Node_00.loc"])
        disk, disk_mode = files["Disk_A_00.loc"]
        node, node_mode = files["Node_00.loc"]
        self.assertEqual((disk_mode, node_mode), (0o600, 0o600))
        for expected in (line("location name", "Disk A"), line("connection type", "Disk Directory or CD Drive"),
                         line("path", "/data/studies"), line("password", "pw-disk")):
            self.assertIn(expected, disk)
        for expected in (line("location name", "Node"), line("connection type", "DICOM Q/R Server"),
                         line("host name", "127.0.0.1"), line("port number", "11112"), line("their aet", "PEER"),
                         line("my aet", "ME"), line("query root", "Patient Root"), line("password", "")):
            self.assertIn(expected, node)
        # The password is in the location's file only (the script's own echo aside).
        self.assertNotIn("pw-disk", json.dumps([l for l in lines if "text" not in l]))

    def test_a_failed_write_keeps_the_old_file(self):
        self.assertEqual(failures(self.make_two()), [])
        path = os.path.join(self.connections, "Node_00.loc")
        with open(path, newline="") as f:
            text = f.read()
        # A query root of no row cannot be written back.
        text = text.replace(line("query root", "Patient Root"), line("query root", "Bogus Root"))
        with open(path, "w", newline="") as f:
            f.write(text)
        index = run_host(self.root, "call LocationIndexFromName Node\n")[1]["result"]
        lines = run_host(self.root, """call EditLocation %d
wait-dialog "Edit Location" 5
text 1190 10.9.9.9
click 1
wait-dialog "* Message" 5
click 1
wait-dialog "Edit Location" 5
expect 1190 text 10.9.9.9
click 2
""" % index)
        self.assertEqual(failures(lines), [])
        with open(path, newline="") as f:
            self.assertEqual(f.read(), text)
        self.assertEqual(sorted(self.files()), ["Disk_A_00.loc", "Node_00.loc"])

    def test_select_location_returns_the_chosen_names(self):
        self.assertEqual(failures(self.make_two()), [])
        lines = run_host(self.root, """call ChooseWriteLocation
wait-dialog "Select Location" 5
expect 1175 count 2
rows 1175 0 1
click 1
call ChooseReadLocation 1 Node
wait-dialog "Select Location" 5
select 1175 "Disk A"
click 1122
call ChooseReadLocation 0
wait-dialog "Select Location" 5
click 2
""")
        self.assertEqual(failures(lines), [])
        calls = [l for l in lines if l.get("op", "").startswith("Choose")]
        self.assertEqual(len(calls), 3, lines)
        self.assertEqual(calls[0]["result"], 1)
        self.assertEqual(sorted(calls[0]["names"]), ["Disk A", "Node"])
        self.assertEqual((calls[1]["result"], calls[1]["open"], calls[1]["name"]), (1, True, "Disk A"))
        self.assertEqual((calls[2]["result"], calls[2]["open"], calls[2]["name"]), (0, False, "Disk A"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
