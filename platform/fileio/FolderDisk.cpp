#include "FolderDisk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <vector>

namespace fileio {

namespace {

std::mutex g_mountTableLock;
std::string g_mountTable;  // "" for the process's own

std::string MountTablePath()
{
    std::lock_guard<std::mutex> hold(g_mountTableLock);
    return g_mountTable.empty() ? std::string("/proc/self/mountinfo") : g_mountTable;
}

std::string ReadWholeText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The table writes a blank, tab, line end and backslash as \ooo.
std::string DecodeMountField(const std::string &field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char *d = field.c_str() + i + 1;
            if (d[0] >= '0' && d[0] <= '3' && d[1] >= '0' && d[1] <= '7' && d[2] >= '0' && d[2] <= '7') {
                out += static_cast<char>((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<std::string> SplitOn(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

bool MountHolds(const std::string &mountPoint, const std::string &resolved)
{
    if (mountPoint == "/")
        return !resolved.empty() && resolved[0] == '/';
    return resolved.compare(0, mountPoint.size(), mountPoint) == 0
           && (resolved.size() == mountPoint.size() || resolved[mountPoint.size()] == '/');
}

bool StartsWith(const std::string &text, const char *head) { return text.rfind(head, 0) == 0; }

bool IsFuseType(const std::string &type)
{
    return type == "fuse" || type == "fuseblk" || StartsWith(type, "fuse.") || StartsWith(type, "fuseblk.");
}

// What the first sector of a block device says it holds: "exfat", "fat",
// "ntfs", or "" when it cannot be read or says nothing known.
std::string BootSectorKind(const std::string &device)
{
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {};
    unsigned char sector[512] = {};
    const ssize_t got = ::pread(fd, sector, sizeof sector, 0);
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof sector))
        return {};
    const auto at = [&](std::size_t offset, const char *text) {
        return std::memcmp(sector + offset, text, std::strlen(text)) == 0;
    };
    if (at(3, "EXFAT   "))
        return "exfat";
    if (at(3, "NTFS    "))
        return "ntfs";
    if (sector[510] == 0x55 && sector[511] == 0xAA && (at(0x36, "FAT1") || at(0x36, "FAT ") || at(0x52, "FAT32")))
        return "fat";
    return {};
}

// The file system udev found on the block device major:minor, "" when it
// keeps no record (no udev, or a device it did not probe).
std::string UdevFileSystem(const std::string &majorMinor)
{
    std::ifstream in("/run/udev/data/b" + majorMinor);
    for (std::string line; std::getline(in, line);)
        if (StartsWith(line, "E:ID_FS_TYPE="))
            return line.substr(std::strlen("E:ID_FS_TYPE="));
    return {};
}

bool IsWindowsNamesType(const std::string &type)
{
    for (const char *t : {"vfat", "msdos", "exfat", "cifs", "smb3", "smbfs", "fuse.smbnetfs", "fuse.exfat",
                          "fuseblk.exfat"})
        if (type == t)
            return true;
    return false;
}

bool HasOption(const std::vector<std::string> &options, const char *name)
{
    for (const std::string &o : options)
        if (o == name)
            return true;
    return false;
}

// Whether the disk refuses or renames names as Windows does.  NTFS takes
// such names unless mounted to refuse them ("windows_names"): only then.
bool RefusesWindowsNames(const FolderDisk &disk, const std::vector<std::string> &options,
                         const std::string &majorMinor, const std::string &resolved)
{
    if (IsWindowsNamesType(disk.type))
        return true;
    if ((disk.type == "ntfs3" || disk.type == "ntfs") && HasOption(options, "windows_names"))
        return true;
    if (disk.type == "fuseblk") {
        // exfat-fuse and ntfs-3g both show as "fuseblk" on the block device
        // they serve: its first sector (or udev's record of it) tells which.
        std::string kind = BootSectorKind(disk.source);
        if (kind.empty())
            kind = UdevFileSystem(majorMinor);
        return kind == "exfat" || kind == "fat" || kind == "vfat";
    }
    if (disk.type == "fuse.gvfsd-fuse" || disk.type == "fuse.kio-fuse") {
        // The desktop's mounts sit one folder each below its mount point; a
        // Windows share's is named "smb-share:server=…,share=…" (GNOME's)
        // or sits below "smb/" as smb/user@server/share (KDE's kio-fuse).
        std::string inside = resolved.substr(std::min(resolved.size(), disk.mountPoint.size()));
        while (!inside.empty() && inside[0] == '/')
            inside.erase(0, 1);
        return StartsWith(inside, disk.type == "fuse.kio-fuse" ? "smb/" : "smb-share:");
    }
    return false;
}

// The nearest existing folder of path, resolved; "" when none resolves.
std::string ResolvedPath(std::string path)
{
    while (!path.empty()) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved))
            return resolved;
        if (errno != ENOENT && errno != ENOTDIR)
            return {};
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const std::size_t cut = path.find_last_of('/');
        if (cut == std::string::npos)
            path = ".";
        else
            path = cut == 0 ? std::string("/") : path.substr(0, cut);
    }
    return {};
}

}  // namespace

void SetMountTableForTesting(const std::string &path)
{
    std::lock_guard<std::mutex> hold(g_mountTableLock);
    g_mountTable = path;
}

FolderDisk DiskOfResolvedPath(const std::string &resolved, const std::string &mountTable)
{
    FolderDisk disk;
    std::vector<std::string> options;
    std::string majorMinor;
    std::istringstream lines(mountTable);
    for (std::string line; std::getline(lines, line);) {
        // id parent major:minor root mount-point options [optional…] - type source super-options
        const std::vector<std::string> fields = SplitOn(line, ' ');
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-")
            ++dash;
        if (dash + 2 >= fields.size())
            continue;
        const std::string mountPoint = DecodeMountField(fields[4]);
        // A later mount on the same point covers the earlier one.
        if (!MountHolds(mountPoint, resolved) || (disk.found && mountPoint.size() < disk.mountPoint.size()))
            continue;
        disk.found = true;
        disk.mountPoint = mountPoint;
        disk.type = DecodeMountField(fields[dash + 1]);
        disk.source = DecodeMountField(fields[dash + 2]);
        disk.superOptions = dash + 3 < fields.size() ? DecodeMountField(fields[dash + 3]) : std::string();
        majorMinor = fields[2];
    }
    if (!disk.found)
        return disk;
    options = SplitOn(disk.superOptions, ',');
    disk.fuse = IsFuseType(disk.type);
    if (disk.fuse) {
        disk.othersAllowed = HasOption(options, "allow_other");
        for (const std::string &o : options)
            if (StartsWith(o, "user_id="))
                disk.ownerUid = std::strtol(o.c_str() + std::strlen("user_id="), nullptr, 10);
    }
    disk.windowsNames = RefusesWindowsNames(disk, options, majorMinor, resolved);
    return disk;
}

FolderDisk DiskOfFolder(const std::string &path)
{
    const std::string resolved = ResolvedPath(path);
    if (resolved.empty())
        return {};
    return DiskOfResolvedPath(resolved, ReadWholeText(MountTablePath()));
}

bool OnlyThisUserCanEnter(const std::string &path)
{
    const FolderDisk disk = DiskOfFolder(path);
    return disk.found && disk.fuse && !disk.othersAllowed && disk.ownerUid >= 0
           && static_cast<uid_t>(disk.ownerUid) == ::geteuid();
}

bool MayBeSharedDisk(const FolderDisk &disk)
{
    static const char *const kNetworkTypes[] = {"cifs", "smb3", "smbfs", "nfs", "nfs4", "9p", "ceph", "afs"};
    return disk.found
           && (disk.fuse || std::find(std::begin(kNetworkTypes), std::end(kNetworkTypes), disk.type) != std::end(kNetworkTypes));
}

}  // namespace fileio
