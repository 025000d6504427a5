#!/usr/bin/python3
"""The transfer service test peer's own checks: log-on, capabilities, the
searches, the framing and checksum of transferred files, the faults it can
play, and its request log."""
import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import xfer_peer  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class XferPeer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = tempfile.TemporaryDirectory(prefix="xfer_peer_test_")
        cls.addClassCleanup(folder.cleanup)  # also when the rest of setUpClass fails
        cls.root = folder.name
        cls.port = free_port()
        cls.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "xfer_peer.py"), "--port", str(cls.port),
                                     "--user", "carol", "--password", "p#w &", "--root", cls.root])
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", cls.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.02)

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait(timeout=10)

    def setUp(self):
        self.config({})

    def config(self, extra):
        cfg = {"patients": [{"PID": "123", "Name": "Doe^Jane"}, {"PID": "9", "Name": "Roe^Rick"}],
               "studies": [{"PID": "123", "StudyUID": "1.2", "Date": "20050501", "Desc": "Rest", "Images": 2,
                            "files": [{"name": "a.bin", "hex": "41ff"}, {"name": "b", "hex": "00"}]}]}
        cfg.update(extra)
        with open(os.path.join(self.root, "peer.json"), "w") as f:
            json.dump(cfg, f)

    def ask(self, target, body=None):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        c.request("POST" if body is not None else "GET", target, body=body,
                  headers={"Content-Type": "application/x-www-form-urlencoded"} if body is not None else {})
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, data

    def test_log_on_reads_the_password_raw_from_the_target(self):
        # Only the blank arrives encoded; "#" and "&" come as they are.
        self.assertEqual(self.ask("/cgi-bin/qtxp/login?carol#p#w%20&#"), (200, b"815\n"))
        self.assertEqual(self.ask("/cgi-bin/qtxp/login?carol#p%23w%20%26#"), (200, b"0\n"))
        self.assertEqual(self.ask("/cgi-bin/qtxp/login?carol#wrong#"), (200, b"0\n"))
        with open(os.path.join(self.root, "requests.log")) as f:
            self.assertIn('"target": "/cgi-bin/qtxp/login?carol#wrong#"', f.read())

    def test_capabilities_need_the_key(self):
        status, data = self.ask("/cgi-bin/qtxp/stGetCap?815")
        lines = data.decode().splitlines()
        self.assertEqual(lines[1:3], ["soc", "3"])
        self.assertEqual(lines[-1], "eoc")
        self.assertEqual(self.ask("/cgi-bin/qtxp/stGetCap?1")[1], b"error\nunknown key\n")

    def test_searches_filter_by_the_form_keys(self):
        _, data = self.ask("/cgi-bin/qtxp/stPtSel", "key=815&db=arch&PID=9")
        self.assertEqual(data, b"lead line\nsoptm\n1\n1\n9\nRoe^Rick\neom\n")
        _, data = self.ask("/cgi-bin/qtxp/stStdy", "key=815&PID=123")
        self.assertEqual(data, b"lead line\nsostm\n1\n1\n123\n1.2\n20050501\nRest\n2\neostm\n")
        self.assertTrue(self.ask("/cgi-bin/qtxp/stStdy", "key=1&PID=123")[1].startswith(b"error\n"))

    def test_transfer_frames_each_file_with_its_checksum(self):
        _, data = self.ask("/cgi-bin/qtxp/stSend", "key=815&comp=none& zipf=0&PID=123&StudyUID=1.2")
        self.assertEqual(data, b"soz\n2\na.bin\nsod\nA\xff\neod\n64\neoz\nsoz\n1\nb\nsod\n\x00\neod\n0\neoz\n")
        self.assertEqual(xfer_peer.checksum(b"\x80"), 0x3FFFFFF - 127)
        self.config({"fault": "short"})
        _, data = self.ask("/cgi-bin/qtxp/stSend", "key=815&PID=123&StudyUID=1.2")
        self.assertEqual(data, b"soz\n12\na.bin\nsod\nA\xff")
        self.config({"fault": "checksum"})
        _, data = self.ask("/cgi-bin/qtxp/stSend", "key=815&PID=123&StudyUID=1.2")
        self.assertIn(b"eod\n65\neoz\n", data)
        self.config({"fault": "status"})
        self.assertEqual(self.ask("/cgi-bin/qtxp/stSend", "key=815")[0], 500)

    def test_a_rate_sends_the_same_study_slowly(self):
        fast = self.ask("/cgi-bin/qtxp/stSend", "key=815&PID=123&StudyUID=1.2")
        # 40000 bytes a second: the reply's first 16384-byte piece alone
        # keeps it at least 0.4 s.
        big = {"name": "big.bin", "hex": "ab" * 20000}
        self.config({"rate": 40000, "studies": [{"PID": "123", "StudyUID": "1.2", "files": [big]}]})
        started = time.monotonic()
        status, data = self.ask("/cgi-bin/qtxp/stSend", "key=815&PID=123&StudyUID=1.2")
        self.assertGreaterEqual(time.monotonic() - started, 0.4)
        self.assertEqual(status, 200)
        self.assertEqual(data, b"soz\n20000\nbig.bin\nsod\n" + b"\xab" * 20000 + b"\neod\n%d\neoz\n"
                         % xfer_peer.checksum(b"\xab" * 20000))
        self.config({"rate": 40000})
        self.assertEqual(self.ask("/cgi-bin/qtxp/stSend", "key=815&PID=123&StudyUID=1.2"), fast)

    def test_files_on_disk_stream_in_the_same_frames_and_plainly(self):
        with open(os.path.join(self.root, "one.bin"), "wb") as f:
            f.write(b"A\xff")
        with open(os.path.join(self.root, "two.bin"), "wb") as f:
            f.write(b"\x80" * 3)
        files = [{"name": "a.bin", "path": "one.bin"}, {"name": "c", "path": "two.bin", "sum": 7}]
        self.config({"studies": [{"PID": "123", "StudyUID": "1.2", "files": files}]})
        _, data = self.ask("/cgi-bin/qtxp/stSend", "key=815&PID=123&StudyUID=1.2")
        # The first sum is computed, the second taken as given.
        self.assertEqual(data, b"soz\n2\na.bin\nsod\nA\xff\neod\n64\neoz\nsoz\n3\nc\nsod\n\x80\x80\x80\neod\n7\neoz\n")
        self.assertEqual(self.ask("/files/two.bin"), (200, b"\x80" * 3))
        self.assertEqual(self.ask("/files/../peer.json")[0], 404)
        self.assertEqual(self.ask("/files/none")[0], 404)

    def test_update_answer_comes_from_the_configuration(self):
        self.config({"update_body": "NEW&soon\r\n"})
        self.assertEqual(self.ask("/cgi-bin/update6?any&606"), (200, b"NEW&soon\r\n"))


if __name__ == "__main__":
    unittest.main()
