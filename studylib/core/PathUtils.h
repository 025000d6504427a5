// Path and file-name routines.  Paths accept '\' and '/' as separators; the
// routines that build paths for this system write '/'.
#pragma once

#include <functional>
#include <string>

#include "afx.h"

// Folder (up to and including the last '/', '\' or ':'; empty when that is
// missing or the first character), then SplitFileName of the rest.  Null
// outputs are skipped.
void SplitPath(const std::string &path, std::string *folder, std::string *name, std::string *extension,
               std::string *suffix);
// Suffix after the last '#', extension after the last '.', each only when
// found after the first character; outputs that do not apply are left alone.
void SplitFileName(const std::string &fileName, std::string *name, std::string *extension, std::string *suffix);

// The file name of a path: name and extension (no "." when there is no
// extension).
std::string BareName(const std::string &path);

// Every separator becomes '/', runs become one, a trailing '/' is dropped
// (unless the path is one character).
void NormalizePath(std::string &path);
// NormalizePath, "/" for an empty path, and a trailing '/'.
void NormalizeDirPath(std::string &path);

// A path that begins with two backslashes is relative to base: the base up
// to and including its last separator, then the rest of the path.
CString ResolveRootRelative(const CString &path, const CString &base);

// Every '\' as '/'.
std::string ToSlashPath(const std::string &path);
bool EndsWithSeparator(const std::string &path);
// The path with '/' appended when it does not end with a separator.
std::string EnsureDirSuffix(const std::string &path);
// The path of name inside folder, given with or without its trailing
// separator; an empty folder leaves the name as it is.
std::string PathInFolder(const std::string &folder, const std::string &name);

// A name "<folder><prefix>_<token>_<n><.ext>" that does not exist yet, or the
// empty text when none of n = 0..999 is free.
std::string MakeUniqueFileName(std::string folder, std::string prefix, std::string extension);
// The same, passing over the names alsoTaken is true of (names promised to
// files not yet in place).
std::string MakeUniqueFileName(std::string folder, std::string prefix, std::string extension,
                               const std::function<bool(const std::string &)> &alsoTaken);
// The same with the token given (one named from what the file is for, that
// another computer can name too), not a random one of this process's.
std::string MakeUniqueFileName(std::string folder, std::string prefix, std::string extension,
                               const std::function<bool(const std::string &)> &alsoTaken, const std::string &token);

// Counts the visible sub-folders and files of a folder (names starting with
// '.' are hidden); true when it holds neither.  A folder that cannot be
// listed counts 0 and 0 and is no empty folder: false, and error, when
// given, receives the errno (else 0).  A folder that does not exist is empty.
bool CountDirEntries(const std::string &folder, int *folderCount, int *fileCount, int *error = nullptr);
