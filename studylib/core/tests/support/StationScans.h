// What a station's scan of a shared study folder shows, as text the
// two-station tests compare: the listed lines, one a line ("none" for an
// empty folder), then "savers" and the savers then in the folder.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "ShareListing.h"
#include "StudyOperationWalk.h"
#include "WriterNames.h"

namespace station_scans {

// A scan of folder: its lines, and the savers then in it; notes, when
// given, takes the scan's notes.
inline std::string ScanText(const std::string &folder, std::vector<std::string> *notes = nullptr)
{
    std::string text = study_walk::ListedLines(folder, notes);
    std::set<std::string> savers;
    for (const std::string &path : share_listing::EntriesIn(folder)) {
        const std::string name = share_listing::NameOf(path);
        if (study_walk::IsSaverName(name) && !fileio::IsWritersWorkFile(name))
            savers.insert(name);
    }
    text += "savers";
    for (const std::string &name : savers)
        text += " " + name;
    return text;
}

// What ScanText shows of a folder holding the study whole (its lines as
// Listed gives them) with the one saver saverName.
inline std::string WholeScan(const std::vector<std::string> &whole, const std::string &saverName)
{
    std::string text;
    for (const std::string &line : whole)
        text += line + "\n";
    return text + "savers " + saverName;
}

}  // namespace station_scans
