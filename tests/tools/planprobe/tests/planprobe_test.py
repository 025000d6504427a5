#!/usr/bin/python3
"""planprobe against an independent model of the plan's first-fit grouping and
report, and against DICOM studies written by pydicom at run time."""
import json
import os
import random
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "studylib",
                                "dialogs", "tests"))
from make_dicom_studies import write as dicom_study  # noqa: E402

PROBE = sys.argv.pop(1)


def settings_lines(lines):
    return "".join("%32s := %s\r\n" % (k, v) for k, v in lines)


def override_lines():
    lines = [("begin ortho override", ""), ("ovr set isortho", "false"), ("ovr isortho", "false"),
             ("ovr set orthoorient", "false"), ("ovr orthoorient", "cardiac"), ("ovr set patorient", "false"),
             ("ovr patient orientation", "headfirst")]
    for _ in range(3):
        lines += [("begin ortho override series", ""), ("ovr set set rowcol", "false"), ("ovr set rowcol", "false"),
                  ("ovr row col arrangement", "3, 3"), ("ovr force row col", "false"),
                  ("ovr set set clip", "false"), ("ovr set clip", "false"), ("ovr clip", "0, 10000, 0, 10000"),
                  ("ovr set set contrast", "false"), ("ovr set contrast", "false"), ("ovr cntr predef", ""),
                  ("ovr set label", "false"), ("ovr label string", ""), ("ovr label font name", "Arial"),
                  ("ovr label font pointsize", "12"), ("ovr label forground color", "255, 0, 0"),
                  ("ovr label background color", "0, 0, 0"), ("ovr label is transparent", "true"),
                  ("ovr label is horizontal", "true"), ("ovr label position", "0, 0")]
    return lines


def template_text(name, series):
    """A multi-page template of the series [(name, min, max)], one page of the
    built-in page template per series."""
    lines = [("template saver", ""), ("version of keys", "1"), ("template name", name),
             ("factory template", "false"), ("modality", "Nuclear"), ("apply many", "false"),
             ("initial page", "0")]
    for s, lo, hi in series:
        lines += [("begin series", ""), ("user studyname", s), ("automatch", ""), ("automatch NOT", ""),
                  ("min series", str(lo)), ("max series", str(hi))]
    for s, _, _ in series:
        lines += [("begin page", ""), ("user page name", "Page " + s), ("single page name", "Internal Default"),
                  ("page studyname", "Any"), ("multi page studyname", s), ("study order", "0")]
        lines += override_lines()
    lines.append(("end of template saver", ""))
    return settings_lines(lines)


def run(*args, expect=0):
    done = subprocess.run([PROBE, *args], capture_output=True, text=True, timeout=60)
    if done.returncode != expect:
        raise AssertionError("exit %d (wanted %d): %s" % (done.returncode, expect, done.stderr))
    return done


def model(series, rows):
    """The plan's grouping and report, written from the rules alone: rows
    with an empty study id or one naming no series are singles; otherwise the
    first multi-study whose series has room and whose patient matches."""
    names = {s for s, _, _ in series}
    limits = {s: (lo, hi) for s, lo, hi in series}
    multis = [{"patient": "", "items": {s: [] for s in names}}]
    singles = []
    for i, row in enumerate(rows):
        sid, patient = row["study_id"], row["values"][0]
        if sid == "" or sid not in names:
            singles.append(i)
            continue
        for m in multis:
            full = limits[sid][1] > 0 and len(m["items"][sid]) >= limits[sid][1]
            if not full and m["patient"] in ("", patient):
                break
        else:
            m = {"patient": "", "items": {s: [] for s in names}}
            multis.append(m)
        if m["patient"] == "":
            m["patient"] = patient
        m["items"][sid].append(i)
    report, valid = "", True
    for k, m in enumerate(multis):
        errors = []
        for s in sorted(names, key=lambda t: t.encode()):
            n, (lo, hi) = len(m["items"][s]), limits[s]
            if hi > 0 and n > hi:
                errors.append("Study '%s' contains %d entries and the max is %d." % (s, n, hi))
            if lo > 0 and n < lo:
                errors.append("Study '%s' contains %d entries and the min is %d" % (s, n, lo))
        if errors:
            valid = False
            report += "In Multistudy # %d 'Cardiac':\nERRORS:\n%s\n" % (k + 1, "\n".join(errors))
    return multis, singles, valid, report


class PlanCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text, mode="w"):
        path = os.path.join(self.dir, name)
        with open(path, mode, newline="") as f:
            f.write(text)
        return path

    def plan(self, series, rows, *extra, fields=("Patient Name", "Patient ID")):
        return self.plans(series, [rows], *extra, fields=fields)[0]

    def plans(self, series, many_rows, *extra, fields=("Patient Name", "Patient ID")):
        """One plan for each list of rows, from one run of planprobe."""
        templ = self.write("t.mtemplate", template_text("Cardiac", series))
        args = ["--template", templ]
        for i, rows in enumerate(many_rows):
            args += ["--rows", self.write("rows%d.json" % i, json.dumps({"fields": list(fields), "rows": rows}))]
        lines = run(*args, *extra).stdout.splitlines()
        self.assertEqual(len(lines), len(many_rows))
        return [json.loads(line) for line in lines]


class Grouping(PlanCase):
    SERIES = [("Rest", 1, 2), ("Stress", 0, 3), ("rest", 2, -1), ("Gated", 0, 0)]

    def test_random_rows_group_first_fit_with_the_exact_report(self):
        rng = random.Random(38)
        many_rows = [[{"values": [rng.choice(["DOE^JANE", "DOE^JOHN", "ROE^RAY"]), "P%d" % rng.randrange(3)],
                       "study_id": rng.choice(["Rest", "Stress", "rest", "Gated", "", "Unknown"]),
                       "studies": []} for _ in range(rng.randrange(0, 14))] for _ in range(40)]
        # The forty plans from one start of planprobe (a start costs more than a plan).
        for rows, got in zip(many_rows, self.plans(self.SERIES, many_rows)):
            multis, singles, valid, report = model(self.SERIES, rows)
            self.assertFalse(got["finalized"])
            self.assertEqual(len(got["multistudies"]), len(multis))
            for g, m in zip(got["multistudies"], multis):
                self.assertEqual((g["name"], g["template"], g["patient"]), ("Cardiac", "Cardiac", m["patient"]))
                self.assertEqual([s["name"] for s in g["series"]], ["Gated", "Rest", "Stress", "rest"])
                self.assertEqual({s["name"]: s["items"] for s in g["series"]}, m["items"])
            self.assertEqual(got["singles"]["name"], "Default")
            self.assertEqual(got["singles"]["template"], "")
            self.assertEqual([(s["name"], s["min"], s["max"], s["items"]) for s in got["singles"]["series"]],
                             [("", -1, -1, singles)])
            self.assertEqual((got["valid"], got["report"]), (valid, report))

    def test_five_rows_of_one_patient_for_a_series_of_two(self):
        rows = [{"values": ["A^B"], "study_id": "Rest", "studies": []}] * 5
        got = self.plan([("Rest", 0, 2)], rows, fields=("Patient Name",))
        self.assertEqual([m["series"][0]["items"] for m in got["multistudies"]], [[0, 1], [2, 3], [4]])
        self.assertEqual((got["valid"], got["report"]), (True, ""))

    def test_limit_messages_and_multistudy_numbers(self):
        rows = [{"values": [p], "study_id": s, "studies": []} for p, s in
                [("A", "Rest"), ("A", "Stress"), ("B", "Rest"), ("B", "Rest"), ("B", "Rest")]]
        got = self.plan([("Stress", 1, 0), ("Rest", 2, 3)], rows, fields=("Patient Name",))
        # Every multi-study is reported, also after an invalid one.
        self.assertFalse(got["valid"])
        self.assertEqual(got["report"],
                         "In Multistudy # 1 'Cardiac':\nERRORS:\nStudy 'Rest' contains 1 entries and the min is 2\n"
                         "In Multistudy # 2 'Cardiac':\nERRORS:\nStudy 'Stress' contains 0 entries and the min is 1\n")
        got = self.plan([("Rest", 0, 2)], [{"values": ["A"], "study_id": "Rest", "studies": []}] * 3)
        self.assertTrue(got["valid"])
        self.assertEqual(len(got["multistudies"]), 2)

    def test_rows_of_only_empty_study_ids_leave_the_first_multistudy_empty(self):
        rows = [{"values": ["A"], "study_id": "", "studies": []}] * 2
        got = self.plan([("Rest", 1, 1), ("Stress", -1, -1)], rows, fields=("Patient Name",))
        self.assertEqual(got["singles"]["series"][0]["items"], [0, 1])
        self.assertEqual(got["multistudies"][0]["patient"], "")
        self.assertEqual(got["report"],
                         "In Multistudy # 1 'Cardiac':\nERRORS:\nStudy 'Rest' contains 0 entries and the min is 1\n")

    def test_bad_input_exits_2(self):
        templ = self.write("t.mtemplate", template_text("Cardiac", [("Rest", 0, 0)]))
        rows = self.write("rows.json", "{\"fields\": [\"P\"], \"rows\": [")
        run("--template", templ, "--rows", rows, expect=2)
        run("--template", self.write("bad.mtemplate", "nonsense\r\n"), "--rows", rows, expect=2)
        run("--template", templ, "--rows", os.path.join(self.dir, "missing.json"), expect=2)
        empty = self.write("nofields.json", json.dumps({"fields": [], "rows": [{"values": [], "study_id": "Rest"}]}))
        run("--template", templ, "--rows", empty, expect=2)
        run("--rows", rows, expect=2)
        run("--scan", expect=2)

    def test_a_folder_that_cannot_be_listed_fails_with_its_cause(self):
        # Not an empty folder: the scan says which folder it could not look at.
        missing = os.path.join(self.dir, "missing")
        done = run("--scan", missing, expect=4)
        self.assertIn(missing + " cannot be listed: No such file or directory", done.stderr)
        self.assertEqual(done.stdout, "")


class Finalized(PlanCase):
    def test_finalized_rows_come_from_the_studies(self):
        studies = os.path.join(self.dir, "studies")
        os.mkdir(studies)
        made = [("DOE^JANE", "J1", "Rest", 4, 0), ("DOE^JOHN", "J2", "Rest", 6, 0),
                ("DOE^JANE", "J1", "Stress gated", 16, 8), ("ROE^RAY", "R3", "Other", 2, 0)]
        for n, (patient, pid, desc, frames, slots) in enumerate(made):
            dicom_study(os.path.join(studies, "s%d.dcm" % n), patient, pid, desc, frames=frames, slots=slots, seed=n)
        scanned = [json.loads(line) for line in run("--scan", studies).stdout.splitlines()]
        self.assertEqual(len(scanned), 4)
        for patient, pid, desc, frames, slots in made:
            # The library shows the name's component marks as spaces, adds the
            # modality to the description and counts images per time slot.
            hits = [s for s in scanned if s["patient"] == patient.replace("^", " ") and s["description"] == desc + ":NM"]
            self.assertEqual(len(hits), 1, (patient, desc, scanned))
            s = hits[0]
            self.assertEqual(s["id"], pid)
            self.assertEqual(s["images"], "%d/%d" % (frames // slots, slots) if slots > 1 else str(frames))
            self.assertEqual((s["date"], s["type"]), ("20260314", "Dicom vers 3"))
            self.assertTrue(os.path.isfile(s["saver"]), s["saver"])
        saver = {(s["patient"].replace(" ", "^"), s["description"][:-3]): s["saver"] for s in scanned}
        # The row for John's study carries Jane's name: one multi-study takes
        # both, and the finalized series shows the two names.
        rows = [{"values": ["DOE JANE"], "study_id": "Rest", "studies": [saver[("DOE^JANE", "Rest")]]},
                {"values": ["DOE JANE"], "study_id": "Rest", "studies": [saver[("DOE^JOHN", "Rest")]]},
                {"values": ["DOE JANE"], "study_id": "Stress",
                 "studies": [saver[("DOE^JANE", "Stress gated")], os.path.join(self.dir, "gone.qvm")]},
                {"values": ["ROE RAY"], "study_id": "", "studies": [saver[("ROE^RAY", "Other")]]}]
        got = self.plan([("Stress", 1, 1), ("Rest", 1, 2)], rows, "--finalize", fields=("Patient Name",))
        self.assertTrue(got["finalized"])
        self.assertEqual(len(got["multistudies"]), 1)
        rest, stress = got["multistudies"][0]["series"]
        self.assertEqual((rest["name"], rest["items"]), ("Rest", []))
        self.assertEqual([r[1] for r in rest["rows"]], ["DOE JANE", "DOE JOHN"])
        self.assertEqual([r[0] for r in rest["rows"]], [saver[("DOE^JANE", "Rest")], saver[("DOE^JOHN", "Rest")]])
        self.assertEqual([r[4] for r in rest["rows"]], ["4", "6"])
        # The missing saver adds no row and no message.
        self.assertEqual([(r[1], r[2], r[3], r[4]) for r in stress["rows"]],
                         [("DOE JANE", "Stress gated:NM", "J1", "2/8")])
        self.assertEqual([r[1] for r in got["singles"]["series"][0]["rows"]], ["ROE RAY"])
        self.assertTrue(got["valid"])
        self.assertEqual(got["report"],
                         "In Multistudy # 1 'Cardiac':\nWARNINGS:\nMulti-Study Patient Name is 'DOE JANE', and "
                         "studies under 'Rest' use the names 'DOE JANE''DOE JOHN'.\n")


if __name__ == "__main__":
    unittest.main()
