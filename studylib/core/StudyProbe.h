// The probe chain: the format classes are tried on a file, one after another
// from the one its name suggests, until one accepts it.  The study directory's
// classifier and the study tools open files through this one routine.
#pragma once

#include <string>

class CPtStdy;

struct StudyProbeResult {
    CPtStdy *study = nullptr;  // the accepting format's study (the caller owns it), or null
    int studyType = 0;         // its study-type number; the unknown type when none accepted
};

// Tries at most the chain's length of formats on the file (path, its name with
// extension and optional "#suffix", its size in bytes or 0).  A format refuses
// by a non-zero probe or header result or by any exception; formats not
// linked into the program refuse every file.
StudyProbeResult ProbeStudyFile(const std::string &path, const std::string &name, int size, bool acceptSMV);
