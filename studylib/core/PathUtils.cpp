/*
 * Splits, normalizes and joins paths as plain text, and asks the file system only when looking for
 * an unused file name or counting a folder's entries. SplitPath cuts off the folder and leaves the
 * rest to SplitFileName. Joining is plain concatenation, so the folder goes through
 * NormalizeDirPath or EnsureDirSuffix first to get its trailing separator. The shorter
 * MakeUniqueFileName forms pass through to the longest one, which returns a name and creates no
 * file.
 */
#include "PathUtils.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "FolderEntries.h"
#include "TextUtils.h"

namespace {
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
}  // namespace

void SplitFileName(const std::string &fileName, std::string *name, std::string *extension, std::string *suffix)
{
    std::string rest = fileName;
    size_t hash = rest.rfind('#');
    if (hash != std::string::npos && hash > 0) {
        if (suffix)
            *suffix = rest.substr(hash + 1);
        rest.erase(hash);
    }
    // The suffix is gone by now, so a '.' inside it is not taken for the extension's: "a.img#1.2"
    // gives "a", "img" and "1.2". A '.' in first place starts no extension, so ".cfg" stays a
    // whole name.
    size_t dot = rest.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        if (extension)
            *extension = rest.substr(dot + 1);
        rest.erase(dot);
    }
    if (name)
        *name = rest;
}

void SplitPath(const std::string &path, std::string *folder, std::string *name, std::string *extension,
               std::string *suffix)
{
    // With the only separator in first place the whole path is split as a file name: "/a.txt"
    // gives an empty folder, the name "/a" and the extension "txt".
    size_t sep = path.find_last_of("/\\:");
    if (sep == std::string::npos || sep == 0) {
        if (folder)
            folder->clear();
        SplitFileName(path, name, extension, suffix);
        return;
    }
    if (folder)
        *folder = path.substr(0, sep + 1);
    SplitFileName(path.substr(sep + 1), name, extension, suffix);
}

void NormalizePath(std::string &path)
{
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (IsSeparator(c)) {
            // Looks at the output, not the input, so a mixed run such as "\/" also shrinks to one
            // '/'.
            if (out.empty() || out.back() != '/')
                out += '/';
        } else {
            out += c;
        }
    }
    // The length test keeps the root "/" from becoming empty.
    if (out.size() > 1 && out.back() == '/')
        out.pop_back();
    path.swap(out);
}

void NormalizeDirPath(std::string &path)
{
    NormalizePath(path);
    // NormalizePath leaves a trailing '/' only on the root, which must not get a second one.
    if (path.empty() || path.back() != '/')
        path += '/';
}

CString ResolveRootRelative(const CString &path, const CString &base)
{
    if (path.GetLength() < 2 || path[0] != '\\' || path[1] != '\\')
        return path;
    // The last part of base is dropped: with base "C:\st\x.dat", the path "\\img\a" becomes
    // "C:\st\img\a".
    const std::string &b = base.str();
    size_t sep = b.find_last_of("\\/");
    std::string head = sep == std::string::npos ? b : b.substr(0, sep + 1);
    return CString(head + path.str().substr(2));
}

std::string ToSlashPath(const std::string &path)
{
    std::string out = path;
    for (char &c : out)
        if (c == '\\')
            c = '/';
    return out;
}

bool EndsWithSeparator(const std::string &path) { return !path.empty() && IsSeparator(path.back()); }

std::string BareName(const std::string &path)
{
    // SplitFileName does not touch extension when there is none, so it has to start out empty. A
    // '#' suffix is left out of the result.
    std::string name, extension;
    SplitPath(path, nullptr, &name, &extension, nullptr);
    return extension.empty() ? name : name + "." + extension;
}

std::string EnsureDirSuffix(const std::string &path) { return EndsWithSeparator(path) ? path : path + "/"; }

std::string PathInFolder(const std::string &folder, const std::string &name)
{
    // EnsureDirSuffix would turn an empty folder into "/" and so move the name to the root.
    return folder.empty() ? name : EnsureDirSuffix(folder) + name;
}

std::string MakeUniqueFileName(std::string folder, std::string prefix, std::string extension)
{
    // The null becomes an empty std::function, which the search tests before calling.
    return MakeUniqueFileName(std::move(folder), std::move(prefix), std::move(extension), nullptr);
}

std::string MakeUniqueFileName(std::string folder, std::string prefix, std::string extension,
                               const std::function<bool(const std::string &)> &alsoTaken)
{
    return MakeUniqueFileName(std::move(folder), std::move(prefix), std::move(extension), alsoTaken, "");
}

std::string MakeUniqueFileName(std::string folder, std::string prefix, std::string extension,
                               const std::function<bool(const std::string &)> &alsoTaken, const std::string &given)
{
    NormalizeDirPath(folder);
    if (prefix.empty())
        prefix = "QTX";
    // "txt" and ".txt" mean the same; "." asks for no extension, as the empty text does.
    if (extension == ".")
        extension.clear();
    else if (!extension.empty() && extension[0] != '.')
        extension = "." + extension;
    std::uint32_t ticks = static_cast<std::uint32_t>(std::clock()) & 63u;
    std::uint32_t now = static_cast<std::uint32_t>(std::time(nullptr));
    // Rotation brings the slowest-changing bits of the seconds to the bottom, where the six tick
    // bits are mixed in, so names made within one second can differ.
    std::uint32_t rotated = (now << 6) | (now >> 26);
    // Two computers naming files in one shared folder in the same second
    // would otherwise pick the same names (and a set of savers finding one
    // taken fails whole): each process adds a random part of its own (its
    // id too, which a forked process does not share).
    static const std::uint32_t salt = std::random_device{}();
    const std::uint32_t own = salt ^ (static_cast<std::uint32_t>(::getpid()) * 2654435761u);
    const std::string token = given.empty() ? FormatBase36(static_cast<std::int32_t>((ticks ^ rotated) ^ own)) : given;
    for (int n = 0; n < 1000; ++n) {
        std::string candidate = folder + prefix + "_" + token + "_" + std::to_string(n) + extension;
        struct stat st;
        // lstat counts a link as taken even if its target is gone. Only ENOENT means free; after
        // another error, such as a denied search, the name may exist. A missing folder gives
        // ENOENT too, so its first candidate passes unless alsoTaken refuses it.
        if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT && !(alsoTaken && alsoTaken(candidate)))
            return candidate;
    }
    return std::string();
}

bool CountDirEntries(const std::string &folder, int *folderCount, int *fileCount, int *error)
{
    int folders = 0, files = 0, failure = 0;
    std::string dir = ToSlashPath(folder);
    if (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (const fileio::FolderListing d = fileio::OpenFolderListing(dir.empty() ? "." : dir.c_str())) {
        failure = fileio::ReadFolderEntries(d.get(), [&](const char *name) {
            if (name[0] != '.') {
                struct stat st;
                // stat follows links, so a link to a folder counts as a folder. An entry it cannot
                // examine counts as a file, which keeps the folder from passing as empty.
                bool isDir = ::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                ++(isDir ? folders : files);
            }
            return true;
        });
    } else if (errno != ENOENT) {
        failure = errno;  // a missing folder holds nothing; one not read may hold anything
    }
    // Counts gathered before a failure are incomplete and are dropped. The result below therefore
    // tests failure as well, or the zeros would look like an empty folder.
    if (failure)
        folders = files = 0;
    if (folderCount)
        *folderCount = folders;
    if (fileCount)
        *fileCount = files;
    if (error)
        *error = failure;
    return failure == 0 && folders == 0 && files == 0;
}
