#include "JournalText.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "ClaimedNames.h"
#include "PublishWritten.h"
#include "WriterNames.h"

namespace fileio {

namespace {

// The first field of a journal of this kind; the previous kind began with
// an absolute path.
constexpr const char kFormat[] = "qtx journal 2";

std::string RealFolder(const std::string &folder)
{
    char real[PATH_MAX];
    return ::realpath(folder.c_str(), real) ? std::string(real) : std::string();
}

// The path of the folder holding both a and b (real paths), or "".
std::string CommonFolder(const std::filesystem::path &a, const std::filesystem::path &b)
{
    std::filesystem::path common;
    auto i = a.begin(), j = b.begin();
    for (; i != a.end() && j != b.end() && *i == *j; ++i, ++j)
        common /= *i;
    return common.string();
}

// path as the journal in folder names it.
std::string NameFrom(const std::string &folder, const std::string &path)
{
    if (path.empty())
        return path;
    if (FolderPart(path) == folder)
        return FileNameOf(path);
    // Another folder: by a path relative to the journal's folder, where the
    // way there stays on one disk (a share mounted anywhere else holds the
    // same way); else as it is.
    const std::string from = RealFolder(folder), to = RealFolder(FolderPart(path));
    struct stat a, b, common;
    if (from.empty() || to.empty() || ::stat(from.c_str(), &a) != 0 || ::stat(to.c_str(), &b) != 0
        || a.st_dev != b.st_dev)
        return path;
    const std::string shared = CommonFolder(from, to);
    if (shared.empty() || ::stat(shared.c_str(), &common) != 0 || common.st_dev != a.st_dev)
        return path;
    const std::filesystem::path relative = std::filesystem::path(to).lexically_relative(from);
    if (relative.empty())
        return path;
    return (relative / FileNameOf(path)).lexically_normal().string();
}

// A name the journal at journalPath holds, as this reader reaches it.
std::string PathFrom(const std::string &folder, const std::string &name)
{
    if (name.empty() || name.front() == '/')
        return name;
    if (name.find('/') == std::string::npos)
        return folder + name;
    const std::string real = RealFolder(folder);
    if (real.empty())
        return folder + name;
    return (std::filesystem::path(real) / name).lexically_normal().string();
}

}  // namespace

std::string JournalText(const std::string &journalPath, const PathPairs &pairs, const std::set<std::string> &before)
{
    const std::string folder = FolderPart(journalPath);
    std::string text = kFormat;
    text.push_back('\0');
    auto add = [&](const std::string &first, const std::string &second) {
        text += first;
        text.push_back('\0');
        text += second;
        text.push_back('\0');
    };
    for (const auto &[first, second] : pairs)
        add(NameFrom(folder, first), NameFrom(folder, second));
    // A name that stood before the set: a pair with an empty first field.
    for (const std::string &path : before)
        add(std::string(), NameFrom(folder, path));
    return text;
}

JournalContents ReadJournalAt(const std::string &path)
{
    const std::vector<std::string> fields = ReadJournalFields(path);
    JournalContents read;
    read.relative = !fields.empty() && fields.front() == kFormat;
    const std::string folder = FolderPart(path);
    for (std::size_t i = read.relative ? 1 : 0; i + 1 < fields.size(); i += 2) {
        if (!read.relative) {
            read.pairs.emplace_back(fields[i], fields[i + 1]);
        } else if (fields[i].empty()) {
            if (!fields[i + 1].empty())
                read.before.insert(PathFrom(folder, fields[i + 1]));
        } else {
            read.pairs.emplace_back(PathFrom(folder, fields[i]), PathFrom(folder, fields[i + 1]));
        }
    }
    return read;
}

bool IsLeasedJournal(const std::string &path)
{
    const std::vector<std::string> fields = ReadJournalFields(path);
    return !fields.empty() && fields.front() == kFormat;
}

bool FolderReachable(const std::string &path)
{
    struct stat st;
    return ::stat(FolderPart(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace fileio
