#include "PictureStudyInfo.h"

#include "FDS.h"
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
    const std::string file = extension.empty() ? name : name + "." + extension;
    SetInfoText(info.patientName, file.c_str());
    SetInfoText(info.description, folder.c_str());
}
