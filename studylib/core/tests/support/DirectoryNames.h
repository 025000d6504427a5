// The patient names of a study directory's studies, in its order, each
// followed by ';': what a listing test compares.
#pragma once

#include <string>

#include "PtDirBase.h"
#include "StudyInfo.h"

inline std::string DirectoryNames(CPtDirBase &dir)
{
    std::string out;
    for (int i = 0; i < dir.GetNumStudies(); ++i) {
        StudyInfo info{};
        dir.GetStudyIndexInfoAt(i, info);
        out += std::string(info.patientName) + ";";
    }
    return out;
}
