#include "StudyProbe.h"

#include "FDS.h"
#include "FormatGuess.h"
#include "PtStdy.h"
#include "StudyFactory.h"

bool ProbeStudyFile(CFDS *file, bool acceptSMV)
{
    file->m_Kind = probe::kUnknown;
    int type = GuessFormatFromName(file->m_Name);
    for (int tries = 0; tries < probe::kMaxProbes; ++tries, type = NextProbeType(type)) {
        if (type == probe::kSMV && !acceptSMV)
            continue;
        const char *className = StudyClassName(type);
        if (!className || !CRuntimeClass::FromName(className))
            continue;
        CPtStdy *study = nullptr;
        bool accepted = false;
        try {
            study = MakeStudyOfType(type);
            accepted = study && study->OpenStdyFile(file->m_Path.c_str()) == 0
                       && study->SetPathAndGetHead(file->m_Path.c_str(), file->m_Size) == 0;
        } catch (CException *e) {
            e->Delete();
        } catch (...) {
        }
        if (!accepted) {
            delete study;
            continue;
        }
        file->m_Kind = type;
        file->m_Owner = study;
        // The study keeps its own copy: the listed record stays the caller's.
        CFDS *copy = new CFDS(*file);
        copy->m_Owner = study;
        study->AddFile(copy);
        study->m_NumSourceFiles = 1;
        return true;
    }
    return false;
}
