#!/usr/bin/python3
"""qtxhost drives the dialogs of libQTXInterface.so: Select Dimension, Text, the
error dialogs with a raised exception's levels, message boxes, calls from a
worker thread, and what a failing or unfinished script does.
  qtxhost_dialog_test.py QTXHOST [--xcb]   (--xcb: the smoke test on a real X server)"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HOST = sys.argv[1]
XCB = "--xcb" in sys.argv[2:]


def run_host(root, script, expect_rc=0):
    path = os.path.join(root, "script.txt")
    with open(path, "w") as f:
        f.write(script)
    command = [HOST, "--settings", root, "--script", path] + (["--xcb"] if XCB else [])
    # A sanitized host takes seconds to start and to end on a busy machine.
    done = subprocess.run(command, capture_output=True, text=True, timeout=240)
    assert done.returncode == expect_rc, (done.returncode, done.stdout, done.stderr)
    return [json.loads(line) for line in done.stdout.splitlines()]


def failures(lines):
    return [l for l in lines if l.get("ok") == 0 or "error" in l]


def start_host(root):
    """A host that reads its script from standard input, line by line."""
    return subprocess.Popen([HOST, "--settings", root], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)


def answer(process, line):
    """Writes one line to the host; returns its answer and the seconds it took to come."""
    started = time.monotonic()
    process.stdin.write(line + "\n")
    process.stdin.flush()
    return json.loads(process.stdout.readline()), time.monotonic() - started


def stop_host(process):
    if process.poll() is None:
        process.kill()
        process.wait()
    try:
        process.stdin.close()
    except BrokenPipeError:
        pass  # what was left unread goes with the host
    process.stdout.close()


class Dialogs(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="qtxhost_dialog_")
        self.addCleanup(folder.cleanup)  # also when the rest of setUp fails
        self.root = folder.name

    @unittest.skipIf(XCB, "offscreen only")
    def test_select_dimension(self):
        lines = run_host(self.root, """call SelectDim 2 3 0
wait-dialog "Select*" 5
expect dialog title "Select Dimension"
expect dialog default 1
expect 1005 text 2
expect 1006 text 3
expect 1059 text 5x7
expect 1074 checked 0
text 1005 "8"
text 1006 "9"
click 1074
key 1006 Return
call SelectDim 1 1 0
wait-dialog "Select Dimension"
key dialog Escape
call SelectDim 1 1 1
wait-dialog "Select Dimension"
click 1043
""")
        self.assertEqual(failures(lines), [])
        self.assertEqual(lines[0], {"op": "Create", "result": 0})
        self.assertEqual(lines[3], {"expect": "dialog", "what": "default", "value": "1", "ok": 1})
        results = [l for l in lines if "first" in l]
        self.assertEqual(results, [{"result": 1, "first": 8, "second": 9, "auto": 1},
                                   {"result": 0, "first": 1, "second": 1, "auto": 0},
                                   {"result": 1, "first": 3, "second": 5, "auto": 1}])
        # Each call answers after the lines that closed its dialog.
        self.assertEqual(lines.index(results[0]), 12)

    @unittest.skipIf(XCB, "offscreen only")
    def test_text_dialog(self):
        lines = run_host(self.root, """dialog Text "abc" "Filter Value"
wait-dialog "Filter*"
expect 1183 text abc
expect dialog default 1
key 1183 Return
dialog Text "abc" "Filter Value"
wait-dialog "Filter Value"
text 1183 "new value"
click 1
dialog Text "abc" "Filter Value"
wait-dialog "Filter Value"
text 1183 "lost"
key 1183 Escape
""")
        self.assertEqual(failures(lines), [])
        self.assertEqual([l for l in lines if "result" in l and "op" not in l],
                         [{"result": 1, "text": "abc"}, {"result": 1, "text": "new value"},
                          {"result": 2, "text": "abc"}])

    def test_raised_exception_levels_in_error_and_detail_dialogs(self):
        lines = run_host(self.root, """call ShowErrorDlg "Error opening location:" exception CReader::Open "File missing" IO context CLoader::Load::40 "Cannot load" Load
wait-dialog "* Message" 20
expect dialog title "BrondiDLL Message"
expect 1013 text "Error opening location:\\nCannot load--File missing--\\n"
click 1012
wait-dialog "* Message Details" 20
expect 1088 text "Distribution Build 606"
expect 1087 text "BrondiDLL 6.01"
expect 1014 text "Error opening location:\\nCannot load--File missing--\\nOccurs at:\\nCLoader::Load::40--CReader::Open::1--"
key dialog Escape
wait-dialog "BrondiDLL Message" 20
click 1
""")
        self.assertEqual(failures(lines), [])
        self.assertEqual(lines[-1], {"result": "shown", "message": "Cannot load--File missing--",
                                     "context": "CLoader::Load::40--CReader::Open::1--"})

    def test_about_box_and_message_box(self):
        logo = os.path.join(self.root, "logo.bmp")
        if shutil.which("convert"):
            # One colour is quantized exactly: without dithering (whose tables
            # alone cost ImageMagick over a second) the same palette file.
            subprocess.run(["convert", "-size", "24x16", "xc:orange", "+dither", "-colors", "256", "-type", "palette",
                            "BMP3:" + logo], check=True)
        # A logo with a colour table makes the palette; none makes a message box.
        script = ("call ShowAboutBox %s\n" % logo if os.path.exists(logo) else "") + """wait-dialog "About*" 20
expect dialog title "About BrondiDLL"
expect 1088 text "Distribution Build 606"
click 1
call ShowAboutBox
msgbox ok
wait-dialog "About*" 20
key dialog Escape
"""
        lines = run_host(self.root, script)
        self.assertEqual(failures(lines), [])
        self.assertIn({"msgbox": {"caption": "QTXInterface", "text": "Failed to create palette from DIB file",
                                  "answer": "ok"}}, lines)
        self.assertEqual(sum(1 for l in lines if "msgbox" in l), 1)
        self.assertEqual(lines[-1], {"result": "shown"})

    def test_error_dialog_from_worker_thread(self):
        lines = run_host(self.root, """call --thread ShowErrorDlg "from a worker" ""
wait-dialog "BrondiDLL Message" 20
expect 1013 text "from a worker"
key dialog Return
call --thread GetProductString
""")
        self.assertEqual(failures(lines), [])
        self.assertEqual(lines[-2], {"result": "shown"})
        self.assertEqual(lines[-1]["out"], ["BrondiDLL", "BrondiDLL 6.01"])

    @unittest.skipIf(XCB, "offscreen only")
    def test_failing_and_unfinished_scripts_end_with_their_dialogs_closed(self):
        # A failed expectation says what it found, closes the dialog and ends the script.
        lines = run_host(self.root, """call SelectDim 4 4 0
wait-dialog "Select Dimension"
expect 1005 text 5
call GetProductString
""", expect_rc=1)
        self.assertEqual(lines[2], {"expect": "1005", "what": "text", "value": "4", "ok": 0})
        self.assertEqual(lines[3], {"result": 0, "first": 4, "second": 4, "auto": 0})
        self.assertEqual(len(lines), 4)
        # A title that never comes times out; so does a script that ends in a dialog.
        lines = run_host(self.root, """call SelectDim 1 1 0
wait-dialog "Other*" 0.3
""", expect_rc=1)
        self.assertEqual(lines[1], {"error": 'timed out waiting: wait-dialog "Other*" 0.3'})
        lines = run_host(self.root, "call SelectDim 1 1 0\n", expect_rc=1)
        self.assertEqual(lines[1], {"error": "the script ended while a call waits in its dialog"})
        self.assertEqual(lines[2]["result"], 0)
        # wait-return waits for the call to leave its dialog, up to its own limit.
        lines = run_host(self.root, """call SelectDim 1 1 0
wait-return 0.3
""", expect_rc=1)
        self.assertEqual(lines[1], {"error": "timed out waiting: wait-return 0.3"})
        lines = run_host(self.root, """call SelectDim 1 1 0
wait-dialog "Select Dimension"
key dialog Escape
wait-return 5
call GetProductString
""")
        self.assertEqual(failures(lines), [])
        self.assertEqual(lines[-1]["op"], "GetProductString")

    @unittest.skipIf(XCB, "offscreen only")
    def test_a_wait_ends_at_its_own_limit(self):
        # Timed from the line to its answer, with the call already in its
        # dialog: neither the host's start nor the dialog's opening (seconds
        # on a busy machine) counts.  A wait that kept the 10 s a line gets by
        # default (at least 9.5 s: the steps' timer may fire 5 % early) would
        # answer after 9 s; 0.3 s is 30 steps of 10 ms, which a loaded
        # machine makes later, never sooner.
        for wait in ['wait-dialog "Other*" 0.3', "wait-return 0.3"]:
            with self.subTest(wait=wait):
                process = start_host(self.root)
                try:
                    self.assertEqual(json.loads(process.stdout.readline())["op"], "Create")
                    process.stdin.write("call SelectDim 1 1 0\n")
                    process.stdin.flush()
                    self.assertEqual(answer(process, 'wait-dialog "Select Dimension"')[0],
                                     {"dialog": "Select Dimension"})
                    timed_out, took = answer(process, wait)
                    self.assertEqual(timed_out, {"error": "timed out waiting: " + wait})
                    self.assertGreater(took, 0.25)
                    self.assertLess(took, 9)
                    # The failed wait closes the dialog and ends the script.
                    self.assertEqual(json.loads(process.stdout.readline())["result"], 0)
                    self.assertEqual(process.wait(timeout=240), 1)
                finally:
                    stop_host(process)

    @unittest.skipIf(XCB, "offscreen only")
    def test_standard_input_line_by_line(self):
        # Each answer comes before the next line is written.
        process = start_host(self.root)
        try:
            self.assertEqual(json.loads(process.stdout.readline())["op"], "Create")
            process.stdin.write('dialog Text "x" "Typed"\n')
            process.stdin.flush()
            self.assertEqual(answer(process, 'wait-dialog "Typed"')[0], {"dialog": "Typed"})
            self.assertEqual(answer(process, "click 2")[0], {"click": "2"})
            self.assertEqual(json.loads(process.stdout.readline()), {"result": 2, "text": "x"})
            process.stdin.close()
            self.assertEqual(process.wait(timeout=240), 0)
        finally:
            stop_host(process)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
