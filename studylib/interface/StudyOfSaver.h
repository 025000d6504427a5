// A study made from its saver file.
#pragma once

#include <memory>

#include "PtStdy.h"
#include "afx.h"

// The study of the saver file, owning its saver (deleting the study frees
// both); null when the saver or a file it lists cannot be read, and then
// why, when asked: the file (whole path) and the system's reason.
std::unique_ptr<CPtStdy> MakeStudyOfSaver(const CString &saverPath, const CString &folder,
                                          std::string *why = nullptr);

// "Unable to MakeStudy [<the path's first 40 characters>]", and on a line
// of its own the file and the reason when known.
CString UnableToMakeStudy(const CString &saverPath, const std::string &why);
