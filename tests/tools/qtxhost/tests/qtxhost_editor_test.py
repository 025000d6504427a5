#!/usr/bin/python3
"""qtxhost drives the selection profile and multi-page template editors of
libQTXInterface.so in a fresh settings root: a template made in the editor is
written, listed again and replaced; the Save refusals; a replacement whose
write fails part way; a hand-made profile renamed with an edited copy of its
rule.
  qtxhost_editor_test.py QTXHOST"""
import json
import os
import resource
import signal
import subprocess
import sys
import tempfile
import unittest

HOST = sys.argv[1]


def run_host(root, script, file_limit=None):
    path = os.path.join(root, "script.txt")
    with open(path, "w") as f:
        f.write(script)

    def limit():
        # A write past the limit fails with EFBIG instead of ending the process.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, resource.RLIM_INFINITY))

    done = subprocess.run([HOST, "--settings", root, "--script", path], capture_output=True, text=True,
                          timeout=90, preexec_fn=limit if file_limit else None)
    assert done.returncode == 0, (done.returncode, done.stdout, done.stderr)
    return [json.loads(line) for line in done.stdout.splitlines()]


def failures(lines):
    return [l for l in lines if l.get("ok") == 0 or "error" in l]


def data_root_below(root):
    """Points the data root into the settings root (its default is the library's folder)."""
    key = os.path.join(root, "HKCU", "Software", "Tolvane", "Shared", "Directories")
    os.makedirs(key, exist_ok=True)
    with open(os.path.join(key, ".values"), "w") as f:
        f.write("BrondiDir\t1\t%s\n" % os.path.join(root, "Brondi"))
    data = os.path.join(root, "Brondi")
    for folder in ("Template", "Connections"):
        os.makedirs(os.path.join(data, folder), exist_ok=True)
    return data


# After a save the templates are read again; this root has no page template
# files, so the warnings come in the Error dialog.
READ_WARNINGS = 'wait-dialog "BrondiDLL Message" 20\nclick 1\n'


def add_page(page, series):
    return """click 1111
wait-dialog "Multi-Page Template Page Properties"
text 1106 "%s"
click 1109
wait-dialog "Single-Page Series Properties"
select 1127 "%s"
click 1
wait-dialog "Multi-Page Template Page Properties"
click 1
wait-dialog "Multi Page Template Editor"
""" % (page, series)


MAKE_TEMPLATE = """call EditMPTemplate
wait-dialog "Multi Page Template Editor" 20
click 1119
text 1106 "Stress Rest"
click 1109
wait-dialog "Mutlti-Page Series Properties"
text 1106 "Stress"
text 1129 "STR*"
text 1132 "2"
click 1
wait-dialog "Multi Page Template Editor"
click 1109
wait-dialog "Mutlti-Page Series Properties"
text 1106 "Rest"
click 1
wait-dialog "Multi Page Template Editor"
""" + add_page("First", "Rest") + add_page("Second", "Stress") + """dump 1116
dump 1112
click 1
""" + READ_WARNINGS

SERIES_ROWS = [["Rest", "", "", "0", "-1"], ["Stress", "STR*", "", "0", "2"]]
PAGE_ROWS = [["First", "Internal Default"], ["Second", "Internal Default"]]


def dumps(lines, control):
    return [l for l in lines if l.get("id") == control]


def key_value_lines(text):
    """Every line: the key right-aligned in 32 columns, " := ", the value, CR LF."""
    lines = text.split(b"\r\n")
    assert lines[-1] == b"", "the file ends with CR LF"
    for line in lines[:-1]:
        assert len(line) >= 36 and line[32:36] == b" := ", line
        assert line[:32].lstrip() == line[:32].lstrip(b" ") and line[:32].strip(), line
    return [(l[:32].strip().decode(), l[36:].decode()) for l in lines[:-1]]


class Editors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The template is made in the editor once, in a root of its own; each
        # case starts from a copy of what that run left (a host start costs
        # seconds under the sanitizers, the dialogs' walk more).
        folder = tempfile.TemporaryDirectory(prefix="qtxhost_editor_")
        cls.addClassCleanup(folder.cleanup)
        cls.made_root = folder.name
        data_root_below(cls.made_root)
        cls.made_lines = run_host(cls.made_root, MAKE_TEMPLATE)

    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="qtxhost_editor_")
        self.addCleanup(folder.cleanup)  # also when the rest of setUp fails
        self.root = folder.name
        self.data = data_root_below(self.root)
        self.user = os.path.join(self.data, "Template", "user")

    def make_template(self):
        """This case's root as the editor left the root it made the template
        in: every file copied, that root's path in them made this one's.
        Returns the lines of that host run."""
        old, new = self.made_root.encode(), self.root.encode()
        for folder, _, names in os.walk(self.made_root):
            into = os.path.join(self.root, os.path.relpath(folder, self.made_root))
            os.makedirs(into, exist_ok=True)
            for name in names:
                if folder == self.made_root and name == "script.txt":
                    continue
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
                with open(os.path.join(into, name), "wb") as f:
                    f.write(data.replace(old, new))
        return self.made_lines

    def user_files(self):
        return sorted(os.listdir(self.user)) if os.path.isdir(self.user) else []

    def test_template_written_reopened_and_replaced(self):
        lines = self.make_template()
        self.assertEqual(failures(lines), [])
        self.assertEqual(dumps(lines, 1116)[0]["rows"], SERIES_ROWS)
        self.assertEqual(dumps(lines, 1112)[0]["rows"], PAGE_ROWS)
        self.assertIn({"result": 0, "template": "Default"}, lines)
        self.assertEqual(self.user_files(), ["Stress_Rest_00.mtemplate"])
        with open(os.path.join(self.user, "Stress_Rest_00.mtemplate"), "rb") as f:
            first = f.read()
        keys = [k for k, _ in key_value_lines(first)]
        # The template's own keys, then its series, then its pages.
        self.assertEqual(keys[0], "template saver")
        self.assertEqual(keys[-1], "end of template saver")
        values = dict(key_value_lines(first))
        self.assertEqual(values["template name"], "Stress Rest")
        series_at = [i for i, k in enumerate(keys) if k == "user studyname"]
        pages_at = [i for i, k in enumerate(keys) if k == "user page name"]
        self.assertEqual(len(series_at), 2)
        self.assertEqual(len(pages_at), 2)
        self.assertLess(max(series_at), min(pages_at))
        self.assertEqual([key_value_lines(first)[i][1] for i in series_at], ["Rest", "Stress"])

        # Reopened: the same series (sorted) and pages; Yes to the overwrite
        # question leaves one file with the same bytes.
        lines = run_host(self.root, """call EditMPTemplate "Stress Rest"
wait-dialog "Multi Page Template Editor" 20
dump 1116
dump 1112
click 1
msgbox yes
""" + READ_WARNINGS)
        self.assertEqual(failures(lines), [])
        self.assertEqual(dumps(lines, 1116)[0]["rows"], SERIES_ROWS)
        self.assertEqual(dumps(lines, 1112)[0]["rows"], PAGE_ROWS)
        boxes = [l["msgbox"] for l in lines if "msgbox" in l]
        self.assertEqual([b["caption"] for b in boxes], ["Overwrite template"])
        self.assertIn("If you procede this new version will overwrite it.", boxes[0]["text"])
        self.assertEqual(self.user_files(), ["Stress_Rest_01.mtemplate"])
        with open(os.path.join(self.user, "Stress_Rest_01.mtemplate"), "rb") as f:
            self.assertEqual(f.read(), first)

    def test_save_refusals_keep_the_editor_open(self):
        self.assertEqual(failures(self.make_template()), [])
        with open(os.path.join(self.user, "Stress_Rest_00.mtemplate"), "rb") as f:
            text = f.read()
        # The same template as a factory template of another name.
        factory = text.replace(b"Stress Rest", b"Factory One").replace(
            b"factory template := false", b"factory template := true")
        self.assertNotEqual(factory, text)
        with open(os.path.join(self.data, "Template", "Factory_One.mtemplate"), "wb") as f:
            f.write(factory)
        lines = run_host(self.root, """call EditMPTemplate "Stress Rest"
wait-dialog "Multi Page Template Editor" 20
text 1106 "default"
click 1
msgbox ok
wait-dialog "Multi Page Template Editor"
text 1106 "Factory_One"
click 1
msgbox ok
wait-dialog "Multi Page Template Editor"
text 1106 "Other"
click 1109
wait-dialog "Mutlti-Page Series Properties"
text 1106 "rest"
click 1
wait-dialog "Multi Page Template Editor"
click 1
msgbox ok
wait-dialog "Multi Page Template Editor"
dump 1116
rows 1116 1
click 1110
rows 1116 0
click 1110
click 1
msgbox ok
wait-dialog "Multi Page Template Editor"
click 2
""")
        self.assertEqual(failures(lines), [])
        boxes = [l["msgbox"] for l in lines if "msgbox" in l]
        self.assertEqual([b["caption"] for b in boxes],
                         ["Invalid Template Name", "Attempt to overwrite Factory Template", "Invalid Template",
                          "Inconsistent Template"])
        self.assertEqual(boxes[0]["text"], 'A user template may NOT be named "Default".  Please choose a new name.')
        self.assertEqual(boxes[2]["text"], 'Study names must be unique.\nCurrently there are two copies of "rest".  '
                                           'One must be changed or removed.')
        self.assertEqual(boxes[3]["text"], 'The page "First" has a reference to the study "Rest" which is not a '
                                           'member of this template.  It must be removed/fixed before this '
                                           'multi-page template may be saved.')
        self.assertEqual([r[0] for r in dumps(lines, 1116)[0]["rows"]], ["Rest", "rest", "Stress"])
        self.assertIn({"result": 0, "template": "Stress Rest"}, lines)
        self.assertEqual(self.user_files(), ["Stress_Rest_00.mtemplate"])

    def test_a_replacement_cut_short_keeps_the_old_file(self):
        self.assertEqual(failures(self.make_template()), [])
        path = os.path.join(self.user, "Stress_Rest_00.mtemplate")
        with open(path, "rb") as f:
            first = f.read()
        lines = run_host(self.root, """call EditMPTemplate "Stress Rest"
wait-dialog "Multi Page Template Editor" 20
click 1
msgbox yes
msgbox ok
""" + READ_WARNINGS, file_limit=len(first) // 2)
        self.assertEqual(failures(lines), [])
        boxes = [l["msgbox"] for l in lines if "msgbox" in l]
        self.assertEqual([b["caption"] for b in boxes], ["Overwrite template", "Template Not Saved"])
        self.assertIn("Error saving template:", boxes[1]["text"])
        self.assertEqual(self.user_files(), ["Stress_Rest_00.mtemplate"])
        with open(path, "rb") as f:
            self.assertEqual(f.read(), first)

    def test_profile_renamed_with_an_edited_copy_of_its_rule(self):
        self.assertEqual(failures(self.make_template()), [])
        connections = os.path.join(self.data, "Connections")
        head = [("Selection Profile Saver file", ""), ("version of keys", "1"), ("profile name", "Chest"),
                ("mp template name", "Stress Rest"), ("begin level", ""), ("match level", "0"),
                ("match level name", "Study"), ("begin cap entry", ""), ("cap field name", "Patient Name"),
                ("cap field num", "0"), ("cap field visible", "true"), ("begin cap entry", ""),
                ("cap field name", "Study Description"), ("cap field num", "1"), ("cap field visible", "true"),
                ("begin rule", ""), ("mp study id", "Rest"), ("begin rule entry", ""), ("match field num", "1"),
                ("match string", "REST")]
        end = [("end of Selection Profile file", "")]

        def text(lines):
            return b"".join(("%32s := %s\r\n" % kv).encode() for kv in lines)

        hand_made = text(head + end)
        with open(os.path.join(connections, "hand.selprofile"), "wb") as f:
            f.write(hand_made)
        lines = run_host(self.root, """call EditSelectionProfile "Chest" 0
wait-dialog "Selection Profile Edit" 20
dump 1076
text 1028 "Chest Two"
rows 1031 0
click 1121
wait-dialog "Selection Profile Edit"
dump 1031
click 1120
wait-dialog "Edit Selection Profile Rule"
select 1100 "Stress"
rows 1024 1
click 1120
wait-dialog "Selection Profile Rule Entry Edit"
text 1034 "STRESS"
click 1
wait-dialog "Edit Selection Profile Rule"
click 1
wait-dialog "Selection Profile Edit"
click 1
""")
        self.assertEqual(failures(lines), [])
        self.assertEqual(dumps(lines, 1076)[0], {"id": 1076, "rows": [["Stress Rest"]], "selected": [0]})
        self.assertEqual(dumps(lines, 1031)[0]["rows"],
                         [["1", "Rest", 'Study Description="REST"'], ["2", "Rest", 'Study Description="REST"']])
        self.assertEqual(dumps(lines, 1031)[0]["selected"], [1])
        self.assertIn({"result": 0, "saved": "Chest Two"}, lines)
        with open(os.path.join(connections, "hand.selprofile"), "rb") as f:
            self.assertEqual(f.read(), hand_made)
        written = sorted(n for n in os.listdir(connections) if n != "hand.selprofile")
        self.assertEqual(len(written), 1)
        self.assertTrue(written[0].endswith(".selprofile"))
        expected = text([kv if kv[0] != "profile name" else ("profile name", "Chest Two") for kv in head] +
                        [("begin rule", ""), ("mp study id", "Stress"), ("begin rule entry", ""),
                         ("match field num", "1"), ("match string", "STRESS")] + end)
        with open(os.path.join(connections, written[0]), "rb") as f:
            self.assertEqual(f.read(), expected)

        # Reopened: both rules; the reserved name is refused and the editor stays.
        lines = run_host(self.root, """call EditSelectionProfile "Chest Two" 0
wait-dialog "Selection Profile Edit" 20
dump 1031
text 1028 "*none*"
click 1
msgbox ok
wait-dialog "Selection Profile Edit"
click 2
""")
        self.assertEqual(failures(lines), [])
        self.assertEqual([r[1] for r in dumps(lines, 1031)[0]["rows"]], ["Rest", "Stress"])
        boxes = [l["msgbox"] for l in lines if "msgbox" in l]
        self.assertEqual([b["caption"] for b in boxes], ["Invalid Selection Profile"])
        self.assertIn({"result": 1, "saved": ""}, lines)


    def test_profile_renamed_onto_another_is_asked_about_each_time(self):
        # Two profiles; Chest is renamed to Lung: No, OK again asks again
        # (not overwriting unasked), No, then Cancel: both files as they were.
        self.assertEqual(failures(self.make_template()), [])
        connections = os.path.join(self.data, "Connections")
        files = {}
        for name in ("Chest", "Lung"):
            lines = [("Selection Profile Saver file", ""), ("version of keys", "1"), ("profile name", name),
                     ("mp template name", "Stress Rest"), ("end of Selection Profile file", "")]
            files[name] = b"".join(("%32s := %s\r\n" % kv).encode() for kv in lines)
            with open(os.path.join(connections, name + ".selprofile"), "wb") as f:
                f.write(files[name])
        lines = run_host(self.root, """call EditSelectionProfile "Chest" 0
wait-dialog "Selection Profile Edit" 20
text 1028 "Lung"
click 1
msgbox no
wait-dialog "Selection Profile Edit"
click 1
msgbox no
wait-dialog "Selection Profile Edit"
click 2
""")
        self.assertEqual(failures(lines), [])
        boxes = [l["msgbox"] for l in lines if "msgbox" in l]
        self.assertEqual([b["caption"] for b in boxes], ["Selection Profile Already Exists"] * 2)
        self.assertIn({"result": 1, "saved": ""}, lines)
        self.assertEqual(sorted(os.listdir(connections)), ["Chest.selprofile", "Lung.selprofile"])
        for name, bytes_ in files.items():
            with open(os.path.join(connections, name + ".selprofile"), "rb") as f:
                self.assertEqual(f.read(), bytes_, name)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
