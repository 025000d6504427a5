/*
 * Maps study-type numbers to class names in one table for the whole process and makes new studies
 * from it. Lookups and changes hold the same mutex. MakeStudyOfType takes the name out through
 * StudyClassName first and creates the object after that lock is released, so a study's
 * constructor may itself use the table without a deadlock.
 */
#include "StudyFactory.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "BrondiException.h"
#include "MultiStdy.h"
#include "PtStdy.h"
#include "StudySaver.h"

namespace {
std::mutex g_lock;

std::map<int, const char *> &Classes()
{
    // Never destroyed: work still running while the process exits uses it.
    static std::map<int, const char *> &classes = *new std::map<int, const char *>{
        {STUDY_TYPE_ADAC, "CADACStdy"},        {STUDY_TYPE_AVI, "CPtStdyAVI"},   {STUDY_TYPE_DICOM, "CDicomStdy"},
        {STUDY_TYPE_GE, "CGEStdy"},            {STUDY_TYPE_ICON, "CICONStdy"},   {STUDY_TYPE_IFILE, "CIfileStdy"},
        {STUDY_TYPE_JPEG, "CJPEGStdy"},        {STUDY_TYPE_MULTI, "CMultiStdy"}, {STUDY_TYPE_PICKER, "CPickerStdy"},
        {STUDY_TYPE_PICT, "CPictStdy"},        {STUDY_TYPE_SMV, "CSMVStdy"},     {STUDY_TYPE_STF, "CBrondiTransferStudy"},
        {STUDY_TYPE_TIFF, "CTiffStdy"},        {STUDY_TYPE_TOSHIBA, "CToshibaStdy"},
    };
    return classes;
}
}  // namespace

const char *StudyClassName(int studyType)
{
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = Classes().find(studyType);
    return it == Classes().end() ? nullptr : it->second;
}

// A null className removes the entry. The result is null when the number had no entry, so handing
// the returned value back to this function restores the earlier state in both cases.
const char *SetStudyClassName(int studyType, const char *className)
{
    std::lock_guard<std::mutex> hold(g_lock);
    const char *previous = nullptr;
    auto it = Classes().find(studyType);
    if (it != Classes().end())
        previous = it->second;
    if (className)
        Classes()[studyType] = className;
    else
        Classes().erase(studyType);
    return previous;
}

CPtStdy *MakeStudyOfType(int studyType)
{
    const char *name = StudyClassName(studyType);
    if (!name)
        return nullptr;
    // The combined study is part of this library and named directly, so it is
    // always linked in.
    CObject *made = std::strcmp(name, "CMultiStdy") == 0 ? RUNTIME_CLASS(CMultiStdy)->CreateObject()
                                                         : CRuntimeClass::CreateObject(name);
    // The cast gives null both when no object was made and when the named class is not a study;
    // deleting made covers both, since deleting null does nothing.
    CPtStdy *study = dynamic_cast<CPtStdy *>(made);
    if (!study) {
        delete made;
        std::string message = std::string("The study class ") + name + " is not part of this program.";
        ThrowBrondiExceptionStr("MakeStudyOfType", __LINE__, message, "Unimplemented feature");
    }
    return study;
}
