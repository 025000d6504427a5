#!/usr/bin/env python3
"""Keeps the study library's floors: no file in studylib/ includes a file of a
higher floor.  Each top folder of studylib/ is one floor (its tests/ and
testing/ folders with it); the floors, bottom up, follow the link graph of the
libraries.  Usage: check_floors.py [STUDYLIB-FOLDER]; prints each upward
include and exits 1 when there is one."""
import os
import re
import sys

# Bottom up: a folder may include its own floor and the floors below it.
FLOORS = ["jpeglibs", "core", "image", "formats", "records", "locations", "interface", "dialogs", "qtxinterface"]
# Includes that reach up on purpose, by folder: (from, to).
ALSO_ALLOWED = [
    # The study object holds its images and the image readers use the study:
    # studylib_core and studylib_image link each other.
    ("core", "image"),
    # The study directory's tests need studies of some format: the test-only
    # format of studylib_formats_testing stands in.
    ("core/tests", "formats/testing"),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCES = (".h", ".hpp", ".cpp", ".c")


def floor_of(root, path):
    top = os.path.relpath(path, root).split(os.sep)[0]
    return top if top in FLOORS else None


def within(root, path, folder):
    return (os.path.relpath(path, root) + os.sep).startswith(folder.replace("/", os.sep) + os.sep)


def main():
    root = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else
                            os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "studylib"))
    # Every file of the library by its name.
    by_name = {}
    files = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            by_name.setdefault(name, []).append(path)
            if name.endswith(SOURCES):
                files.append(path)
    unplaced = sorted({os.path.relpath(p, root).split(os.sep)[0] for p in files} - set(FLOORS))
    if unplaced:
        print("check_floors: folders without a floor: " + ", ".join(unplaced))
        return 1
    upward = []
    for path in sorted(files):
        mine = floor_of(root, path)
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            beside = os.path.realpath(os.path.join(os.path.dirname(path), included))
            if os.path.isfile(beside):
                targets = [beside]
            else:
                # Found through an include folder: every file of that name and path ending.
                targets = [p for p in by_name.get(os.path.basename(included), [])
                           if p.replace(os.sep, "/").endswith("/" + included)]
            for target in targets:
                theirs = floor_of(root, target)
                if theirs is None or FLOORS.index(theirs) <= FLOORS.index(mine):
                    continue
                if any(within(root, path, low) and within(root, target, high) for low, high in ALSO_ALLOWED):
                    continue
                upward.append("%s includes %s (%s is above %s)" % (
                    os.path.relpath(path, root), os.path.relpath(target, root), theirs, mine))
    for line in upward:
        print("check_floors: " + line)
    if upward:
        print("check_floors: %d upward includes; floors bottom up: %s" % (len(upward), " -> ".join(FLOORS)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
