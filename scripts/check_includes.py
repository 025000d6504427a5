#!/usr/bin/env python3
"""Checks that every source file compiles on its own, that is includes what it uses.

Usage: check_includes.py [-j JOBS] [--built FOLDER] [BUILD_DIR]

The builds compile each target's files in batches (CORVANE_UNITY), where a
file that uses one of our headers without including it still compiles when a
file before it in its batch includes that header; the next change to the
batch breaks it.  This configures a folder of its own (default
build-includes/) as the sanitizer build is configured (clang, ASan + UBSan,
the fuzz programs, so that every source file is among its compiles) but file
by file, builds only the precompiled headers the compiles name (GoogleTest's
and Qt's: outside headers only, so they hide none of ours), then runs every
compile of compile_commands.json with -fsyntax-only, JOBS at once (default:
the processors this process may run on).  Each file that fails is printed
with the compiler's messages; the exit status is 1 if any failed.

--built names a sanitizer build folder whose build has just passed: a file it
compiled on its own (a batch of one file, or a file kept out of batches) with
the very arguments this check would use has passed this check there, and is
not compiled again.
"""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def configure(build_dir):
    # The sanitizer build's options: its fuzz programs and the files it adds
    # are compiled nowhere else.  The optimisation level changes nothing a
    # syntax check sees but __OPTIMIZE__; the sanitizer build's is kept.
    opt = "-O1 -gline-tables-only -DNDEBUG"
    env = dict(os.environ, CC="clang", CXX="clang++")
    subprocess.run(
        ["cmake", "-S", TOP, "-B", build_dir, "-G", "Ninja",
         "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
         f"-DCMAKE_CXX_FLAGS_RELWITHDEBINFO={opt}", f"-DCMAKE_C_FLAGS_RELWITHDEBINFO={opt}",
         "-DCORVANE_UNITY=OFF", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
         "-DCORVANE_SANITIZE=ON", "-DCORVANE_FUZZ=ON", "-DCORVANE_TSAN=OFF"],
        env=env, stdout=subprocess.DEVNULL, check=True)


def arguments(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def generated_inputs(build_dir, entries):
    """What the compiles read that the build makes: the precompiled headers
    they name, and the output of every custom command (none today: nothing
    generates sources or headers, and our Qt code needs no meta-object
    compiler; a generated header would otherwise fail each file including it)."""
    wanted = set()
    for entry in entries:
        args = arguments(entry)
        for i, arg in enumerate(args[:-1]):
            if arg == "-include-pch":
                # Given to the compiler's front end: -Xclang -include-pch -Xclang FILE.
                value = args[i + 1:i + 3]
                wanted.add(value[1] if value[0] == "-Xclang" and len(value) > 1 else value[0])
    with open(os.path.join(build_dir, "build.ninja"), encoding="utf-8") as ninja:
        for line in ninja:
            m = re.match(r"build (.*?)(?<!\$): CUSTOM_COMMAND\b", line)
            if m:
                # CMake's own commands (test, edit_cache, ...) make no file.
                outputs = [o for o in re.split(r"(?<!\$) ", m.group(1).split(" | ")[0]) if o]
                wanted.update(o.replace("$ ", " ").replace("$:", ":") for o in outputs
                              if not o.endswith(".util"))
    return sorted(os.path.relpath(w, build_dir) if os.path.isabs(w) else w for w in wanted)


def comparable(args, entry, build_dir):
    """A compile's arguments without what names its input, output and
    dependency file, with its build folder's path made neutral, so that one
    file's compiles in two folders of one configuration compare equal."""
    source = os.path.join(entry["directory"], entry["file"])
    out = []
    skip = 0
    for arg in args:
        if skip:
            skip -= 1
        elif arg in ("-o", "-MT", "-MF"):
            skip = 1
        elif arg not in ("-c", "-MD") and os.path.join(entry["directory"], arg) != source:
            out.append(arg.replace(build_dir, "<build>"))
    return out


def compiled_alone(built_dir):
    """The sources a finished build compiled on their own, each with the
    arguments of each such compile (comparable()): CMake's batch sources (Unity/unity_N_cxx.cxx)
    that include one file, and files kept out of batches."""
    run = subprocess.run(["ninja", "-C", built_dir, "-t", "compdb"], stdout=subprocess.PIPE, check=True)
    alone = {}
    for entry in json.loads(run.stdout):
        args = arguments(entry)
        if "-c" not in args:
            continue
        source = os.path.join(entry["directory"], entry["file"])
        if os.sep + "Unity" + os.sep in source:
            with open(source, encoding="utf-8") as batch:
                included = re.findall(r'^#include "(.*)"$', batch.read(), re.M)
            if len(included) != 1:
                continue
            source = included[0]
        alone.setdefault(os.path.abspath(source), []).append(comparable(args, entry, os.path.abspath(built_dir)))
    return alone


def syntax_only(entry):
    args = arguments(entry)
    out = []
    skip = False
    for arg in args:
        if skip:
            skip = False
        elif arg == "-o":
            skip = True
        elif arg != "-c":
            out.append(arg)
    out.append("-fsyntax-only")
    run = subprocess.run(out, cwd=entry["directory"], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    # Compiler messages quote our sources, which may hold other bytes than UTF-8.
    return entry["file"], run.returncode, run.stdout.decode("utf-8", errors="replace")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir", nargs="?", default=os.path.join(TOP, "build-includes"))
    parser.add_argument("-j", "--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--built", help="a sanitizer build folder whose build has passed")
    opts = parser.parse_args()
    build_dir = os.path.abspath(opts.build_dir)
    start = time.monotonic()

    configure(build_dir)
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    needed = generated_inputs(build_dir, entries)
    if needed:
        ninja = subprocess.run(["ninja", "-C", build_dir, "-j", str(opts.jobs)] + needed,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if ninja.returncode != 0:
            print(ninja.stdout.decode("utf-8", errors="replace").rstrip())
            print("check_includes: the precompiled headers could not be built", file=sys.stderr)
            return 2
    # The precompiled headers' hosts are made by the configure, not ours.
    build_prefix = build_dir + os.sep
    entries = [e for e in entries if not os.path.abspath(e["file"]).startswith(build_prefix)]
    checked_there = 0
    if opts.built:
        alone = compiled_alone(opts.built)
        left = []
        for e in entries:
            source = os.path.abspath(os.path.join(e["directory"], e["file"]))
            if comparable(arguments(e), e, build_dir) in alone.get(source, []):
                checked_there += 1
            else:
                left.append(e)
        entries = left

    failed = []
    with ThreadPoolExecutor(max(1, opts.jobs)) as pool:
        for source, status, messages in pool.map(syntax_only, entries):
            if status != 0:
                failed.append((source, messages))
    for source, messages in sorted(failed):
        print(f"check_includes: {os.path.relpath(source, TOP)} does not compile on its own:")
        print(messages.rstrip())
    seconds = round(time.monotonic() - start)
    if failed:
        print(f"check_includes: {len(failed)} of {len(entries)} compiles failed ({seconds} s)")
        return 1
    there = f", {checked_there} more compiled alone in {opts.built}" if opts.built else ""
    print(f"check_includes: all {len(entries)} compiles of single files passed{there} ({seconds} s)")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except subprocess.CalledProcessError as e:
        print(f"check_includes: {' '.join(e.cmd)} failed (exit {e.returncode})", file=sys.stderr)
        sys.exit(2)
