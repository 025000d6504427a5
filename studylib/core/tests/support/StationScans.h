// What a station's scan of a shared study folder shows, as text the
// two-station tests compare: the listed lines, one a line ("none" for an
// empty folder), then "savers" and the savers then in the folder.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ShareListing.h"
#include "StudyOperationWalk.h"
#include "TextFiles.h"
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

// The station QTX_TEST_FIRST_SCANNER names ("A" or "B") as the first to
// scan a study put on the share (and to start what two stations do at
// once): 'A', 'B', or 0 when none is named (the sequences then put a study
// there by the library's copy, with its saver).
inline char FirstScanner()
{
    const char *named = std::getenv("QTX_TEST_FIRST_SCANNER");
    return named && (std::string(named) == "A" || std::string(named) == "B") ? named[0] : 0;
}

// Puts the study's images of folder from (not its saver) into folder into,
// as a desktop's file manager copies them onto the share: their bytes
// alone (a share's client may refuse the modes copy_file sets: kio-fuse
// answers ENOTTY).  "" when all were written, else the first that was not.
inline std::string PutImages(const std::string &from, const std::string &into)
{
    for (const auto &entry : std::filesystem::directory_iterator(from)) {
        const std::string name = entry.path().filename().string();
        if (study_walk::IsSaverName(name))
            continue;
        std::ofstream out(into + "/" + name, std::ios::binary);
        out << ReadText(entry.path().string());
        out.close();
        if (!out)
            return name;
    }
    return "";
}

// PutImages, then a scan of into (the first, where nothing scanned them
// before): its ScanText, or why the images could not be put.
inline std::string PutImagesAndScan(const std::string &from, const std::string &into)
{
    const std::string failed = PutImages(from, into);
    return failed.empty() ? ScanText(into) : "the image " + failed + " could not be written into " + into;
}

// The names in folder, sorted, joined by spaces: what a failure shows.
inline std::string NamesIn(const std::string &folder)
{
    std::set<std::string> names;
    for (const std::string &path : share_listing::EntriesIn(folder))
        names.insert(share_listing::NameOf(path));
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

// The saver of a scan (ScanText) that lists the study whole (its lines as
// Listed gives them) with one saver: its name, else "".
inline std::string OneSaverOfWhole(const std::string &seen, const std::vector<std::string> &whole)
{
    const std::string prefix = WholeScan(whole, "");
    if (seen.rfind(prefix, 0) != 0 || seen.size() == prefix.size()
        || seen.find(' ', prefix.size()) != std::string::npos)
        return "";
    return seen.substr(prefix.size());
}

// What scan gives once a station's client has caught up with the other
// stations' changes: scanned again while it differs from expected, for up
// to a lagging client's lag (kio-fuse lists another computer's changes
// about 30 s late); once where the client does not lag.
inline std::string Settled(const std::function<std::string()> &scan, bool lags, const std::string &expected)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lags ? 45 : 0);
    std::string seen = scan();
    while (seen != expected && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        seen = scan();
    }
    return seen;
}

}  // namespace station_scans
