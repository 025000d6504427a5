/*
 * Derives, for a study folder or one archive, the path of a substitute folder below the library's
 * temporary folder. A path or key text is hashed into a name, which is joined to that root;
 * nothing is created except by MakeStandInFolders. UnpackFolderFor starts from the pair that
 * NameStandInFolders or MakeStandInFolders fills in.
 */
#include "StandInFolders.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "ModulePath.h"
#include "PathUtils.h"
#include "UserConfig.h"

namespace {
// The library's temporary folder as the interface resolves it; empty when
// the settings cannot be read (a scan then goes on without stand-ins).
std::string LibraryTempFolder()
{
    try {
        CUserConfig config;
        config.LoadComplete();
        return ToSlashPath(TheModulePath().ResolveDir(config.m_strTempDir).str());
    } catch (CException *e) {
        e->Delete();
        return {};
    }
}

}  // namespace

std::string HashedName(const char *prefix, const std::string &text)
{
    std::uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    char name[48];
    // Sixteen digits and the closing null leave 31 characters for prefix; a longer one would cut
    // digits off the hash.
    std::snprintf(name, sizeof name, "%s%016llx", prefix, static_cast<unsigned long long>(hash));
    return name;
}

namespace {

std::string AbsoluteFolderText(const std::string &folder)
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(ToSlashPath(folder), error);
    std::string text = (error ? std::filesystem::path(ToSlashPath(folder)) : path).lexically_normal().string();
    // "/a/x/../b/" and "/a/b" must hash alike, so both end as "/a/b"; a lone "/" stays. Links are
    // not resolved.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}
}  // namespace

bool FolderRefusesWrites(const std::string &folder)
{
    const std::string path = ToSlashPath(folder);
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Asking the system, not the mode bits, also catches a read-only mount.
    return ::access(path.c_str(), W_OK) != 0;
}

std::string UnpackFolderFor(const StandInFolders &folders, const std::string &archivePath)
{
    struct stat st;
    if (folders.unpacked.empty() || ::stat(ToSlashPath(archivePath).c_str(), &st) != 0)
        return {};
    // For example "a.zip|1000|1700000000.5": a change in any part gives another folder.
    const std::string key = BareName(archivePath) + "|" + std::to_string(st.st_size) + "|" +
                            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    return folders.unpacked + HashedName("qvz-", key) + "/";
}

int NameStandInFolders(const std::string &studyFolder, StandInFolders *out)
{
    const std::string temp = LibraryTempFolder();
    if (temp.empty())
        return ENOENT;
    const std::string base = EnsureDirSuffix(temp) + "ReadOnlyFolders/" + HashedName("ro-", AbsoluteFolderText(studyFolder)) + "/";
    if (out)
        *out = StandInFolders{base + "Savers/", base + "Unpacked/"};
    return 0;
}

int MakeStandInFolders(const std::string &studyFolder, StandInFolders *out)
{
    StandInFolders made;
    if (const int err = NameStandInFolders(studyFolder, &made))
        return err;
    for (const std::string &folder : {made.savers, made.unpacked}) {
        std::error_code error;
        // A folder that already exists is no error, so repeated calls succeed; out stays untouched
        // unless both folders are there.
        std::filesystem::create_directories(folder, error);
        if (error)
            return error.value();
    }
    if (out)
        *out = made;
    return 0;
}
