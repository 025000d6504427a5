// Shared pieces of the settings-record tests: the hand-made fixtures, files
// written as the record writers lay them out, and small file helpers.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <vector>

#include "support/TempFolder.h"
#include "support/TextFiles.h"

inline std::string FixturePath(const std::string &name) { return std::string(RECORD_FIXTURES) + "/" + name; }

inline std::string ReadBytes(const std::string &path) { return ReadText(path); }
// Settings files that only their owner may change, whatever the process's mask.
inline void WriteBytes(const std::string &path, const std::string &bytes)
{
    WriteText(path, bytes);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        ::chmod(path.c_str(), st.st_mode & 07755);
}

// A copy of a committed fixture that only its owner may change (a checkout
// may have given the fixture group write permission).
inline std::string PrivateCopy(const std::string &fixture, const std::string &folder)
{
    std::string path = folder + "/" + std::filesystem::path(fixture).filename().string();
    WriteBytes(path, ReadText(fixture));
    ::chmod(path.c_str(), 0600);
    return path;
}

// A settings file of these lines as the writers lay them out: the key
// right-aligned in 32 columns, " := ", the value, CR LF.
inline std::string SettingsLines(const std::vector<std::pair<std::string, std::string>> &lines)
{
    std::string text;
    char line[600];
    for (const auto &[key, value] : lines) {
        std::snprintf(line, sizeof line, "%32s := %s\r\n", key.c_str(), value.c_str());
        text += line;
    }
    return text;
}

inline std::string Replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

inline unsigned FileMode(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

inline std::vector<std::string> FolderNames(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A folder of the given mode below the root.
inline std::string MakeFolder(const std::string &root, const std::string &name, unsigned mode = 0755)
{
    std::string path = root + "/" + name;
    std::filesystem::create_directories(path);
    ::chmod(path.c_str(), mode);
    return path + "/";
}
