#!/usr/bin/python3
"""One Python for a whole test program: it imports the peers' libraries once
and forks a child for every peer or script the tests ask for, as a fresh
`python3` would run it.  A start of Python with pyftpdlib costs about 0.7 s
of processor time, a fork of this process a few milliseconds.

Requests come on standard input, one JSON object a line; each is answered on
standard output with one line:

    {"op": "start", "argv": [...]}   -> "PID" or "-1 REASON"
        argv as for python3 without the interpreter: ["-m", MODULE, ARG...]
        or [SCRIPT, ARG...]; the peer's output goes to /dev/null.
    {"op": "run", "argv": [...], "out": FILE} -> "EXIT"
        argv as for start, also ["-c", CODE, ARG...]; waits for the end.
        Standard output goes to FILE, errors to FILE too (as a capture does);
        EXIT is the exit code, or 128 + the signal that ended it.
    {"op": "poll", "pid": PID}  -> "running" or "ended"
    {"op": "stop", "pid": PID}  -> "stopped" once it has ended: SIGTERM,
        SIGKILL after 2 s.

Every request also carries "env" (the environment) and "cwd" (the folder)
that its child takes.  When standard input closes (the test program ended,
however), every child still running is killed and the host ends.
"""
import json
import os
import runpy
import signal
import sys
import time
import traceback

# What the peers import, loaded once (a child finds them in sys.modules).
import http.server  # noqa: F401  (xfer_peer.py)
import ssl  # noqa: F401
import threading  # noqa: F401
import urllib.parse  # noqa: F401
import zipfile  # noqa: F401  (the tests' archive scripts)
import logging  # noqa: F401  (python3 -m pyftpdlib)
import optparse  # noqa: F401
import pyftpdlib.log  # noqa: F401
import pyftpdlib.authorizers  # noqa: F401
import pyftpdlib.filesystems  # noqa: F401
import pyftpdlib.handlers  # noqa: F401
import pyftpdlib.servers  # noqa: F401

children = set()


def become(argv, env, cwd, out):
    """In the child: runs argv as `python3 ARGV...` would; never returns."""
    code = 1
    try:
        os.environ.clear()
        os.environ.update(env)
        null = os.open(os.devnull, os.O_RDWR)
        os.dup2(null, 0)
        target = os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600) if out else null
        os.dup2(target, 1)
        os.dup2(target, 2)
        if cwd:
            os.chdir(cwd)
        sys.stdin = open(0, "r", closefd=False)
        sys.stdout = open(1, "w", closefd=False)
        sys.stderr = open(2, "w", closefd=False)
        if argv[0] == "-m":
            sys.argv = [argv[1]] + argv[2:]
            runpy.run_module(argv[1], run_name="__main__", alter_sys=True)
        elif argv[0] == "-c":
            sys.argv = ["-c"] + argv[2:]
            sys.path[0] = ""
            exec(compile(argv[1], "<string>", "exec"), {"__name__": "__main__"})
        else:
            sys.argv = list(argv)
            sys.path[0] = os.path.dirname(os.path.abspath(argv[0]))
            runpy.run_path(argv[0], run_name="__main__")
        code = 0
    except SystemExit as e:
        code = e.code if isinstance(e.code, int) else (0 if e.code is None else 1)
        if not isinstance(e.code, int) and e.code is not None:
            print(e.code, file=sys.stderr)
    except BaseException:
        traceback.print_exc()
        code = 1
    try:
        sys.stdout.flush()
        sys.stderr.flush()
    finally:
        os._exit(code)


def spawn(request):
    pid = os.fork()
    if pid == 0:
        become(request["argv"], request.get("env", {}), request.get("cwd"), request.get("out"))
    children.add(pid)
    return pid


def status_code(status):
    return os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)


def stop(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    until = time.monotonic() + 2
    while time.monotonic() < until:
        if os.waitpid(pid, os.WNOHANG)[0] == pid:
            children.discard(pid)
            return
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    children.discard(pid)


def answer(request):
    op = request["op"]
    if op == "start":
        return str(spawn(request))
    if op == "run":
        pid = spawn(request)
        _, status = os.waitpid(pid, 0)
        children.discard(pid)
        return str(status_code(status))
    pid = int(request["pid"])
    if pid not in children:
        return "unknown"
    if op == "poll":
        if os.waitpid(pid, os.WNOHANG)[0] != pid:
            return "running"
        children.discard(pid)
        return "ended"
    if op == "stop":
        stop(pid)
        return "stopped"
    return "unknown"


def main():
    for line in sys.stdin.buffer:
        try:
            reply = answer(json.loads(line.decode("utf-8", "surrogateescape")))
        except Exception as e:  # a bad request fails that request only
            reply = "-1 %s" % e
        sys.stdout.write(reply + "\n")
        sys.stdout.flush()
    for pid in list(children):
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except OSError:
            pass


if __name__ == "__main__":
    main()
