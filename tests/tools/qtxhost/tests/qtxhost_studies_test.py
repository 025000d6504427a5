#!/usr/bin/python3
"""qtxhost on real studies: a DICOM file made by DCMTK's dump2dcm is brought in
through a disk folder location (locprobe transfer), which writes its saver;
user programs then get exactly the argument vectors expected (the saver file,
or the study exported as DICOM into the temporary folder), and the study is
moved, sent to a stand-in queue program and deleted through the library."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

from disk_studies import disk_location, dump_text

HOST, LOCPROBE = sys.argv[1], sys.argv[2]

# Records its argument vector as JSON into the file named by its first argument.
RECORDER = """import json, sys
with open(sys.argv[1], "w") as f:
    json.dump(sys.argv[1:], f)
sys.exit(int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2].isdigit() else 0)
"""


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Studies(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.work.name, "settings")
        # The user's button files go to the user template folder, which
        # defaults to a folder below the settings root.
        os.makedirs(os.path.join(self.root, "Template", "user"))
        self.env = dict(os.environ, QTX_SETTINGS_DIR=self.root)
        # A DICOM study in a folder, fetched through a disk location: the
        # library writes its saver where the transfer puts it.
        data = os.path.join(self.work.name, "data")
        os.makedirs(data)
        dump = os.path.join(self.work.name, "heart.txt")
        with open(dump, "w") as f:
            f.write(dump_text("Doe^Jane"))
        subprocess.run(["dump2dcm", "-q", dump, os.path.join(data, "heart.dcm")], check=True)
        location = os.path.join(self.work.name, "disk.loc")
        disk_location(location, data)
        self.studies = os.path.join(self.work.name, "studies with blanks")
        os.makedirs(self.studies)
        done = subprocess.run([LOCPROBE, location, "transfer", "0", "--to", self.studies], env=self.env,
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.saver = json.loads(done.stdout.splitlines()[0])["savers"][0]
        self.assertTrue(os.path.isfile(self.saver), self.saver)
        self.recorder = os.path.join(self.work.name, "recorder.py")
        with open(self.recorder, "w") as f:
            f.write(RECORDER)

    def tearDown(self):
        self.work.cleanup()

    def host(self, lines):
        script = os.path.join(self.work.name, "script.txt")
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\n")
        done = subprocess.run([HOST, "--settings", self.root, "--script", script], capture_output=True, text=True,
                              timeout=60, cwd=self.work.name, env=self.env)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return [json.loads(line) for line in done.stdout.splitlines()]

    def test_user_programs_get_exactly_their_arguments(self):
        saver_out = os.path.join(self.work.name, "saver run.json")
        dicom_out = os.path.join(self.work.name, "dicom run.json")
        saver_line = "/usr/bin/python3 %s %s ; $(touch pwned) `touch pwned2` \"a b\"" % (
            quoted(self.recorder), quoted(saver_out))
        dicom_line = "/usr/bin/python3 %s %s" % (quoted(self.recorder), quoted(dicom_out))
        lines = self.host([
            "call CreateUserDefButton Keep %s Saver" % quoted(saver_line),
            "call CreateUserDefButton Export %s Dicom" % quoted(dicom_line),
            "call RunUserDefProgStudies Keep %s" % quoted(self.saver),
            "call RunUserDefProgStudies Export %s" % quoted(self.saver),
            "call GetTmpDir",
        ])
        self.assertEqual(lines[0]["result"], 0)
        self.assertEqual([l.get("result") for l in lines[3:5]], [0, 0], lines)
        with open(saver_out) as f:
            self.assertEqual(json.load(f), [saver_out, ";", "$(touch", "pwned)", "`touch", "pwned2`", "a b",
                                            self.saver])
        for name in ["pwned", "pwned2"]:
            self.assertFalse(os.path.exists(os.path.join(self.work.name, name)))

        with open(dicom_out) as f:
            argv = json.load(f)
        self.assertEqual(len(argv), 2, argv)
        exported = argv[1]
        tmp = lines[5]["result"]
        self.assertEqual(os.path.dirname(exported), tmp.rstrip("/"))
        self.assertTrue(os.path.basename(exported).startswith("usrtmp"), exported)
        self.assertTrue(exported.endswith(".tmp"), exported)
        # An independent reader sees the study in the exported file.
        dump = subprocess.run(["dcmdump", "-q", exported], capture_output=True, text=True, check=True).stdout
        self.assertIn("(0010,0010) PN [Doe^Jane]", dump)
        self.assertIn("(0028,0010) US 8", dump)
        self.assertIn("(0028,0011) US 8", dump)
        self.assertIn("(7fe0,0010)", dump)

    def test_move_send_and_delete_a_real_study(self):
        target = os.path.join(self.work.name, "moved here")
        os.makedirs(target)
        queue_log = os.path.join(self.work.name, "queue.json")
        queue = os.path.join(self.work.name, "send queue")
        with open(queue, "w") as f:
            f.write("#!/usr/bin/python3\nimport os, sys\n"
                    "if sys.argv[1:2] == ['/QuitWhenEmpty']:\n    sys.exit(0)\n"
                    "os.execv('/usr/bin/python3', ['/usr/bin/python3', %r, %r] + sys.argv[1:])\n"
                    % (self.recorder, queue_log))
        os.chmod(queue, 0o755)
        key = os.path.join(self.root, "HKCU", "Software", "Tolvane", "Shared", "ProgramPaths")
        os.makedirs(key, exist_ok=True)
        with open(os.path.join(key, ".values"), "w") as f:
            f.write("brondisend\t1\t%s\n" % queue)
        moved = os.path.join(target, os.path.basename(self.saver))
        lines = self.host([
            "call MoveDocument %s %s" % (quoted(self.saver), quoted(target + "/")),
            "call SendToLocationQueue %s \"Ward; rm -rf /\"" % quoted(moved),
            "call DeleteDocument %s" % quoted(moved),
            "call DeleteDocument %s" % quoted(moved),
            # Gone now: the failure is shown in the Error dialog.
            'wait-dialog "* Message" 20',
            'expect 1013 text "Error Deleting Study:\\nUnable to MakeStudy [%s]\\n'
            '%s: No such file or directory--\\n"' % (moved[:40], moved),
            "click 1",
        ])
        self.assertEqual(lines[1]["result"], 0, lines)
        self.assertFalse(os.path.exists(self.saver))
        self.assertEqual(lines[2]["result"], 0, lines)
        self.assertEqual(lines[2]["out"][2], "")
        with open(queue_log) as f:
            self.assertEqual(json.load(f), [queue_log, "/sendfile:" + moved, "/senddest:Ward; rm -rf /"])
        self.assertEqual(lines[3]["result"], 0, lines)
        self.assertEqual(os.listdir(target), [])
        # Gone now: the failure is reported and gives 1.
        self.assertEqual(lines[-1], {"op": "DeleteDocument", "result": 1, "out": []})
        self.assertEqual([l for l in lines[4:-1] if "error" in l or l.get("result") is False], [], lines)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
