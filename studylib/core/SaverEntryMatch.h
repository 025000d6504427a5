// How a directory scan matches its files against the file entries of a
// study saver, either as full paths or as bare names.
#pragma once

#include <string>

// Full paths: the entry names the file when it equals the path without letter
// case, or when both, stripped of a leading drive ("C:") and then of one
// leading '\' or '/', are equal without letter case with '\' read as '/'.
// Bare names: the entry equals the file's name without letter case; when not,
// an entry ending with '.' loses that dot for good (in entry) and is compared
// once more.
bool MatchSaverEntry(const std::string &filePath, const std::string &fileName, std::string &entry, bool fullPaths);

// A text that two names share exactly when they match as above (without the
// trailing-dot rule), for looking files up by saver entry.
std::string SaverEntryKey(const std::string &text, bool fullPaths);
