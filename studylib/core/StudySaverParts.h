// What the study saver's files (StudySaver*.cpp) share: fixed text fields,
// the letter folding of key names and the folder of a path.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "PathUtils.h"

namespace saver_parts {

// Copies up to size bytes of text into a field without a terminator of its own; the rest is zeroed.
inline void CopyField(char *field, std::size_t size, const char *text)
{
    std::memset(field, 0, size);
    std::size_t n = text ? strnlen(text, size) : 0;
    std::memcpy(field, text, n);
}

inline char FoldUpper(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string FolderOf(const std::string &path)
{
    std::string folder;
    SplitPath(path, &folder, nullptr, nullptr, nullptr);
    return folder;
}

}  // namespace saver_parts
