#!/usr/bin/python3
"""Runs a command on a private Xvfb display, with argument vectors only (no
shell).  The server picks a free display number itself (-displayfd); two
servers starting at the same moment can still collide on a number, so a
failed start is retried a few times.

    with_xvfb.py [-s "<Xvfb options>"] command [args...]
"""
import os
import random
import select
import subprocess
import sys
import time


def start_server(options):
    """The server and its display number, or (None, None) when it did not
    report one within 30 s."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp"] + options,
                              pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    text = b""
    deadline = time.monotonic() + 30
    with os.fdopen(read_end, "rb", buffering=0) as reader:
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([reader], [], [], left)[0]:
                break
            chunk = reader.read(64)
            if not chunk:
                break
            text += chunk
    display = text.strip().decode("ascii", "replace")
    if display.isdigit():
        return server, display
    stop(server)
    return None, None


def stop(server):
    server.kill()
    server.wait()


def main(argv):
    options = ["-screen", "0", "1280x1024x24"]
    if argv[:1] == ["-s"]:
        options = argv[1].split()
        argv = argv[2:]
    if not argv:
        sys.exit("usage: with_xvfb.py [-s OPTIONS] command [args...]")
    for _ in range(5):
        server, display = start_server(options)
        if server:
            break
        time.sleep(random.uniform(0.1, 0.9))
    else:
        sys.exit("with_xvfb: Xvfb did not start")
    try:
        return subprocess.call(argv, env=dict(os.environ, DISPLAY=":" + display))
    finally:
        stop(server)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
