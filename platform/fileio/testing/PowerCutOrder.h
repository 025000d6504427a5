// Reads a record of file steps (StepRecording.h) under the rule a power cut
// imposes: a file's bytes last only when a sync of the file came after its
// last write, a name given or removed lasts only when a sync of its folder
// came after it, and anything else may or may not last, in any combination.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "FileSteps.h"
#include "StepRecording.h"
#include "WriterNames.h"

namespace fileio::testing {

inline std::string FolderOfStep(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

inline bool IsWorkPath(const std::string &path) { return IsWritersWorkFile(FileNameOf(path)); }

// What the record shows, step by step.
struct PowerCutReading {
    // Each moment a power cut could lose or cut a file, one line each: a
    // name given (renamed or linked to, other than a work file name) before
    // the file's bytes were synced, and a removal (other than of a work
    // file) while some folder held names not yet synced.
    std::vector<std::string> hazards;
    // The names given that no sync of their folder followed.
    std::set<std::string> unsyncedNames;
    int namesGiven = 0;
    int removals = 0;
};

inline PowerCutReading ReadPowerCutOrder(const std::vector<RecordedStep> &steps)
{
    PowerCutReading reading;
    std::set<std::string> synced;                          // files whose last write a sync followed
    std::map<std::string, std::set<std::string>> pending;  // folder -> names given since its last sync
    for (const RecordedStep &step : steps) {
        if (step.kind == "write") {
            synced.erase(step.path);
        } else if (step.kind == "sync") {
            synced.insert(step.path);
        } else if (step.kind == "rename" || step.kind == "link") {
            const bool bytesSynced = synced.count(step.path) > 0;
            if (step.kind == "rename")
                synced.erase(step.path);
            if (bytesSynced)
                synced.insert(step.to);
            if (IsWorkPath(step.to))
                continue;
            ++reading.namesGiven;
            if (!bytesSynced)
                reading.hazards.push_back(step.to + " took its name before its bytes were synced");
            pending[FolderOfStep(step.to)].insert(step.to);
        } else if (step.kind == "sync folder") {
            pending.erase(step.path);
        } else if (step.kind == "unlink" && !IsWorkPath(step.path)) {
            ++reading.removals;
            for (const auto &[folder, names] : pending)
                reading.hazards.push_back(step.path + " was removed before " + folder + " was synced after "
                                          + *names.begin());
        }
    }
    for (const auto &[folder, names] : pending)
        reading.unsyncedNames.insert(names.begin(), names.end());
    return reading;
}

}  // namespace fileio::testing
