// Unpacking of study zip archives ("qvz") with the outside unzip program.
#pragma once

#include <string>
#include <vector>

#include "afx.h"

inline constexpr char kStudyArchiveExtension[] = "qvz";

// True when the path's extension is "qvz" (any letter case).
bool IsStudyArchive(const std::string &path);

// Unpacks every member of the archive, without its stored folders, into the
// working folder (the archive's own folder when empty).  The unzip program is
// run with an argument vector and its own working folder; the process's
// current folder is never changed.  Members are first unpacked into a private
// scratch folder (a work name of this writer, ScratchFolders.h) and then
// moved in without replacing anything: a member whose name is taken by a
// different file stays out (one with the same contents counts as present),
// and so do members that are not plain files.
//
// Returns 0 when every member is now in the working folder, so the archive
// may go; 1 otherwise (not a "qvz" path, unzip failed, a clash), with the
// reasons appended to notes (when given).  A failed unpacking leaves no member
// behind.  Throws "Unzip not found" when the program cannot be found.
int UnpackStudyArchive(const std::string &archivePath, const std::string &workingFolder, CStringArray *notes);

// Several archives unpacked as one set, so that their members are synced to
// disk side by side and each study folder once, however many archives there
// are.  Add unpacks each as UnpackStudyArchive does into its own private
// folder; Finish then moves every member in and names the archives (as
// given to Add) that are now whole in their folders, on disk: those, and
// only those, may go.  Notes as UnpackStudyArchive gives them.
class StudyArchiveUnpacking {
public:
    StudyArchiveUnpacking() = default;
    ~StudyArchiveUnpacking();
    StudyArchiveUnpacking(const StudyArchiveUnpacking &) = delete;
    StudyArchiveUnpacking &operator=(const StudyArchiveUnpacking &) = delete;

    // False when the archive could not be unpacked at all (not a "qvz"
    // path, unzip failed).  Throws "Unzip not found" as UnpackStudyArchive does.
    bool Add(const std::string &archivePath, const std::string &workingFolder, CStringArray *notes);
    std::vector<std::string> Finish(CStringArray *notes);

private:
    struct Archive {
        std::string path, folder, scratch;
        bool whole;
        std::vector<std::string> members;
    };
    std::vector<Archive> m_archives;
};
