// Summary fields the picture formats (JPEG, GIF, AVI, TIFF, PICT) share.
#pragma once

#include <string>

#include "StudyInfo.h"

// The file's modification date as "yyyymmdd" (empty when unknown).
std::string FileDateText(const char *path);
// Patient name = the file's name (31 characters), description = its folder (63).
void NameFromFile(StudyInfo &info, const char *path);
