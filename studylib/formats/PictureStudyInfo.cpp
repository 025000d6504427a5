/*
 * Fills the summary fields that picture formats share: the file's name and folder stand in for
 * patient name and description, and size, compression and format text come from a PictureSummary
 * whose ratio RatioOf can supply.
 */
#include "PictureStudyInfo.h"

#include <cstdio>

#include "FDS.h"
#include "NumberText.h"
#include "PathUtils.h"

std::string FileDateText(const char *path)
{
    CFDS record;
    if (!record.InitFromPath(path))
        return "";
    return record.GetDate();
}

void NameFromFile(StudyInfo &info, const char *path)
{
    std::string folder, name, extension;
    SplitPath(path ? path : "", &folder, &name, &extension, nullptr);
    // A name without an extension gets no trailing dot: "scan" stays "scan", while "scan" with
    // "gif" becomes "scan.gif".
    const std::string file = extension.empty() ? name : name + "." + extension;
    SetInfoText(info.patientName, file.c_str());
    SetInfoText(info.description, folder.c_str());
}

void FillPictureSummary(StudyInfo &info, const PictureSummary &summary)
{
    info.numTimeSlots = 1;
    info.numImages = summary.images;
    info.width = summary.width;
    info.height = summary.height;
    info.bitsPerPixel = summary.bits;
    info.compressed = 1;
    info.lossy = summary.lossy ? 1 : 0;
    info.compressionRatio = static_cast<float>(summary.ratio);
    std::snprintf(info.formatText, sizeof info.formatText, "%s, %s : 1", summary.label,
                  FormatFixed(info.compressionRatio, 1, 4).c_str());
}

double RatioOf(long long raw, long long stored)
{
    // The test keeps a zero size out of the division; 1000000 raw bytes over 250000 stored give 4.
    return stored > 0 ? static_cast<double>(raw) / static_cast<double>(stored) : 0;
}
