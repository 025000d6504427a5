#!/usr/bin/python3
"""Writes the main job's bundled multi-study template, Stress_Rest.mtemplate:
the stress study, the rest study and the gated rest series, one page each on
the built-in page template "Internal Default" (slot "Any")."""
import os

def lines(pairs):
    return "".join("%32s := %s\r\n" % (k, v) for k, v in pairs)

def override_series():
    return [("begin ortho override series", ""), ("ovr set set rowcol", "false"), ("ovr set rowcol", "false"),
            ("ovr row col arrangement", "3, 3"), ("ovr force row col", "false"), ("ovr set set clip", "false"),
            ("ovr set clip", "false"), ("ovr clip", "0, 10000, 0, 10000"), ("ovr set set contrast", "false"),
            ("ovr set contrast", "false"), ("ovr cntr predef", ""), ("ovr set label", "false"),
            ("ovr label string", ""), ("ovr label font name", "Arial"), ("ovr label font pointsize", "12"),
            ("ovr label forground color", "255, 0, 0"), ("ovr label background color", "0, 0, 0"),
            ("ovr label is transparent", "true"), ("ovr label is horizontal", "true"), ("ovr label position", "0, 0")]

def override():
    out = [("begin ortho override", ""), ("ovr set isortho", "false"), ("ovr isortho", "false"),
           ("ovr set orthoorient", "false"), ("ovr orthoorient", "cardiac"), ("ovr set patorient", "false"),
           ("ovr patient orientation", "headfirst")]
    for _ in range(3):
        out += override_series()
    return out

SERIES = [("Stress", "STRESS", ""), ("Rest", "REST", "GATED"), ("Gated rest", "GATED", "")]

pairs = [("template saver", ""), ("version of keys", "1"), ("template name", "Stress Rest"),
         ("factory template", "false"), ("modality", "Nuclear"), ("apply many", "false"), ("initial page", "0")]
for name, match, exclude in SERIES:
    pairs += [("begin series", ""), ("user studyname", name), ("automatch", match), ("automatch NOT", exclude),
              ("min series", "1"), ("max series", "1")]
for name, _, _ in SERIES:
    pairs += [("begin page", ""), ("user page name", name), ("single page name", "Internal Default"),
              ("page studyname", "Any"), ("multi page studyname", name), ("study order", "0")]
    pairs += override()
pairs.append(("end of template saver", ""))

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "Stress_Rest.mtemplate"), "w", newline="") as f:
    f.write(lines(pairs))
