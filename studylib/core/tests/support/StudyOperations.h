// A study opened from its saver file and copied, copied under unique names
// or moved the way a host asks for it: the operation's verdict, with the
// library's exceptions taken for a failure.
#pragma once

#include <memory>
#include <string>

#include "BrondiException.h"
#include "PtStdy.h"
#include "StudySaver.h"

enum class StudyOperation { Copy, CopyUnique, Move };

// The study a host opens from its saver file, or null.
inline std::unique_ptr<CPtStdy> StudyOf(const std::string &saverPath)
{
    auto *saver = new CStudySaver;
    CPtStdy *study = saver->MakeStudy(saverPath.c_str(), nullptr);
    if (!study)
        delete saver;
    return std::unique_ptr<CPtStdy>(study);
}

// True when the operation reports success.
inline bool RunStudyOperation(StudyOperation kind, const std::string &saverPath, const std::string &destination)
{
    std::unique_ptr<CPtStdy> study = StudyOf(saverPath);
    if (!study)
        return false;
    const std::string into = destination + "/";
    try {
        switch (kind) {
        case StudyOperation::Copy: return study->CopyStudy(into.c_str()) == 0;
        case StudyOperation::CopyUnique: return !study->CopyStudyUnique(into.c_str()).IsEmpty();
        case StudyOperation::Move: return study->MoveStudy(into.c_str()) == 0;
        }
    } catch (CBrondiException *e) {
        e->Delete();
    } catch (CException *e) {
        e->Delete();
    }
    return false;
}
