/*
 * Makes a repeatable token from a file name and finds savers carrying it by probing numbered names
 * instead of listing the folder.
 */
#include "ClaimedSaverNames.h"

#include <sys/stat.h>

#include <cstdint>

#include "FreshLook.h"
#include "PathUtils.h"
#include "TextUtils.h"

namespace {
// Names looked at past the first free one (a saver of n removed since).
constexpr int kPastFree = 2;
constexpr int kMostLooked = 32;
}  // namespace

std::string ClaimedSaverToken(const std::string &firstFile)
{
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : firstFile) {
        hash ^= c;
        hash *= 16777619u;
    }
    // Clearing the top bit keeps the signed value at 0 or above, so no minus sign gets into the
    // name.
    return FormatBase36(static_cast<std::int32_t>(hash & 0x7fffffffu));
}

std::vector<std::string> ClaimedSaversStanding(const std::string &folder, const std::string &prefix,
                                               const std::string &token, const std::string &extension)
{
    std::vector<std::string> standing;
    int free = 0;
    // With 0 and 2 standing, the names 1, 3 and 4 are free, and the third free one ends the
    // search.
    for (int n = 0; n < kMostLooked && free <= kPastFree; ++n) {
        const std::string path = PathInFolder(ToSlashPath(folder), prefix + "_" + token + "_" + std::to_string(n) + extension);
        struct stat st;
        // A symbolic link, a folder or a failed look counts as free.
        if (fileio::FreshLstat(path, &st) == 0 && S_ISREG(st.st_mode))
            standing.push_back(path);
        else
            ++free;
    }
    return standing;
}
