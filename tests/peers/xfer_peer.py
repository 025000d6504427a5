#!/usr/bin/python3
"""A study archive that publishes its studies through the five programs of
the HTTP transfer service, for tests on loopback.

    xfer_peer.py --port P --user U --password W --root DIR [--tls CERT KEY]
                 [--update-body TEXT] [--update-status N]

DIR/peer.json describes the archive (all keys optional):
    {"key": 815, "capabilities": "<raw reply>", "patients": [{field: value}],
     "studies": [{field: value, "files": [{"name": N, "path": P | "hex": H, "sum": S}]}],
     "fault": "" | "short" | "checksum" | "empty" | "noeod" | "error" | "senderror" | "status",
     "rows": "<row count text that replaces the real one>",
     "rate": <bytes a second at which a study is sent; all at once without>,
     "update_body": "<reply of the update check>", "update_status": 200}
Every request is appended to DIR/requests.log as one JSON line (method,
target, body, form).  The update check program answers GET /cgi-bin/update6
with "update_body" (or --update-body).  GET /files/<P> sends the file P of
DIR as it is, for plain tools (curl) to fetch the same bytes.  A study of
files on disk sent at full rate without a fault streams each file from the
disk (never held whole); "sum" gives a file's checksum, else it is computed.
"""
import argparse
import http.server
import json
import re
import os
import ssl
import sys
import threading
import time
import urllib.parse

# Fields: number, searchable, name, width, visible, key, type.
FIELDS = [
    (1, "y", "PID", 12, "y", "y", "string"),
    (2, "y", "Name", 24, "y", "n", "string"),
    (3, "n", "StudyUID", 40, "y", "y", "string"),
    (4, "y", "Date", 10, "y", "n", "string"),
    (5, "n", "Desc", 30, "y", "n", "string"),
    (6, "n", "Images", 6, "y", "n", "integer"),
]
# Levels: name, limit flag, terminal letter, (field, sent) pairs.
LEVELS = [
    ("Search", "y", "N", [(1, "y"), (2, "y")]),
    ("Patient", "n", "M", [(1, "y"), (2, "y")]),
    ("Study", "n", "Y", [(1, "y"), (3, "y"), (4, "y"), (5, "y"), (6, "y")]),
]
TYPES = {name: t for (_, _, name, _, _, _, t) in FIELDS}


def raw_value(text):
    """Decodes only %XX of a blank, a control byte, DEL or a byte above 127."""
    def one(m):
        b = int(m.group(1), 16)
        return chr(b) if b <= 0x20 or b >= 0x7F else m.group(0)
    return re.sub(r"%([0-9A-Fa-f]{2})", one, text)


def capability_text():
    out = ["# capability description", "soc", str(len(LEVELS)), "y", str(len(FIELDS))]
    for n, searchable, name, width, visible, key, ftype in FIELDS:
        out += ["%d %s" % (n, searchable), name, "%d %s %s" % (width, visible, key), ftype]
    for j, (name, limit, term, fields) in enumerate(LEVELS, 1):
        out += ["%d %d" % (j, len(fields)), name, limit, term]
        out += ["%d %s" % pair for pair in fields]
    out.append("eoc")
    return "\n".join(out) + "\n"


def checksum(data):
    s = 0
    for b in data:
        s = (s + (b - 256 if b > 127 else b)) & 0x3FFFFFF
    return s


def row_text(row, sent_fields):
    lines = []
    for n in sent_fields:
        name = FIELDS[n - 1][2]
        value = row.get(name, "")
        lines.append(str(int(value or 0)) if TYPES[name] == "integer" else str(value))
    return lines


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def config(self):
        path = os.path.join(self.server.root, "peer.json")
        if os.path.exists(path):
            with open(path) as f:
                return json.load(f)
        return {}

    def record(self, body):
        form = urllib.parse.parse_qs(body, keep_blank_values=True) if body else {}
        entry = {"method": self.command, "target": self.path, "body": body, "form": form}
        with self.server.lock, open(os.path.join(self.server.root, "requests.log"), "a") as f:
            f.write(json.dumps(entry) + "\n")

    def reply(self, payload, status=200, rate=0):
        if isinstance(payload, str):
            payload = payload.encode("latin-1")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.end_headers()
        if not rate:
            self.wfile.write(payload)
            return
        # A slow line: a client may be stopped or killed while the study arrives.
        step = 16384
        try:
            for at in range(0, len(payload), step):
                self.wfile.write(payload[at:at + step])
                self.wfile.flush()
                time.sleep(step / rate)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client went away part way

    def do_GET(self):
        self.record("")
        if self.path.startswith("/files/"):
            return self.send_file(self.path[len("/files/"):])
        self.dispatch("")

    def send_file(self, name):
        path = os.path.realpath(os.path.join(self.server.root, urllib.parse.unquote(name)))
        if not path.startswith(os.path.realpath(self.server.root) + os.sep) or not os.path.isfile(path):
            return self.reply("", 404)
        with open(path, "rb") as src:
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(os.fstat(src.fileno()).st_size))
            self.end_headers()
            try:
                self.connection.sendfile(src)
            except (BrokenPipeError, ConnectionResetError):
                pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("latin-1")
        self.record(body)
        self.dispatch(body)

    def dispatch(self, body):
        path, _, query = self.path.partition("?")
        cfg = self.config()
        key = str(cfg.get("key", 815))
        if path == "/cgi-bin/update6":
            body = cfg.get("update_body", self.server.update_body)
            return self.reply(body, cfg.get("update_status", self.server.update_status))
        if cfg.get("fault") == "status":
            return self.reply("", 500)
        program = path.rsplit("/", 1)[-1]
        if program == "login":
            # Read raw, as the service does: user "#" password "#", a "#"
            # inside the password kept; only the bytes a request line cannot
            # carry arrive encoded.
            user, _, rest = query.partition("#")
            password = rest[:-1] if rest.endswith("#") else rest
            user, password = raw_value(user), raw_value(password)
            ok = user == self.server.user and password == self.server.password
            return self.reply((key if ok else "0") + "\n")
        if program == "stGetCap":
            if query != key:
                return self.reply("error\nunknown key\n")
            return self.reply(cfg.get("capabilities", capability_text()))
        form = {k: v[-1] for k, v in urllib.parse.parse_qs(body, keep_blank_values=True).items()}
        if form.get("key") != key:
            return self.reply("error\nunknown key\n")
        if program == "stPtSel":
            return self.search(cfg, form, cfg.get("patients", []), 1, "soptm", "eom")
        if program == "stStdy":
            return self.search(cfg, form, cfg.get("studies", []), 2, "sostm", "eostm")
        if program == "stSend":
            return self.send_study(cfg, form)
        self.reply("", 404)

    def search(self, cfg, form, rows, level, start, end):
        if cfg.get("fault") == "error":
            return self.reply("error\nThe archive is closed\n")
        keys = {n: form[n] for n in ("PID", "StudyUID") if n in form}
        found = [r for r in rows if all(r.get(k) == v for k, v in keys.items())]
        sent = [f for f, _ in LEVELS[level][3]]
        out = ["lead line", start, cfg.get("rows", str(len(found)))]
        for k, row in enumerate(found, 1):
            out.append(str(k))
            out += row_text(row, sent)
        out.append(end)
        self.reply("\n".join(out) + "\n")

    def send_study(self, cfg, form):
        fault = cfg.get("fault", "")
        if fault == "senderror":
            return self.reply("error\nNo such study\n")
        if fault == "empty":
            return self.reply(b"")
        study = next((s for s in cfg.get("studies", [])
                      if s.get("PID") == form.get("PID") and s.get("StudyUID") == form.get("StudyUID")), None)
        if study is None:
            return self.reply("error\nNo such study\n")
        files = study.get("files", [])
        if not fault and not cfg.get("rate") and all("path" in f for f in files):
            return self.stream_study(files)
        out = bytearray()
        for f in files:
            if "hex" in f:
                data = bytes.fromhex(f["hex"])
            else:
                with open(os.path.join(self.server.root, f["path"]), "rb") as src:
                    data = src.read()
            count = len(data) + (10 if fault == "short" else 0)
            out += b"soz\n%d\n%s\nsod\n" % (count, f["name"].encode("latin-1"))
            out += data
            if fault == "short":
                break
            total = checksum(data) + (1 if fault == "checksum" else 0)
            out += b"\neod\n%d\neoz\n" % total if fault != "noeod" else b"\n"
        self.reply(bytes(out), rate=cfg.get("rate", 0))

    def stream_study(self, files):
        """The same framing as send_study's, each file sent from the disk."""
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.end_headers()
        try:
            for f in files:
                path = os.path.join(self.server.root, f["path"])
                with open(path, "rb") as src:
                    size = os.fstat(src.fileno()).st_size
                    total = f["sum"] if "sum" in f else checksum(src.read())
                    src.seek(0)
                    self.wfile.write(b"soz\n%d\n%s\nsod\n" % (size, f["name"].encode("latin-1")))
                    self.connection.sendfile(src)
                self.wfile.write(b"\neod\n%d\neoz\n" % total)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client went away part way


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--root", required=True)
    p.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    p.add_argument("--update-body", default="OK&")
    p.add_argument("--update-status", type=int, default=200)
    a = p.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", a.port), Handler)
    server.daemon_threads = True
    server.root, server.user, server.password = a.root, a.user, a.password
    server.update_body = a.update_body.encode("latin-1").decode("unicode_escape").encode("latin-1")
    server.update_status = a.update_status
    server.lock = threading.Lock()
    if a.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(a.tls[0], a.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
