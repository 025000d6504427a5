// A study made from its saver file.
#pragma once

#include <memory>

#include "PtStdy.h"
#include "afx.h"

// The study of the saver file, owning its saver (deleting the study frees
// both); null when the saver or a file it lists cannot be read.
std::unique_ptr<CPtStdy> MakeStudyOfSaver(const CString &saverPath, const CString &folder);
