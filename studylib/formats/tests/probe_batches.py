"""Bad files opened by studyprobe many to a run, as a host opens one study
after another: each file is opened on its own and the run's exit status is the
worst of them.  A file may be refused (3, 4) or even opened (0); anything else,
a signal or a sanitizer report, is a crash.  A run that crashes opens its files
again one by one, so that each crash names its file; a run that crashes only
with all of them is a fault of its own (state kept from one file to the next).
One process for thirty files instead of thirty saves the sanitizer build most
of its time on these checks: starting and ending an instrumented program costs
far more than opening a small file."""
import subprocess

BATCH = 30


def crashed(proc):
    return proc.returncode not in (0, 3, 4) or "Sanitizer" in proc.stderr or "runtime error" in proc.stderr


def crashes(probe, paths, options=()):
    """The files of paths whose opening crashes, with the error text of each
    (a whole batch when none of its files crashes alone)."""
    found = []
    for at in range(0, len(paths), BATCH):
        batch = paths[at:at + BATCH]
        proc = subprocess.run([probe, *options, *batch], capture_output=True, text=True, timeout=600)
        if not crashed(proc):
            continue
        culprits = []
        for path in batch:
            single = subprocess.run([probe, *options, path], capture_output=True, text=True, timeout=60)
            if crashed(single):
                culprits.append((path, "crashed (%d) %s" % (single.returncode, single.stderr[-400:])))
        found += culprits or [("%s to %s" % (batch[0], batch[-1]),
                               "crashed (%d) only when opened together %s" % (proc.returncode, proc.stderr[-400:]))]
    return found
