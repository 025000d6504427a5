// A record of the file steps an operation takes, in order, with the paths
// they touch: tests read from it whether a file's bytes reached the disk
// before it took its name, and its folder before anything it replaces went.
#pragma once

#include <string>
#include <vector>

namespace fileio::testing {

struct RecordedStep {
    std::string kind;  // as FiredKind names it: "write", "sync", "rename", ...
    std::string path;  // the file or folder, its folder resolved ("" when unknown)
    std::string to;    // a rename's or link's new name, resolved the same way
};

// Starts a fresh record of every step this process takes (all threads).
void StartRecordingSteps();
// Ends the record and hands it over.
std::vector<RecordedStep> StopRecordingSteps();
bool RecordingSteps();
// Adds one step while recording (FileSteps calls it for every step).
void RecordStep(const char *kind, const char *path, const char *to);
// The path an open descriptor refers to, or "".
std::string DescriptorPath(int fd);

}  // namespace fileio::testing
