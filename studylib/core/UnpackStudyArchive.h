// Unpacking of study zip archives ("qvz") with the outside unzip program.
#pragma once

#include <string>

#include "afx.h"

inline constexpr char kStudyArchiveExtension[] = "qvz";

// True when the path's extension is "qvz" (any letter case).
bool IsStudyArchive(const std::string &path);

// Unpacks every member of the archive, without its stored folders, into the
// working folder (the archive's own folder when empty).  The unzip program is
// run with an argument vector and its own working folder; the process's
// current folder is never changed.  Members are first unpacked into a private
// hidden folder and then moved in without replacing anything: a member whose
// name is taken by a different file stays out (one with the same contents
// counts as present), and so do members that are not plain files.
//
// Returns 0 when every member is now in the working folder, so the archive
// may go; 1 otherwise (not a "qvz" path, unzip failed, a clash), with the
// reasons appended to notes (when given).  A failed unpacking leaves no member
// behind.  Throws "Unzip not found" when the program cannot be found.
int UnpackStudyArchive(const std::string &archivePath, const std::string &workingFolder, CStringArray *notes);
