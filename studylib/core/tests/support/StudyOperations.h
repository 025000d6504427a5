// A study opened from its saver file and copied, copied under unique names
// or moved the way a host asks for it: the operation's verdict, with the
// library's exceptions taken for a failure.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "BrondiException.h"
#include "PtStdy.h"
#include "StagedStudyFiles.h"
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

// Empty when the operation reports success, else why it did not.
inline std::string StudyOperationFailure(StudyOperation kind, const std::string &saverPath,
                                         const std::string &destination)
{
    std::unique_ptr<CPtStdy> study = StudyOf(saverPath);
    if (!study)
        return "the saver " + saverPath + " opened no study";
    const std::string into = destination + "/";
    try {
        switch (kind) {
        case StudyOperation::Copy:
            return study->CopyStudy(into.c_str()) == 0 ? "" : "no free folder";
        case StudyOperation::CopyUnique:
            return !study->CopyStudyUnique(into.c_str()).IsEmpty() ? "" : "no unique copy";
        case StudyOperation::Move:
            if (study->MoveStudy(into.c_str()) == 0)
                return "";
            // The move says which file stopped it and the system's reason.
            return LastMoveFailure().empty() ? "the move failed" : LastMoveFailure();
        }
    } catch (CException *e) {
        const std::string reason = CaughtReason(e);
        e->Delete();
        return reason.empty() ? "an exception without text" : reason;
    }
    return "unknown operation";
}

// True when the operation reports success; a failure's reason goes to
// stderr, where a test's forked station shows it.
inline bool RunStudyOperation(StudyOperation kind, const std::string &saverPath, const std::string &destination)
{
    const std::string failure = StudyOperationFailure(kind, saverPath, destination);
    if (!failure.empty())
        std::fprintf(stderr, "study operation into %s failed: %s\n", destination.c_str(), failure.c_str());
    return failure.empty();
}
