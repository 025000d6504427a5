#include "StudyProbe.h"

#include "FormatGuess.h"
#include "PtStdy.h"
#include "StudyFactory.h"

StudyProbeResult ProbeStudyFile(const std::string &path, const std::string &name, int size, bool acceptSMV)
{
    StudyProbeResult result;
    result.studyType = probe::kUnknown;
    int type = GuessFormatFromName(name);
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
            accepted = study && study->OpenStdyFile(path.c_str()) == 0
                       && study->SetPathAndGetHead(path.c_str(), size) == 0;
        } catch (CException *e) {
            e->Delete();
        } catch (...) {
        }
        if (!accepted) {
            delete study;
            continue;
        }
        result.study = study;
        result.studyType = type;
        return result;
    }
    return result;
}
