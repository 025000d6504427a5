"""Files opened by studyprobe many to a run, as a host opens one study after
another: each file is opened on its own and the run's exit status is the worst
of them; each opened file has its JSON line (named by its "file") and each
error line starts with its file's path.  A file may be refused (3, 4) or even
opened (0); anything else, a signal or a sanitizer report, is a crash.  A run
that crashes opens its files again one by one, so that each crash names its
file; a run that crashes only with all of them is a fault of its own (state
kept from one file to the next).
One process for thirty files instead of thirty saves the sanitizer build most
of its time on these checks: starting and ending an instrumented program costs
far more than opening a small file."""
import hashlib
import json
import subprocess

BATCH = 30


def crashed(proc):
    return proc.returncode not in (0, 3, 4) or "Sanitizer" in proc.stderr or "runtime error" in proc.stderr


def crashes(probe, paths, options=()):
    """The files of paths whose opening crashes, with the error text of each
    (a whole batch when none of its files crashes alone)."""
    return opened_each(probe, paths, options)[1]


def opened_each(probe, paths, options=()):
    """Each file's result, as from a run of its own, from runs of thirty:
    {path: (JSON line or None when it did not open, its error lines)}, and
    the crashes as crashes() names them (a crashing run's files are opened
    again one by one, and those results count)."""
    results, found = {}, []
    paths = list(dict.fromkeys(paths))
    for at in range(0, len(paths), BATCH):
        batch = paths[at:at + BATCH]
        proc = _probe(probe, options, batch, 600)
        if not crashed(proc):
            results.update(_per_file(batch, proc))
            continue
        alone = []
        for path in batch:
            single = _probe(probe, options, [path], 60)
            if crashed(single):
                alone.append((path, "crashed (%d) %s" % (single.returncode, single.stderr[-400:])))
                results[path] = (None, single.stderr)
            else:
                results.update(_per_file([path], single))
        found += alone or [("%s to %s" % (batch[0], batch[-1]),
                            "crashed (%d) only when opened together %s" % (proc.returncode, proc.stderr[-400:]))]
    return results, found


def run_parts(probe, parts, timeout=600):
    """Runs each part (a list of studyprobe's arguments: options and files)
    as the parts of one run (joined by --then), each as a run of its own
    would: [(exit status, standard output, standard error)] per part, and
    the crashes as crashes() names them.  A run that crashes runs its parts
    again one by one, and those results count."""
    if len(parts) == 1:
        proc = subprocess.run([probe, *parts[0]], capture_output=True, encoding="utf-8", errors="replace",
                              timeout=timeout)
        found = [(" ".join(parts[0]), "crashed (%d) %s" % (proc.returncode, proc.stderr[-400:]))] \
            if crashed(proc) else []
        return [(proc.returncode, proc.stdout, proc.stderr)], found
    args = [probe]
    for part in parts:
        args += (["--then"] if len(args) > 1 else []) + list(part)
    proc = subprocess.run(args, capture_output=True, encoding="utf-8", errors="replace", timeout=timeout)
    if crashed(proc):
        results, found = [], []
        for part in parts:
            result, alone = run_parts(probe, [part], timeout)
            results += result
            found += alone
        return results, found or [("%s to %s" % (" ".join(parts[0]), " ".join(parts[-1])),
                                   "crashed (%d) only when run together %s" % (proc.returncode, proc.stderr[-400:]))]
    # Each part's lines end with a line "--status N" on both outputs.
    outs, errs, statuses = [""], [""], []
    for text, into in ((proc.stdout, outs), (proc.stderr, errs)):
        for line in text.splitlines(keepends=True):
            if line.startswith("--status "):
                if into is outs:
                    statuses.append(int(line.split()[1]))
                into.append("")
            else:
                into[-1] += line
    if len(statuses) != len(parts):
        return [(proc.returncode, proc.stdout, proc.stderr)] * len(parts), \
            [("parts", "%d statuses for %d parts" % (len(statuses), len(parts)))]
    return [(statuses[i], outs[i], errs[i]) for i in range(len(parts))], []


def _probe(probe, options, paths, timeout):
    return subprocess.run([probe, *options, *paths], capture_output=True, encoding="utf-8", errors="replace",
                          timeout=timeout)


def _per_file(batch, proc):
    lines = {}
    for text in proc.stdout.splitlines():
        line = json.loads(text)
        if "images" in line:  # opened; --as prints a refused file's header result too
            lines[line["file"]] = line
    errors = {path: "" for path in batch}
    for text in proc.stderr.splitlines(keepends=True):
        for path in batch:
            if text.startswith(path + ": "):
                errors[path] += text
                break
    return {path: (lines.get(path), errors[path]) for path in batch}


class Later:
    """Files queued to be opened thirty to a run, each with the check of its
    result, called as check(JSON line or None, error lines) for each file that
    did not crash.  run() opens the queue and gives the failures found on the
    way: crashes, and files written again after they were queued (a file
    queued twice opens the queue first)."""

    def __init__(self, probe):
        self.probe = probe
        self.queue = []

    def open(self, path, options, check):
        failures = self.run() if any(queued[0] == path for queued in self.queue) else []
        self.queue.append((path, tuple(options), _digest(path), check))
        return failures

    def run(self):
        queue, self.queue = self.queue, []
        failures = []
        for options in dict.fromkeys(queued[1] for queued in queue):
            files = [queued for queued in queue if queued[1] == options]
            results, found = opened_each(self.probe, [queued[0] for queued in files], options)
            failures += ["%s: %s" % crash for crash in found]
            crashed_paths = {path for path, _ in found}
            for path, _, digest, check in files:
                if _digest(path) != digest:
                    failures.append("%s: written again after it was queued" % path)
                elif path not in crashed_paths:
                    check(*results[path])
        return failures


def _digest(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()
