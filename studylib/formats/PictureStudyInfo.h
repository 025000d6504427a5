// Summary fields the picture formats (JPEG, GIF, AVI, TIFF, PICT) share.
#pragma once

#include <string>

#include "StudyInfo.h"

// The file's modification date as "yyyymmdd" (empty when unknown).
std::string FileDateText(const char *path);
// Patient name = the file's name (31 characters), description = its folder (63).
void NameFromFile(StudyInfo &info, const char *path);

// The summary of a compressed picture study: one time slot, the images, the
// matrix, the compression ratio and "<label>, ratio : 1".
struct PictureSummary {
    int images = 1, width = 0, height = 0, bits = 0;
    bool lossy = false;
    double ratio = 0;
    const char *label = "";
};
void FillPictureSummary(StudyInfo &info, const PictureSummary &summary);
// raw / stored bytes, 0 when nothing is stored.
double RatioOf(long long raw, long long stored);
