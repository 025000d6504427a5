// What disk a folder is on, from the mount table: the mount found by the
// longest mount point, FUSE mounts and who may enter them, and the disks
// that refuse or rename names as Windows does.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FolderDisk.h"
#include "TestFolder.h"

namespace {

using fileio::DiskOfFolder;
using fileio::DiskOfResolvedPath;
using fileio::FolderDisk;
using fileio::testing::TestFolder;

std::string FixtureTable()
{
    std::ifstream in(std::string(MOUNT_FIXTURES) + "/mountinfo");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folder as the mount table names it: without links.
std::string Resolved(const std::string &path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? resolved : path;
}

void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A 512-byte first sector with text at offset, and the boot signature.
std::string Sector(std::size_t offset, const std::string &text)
{
    std::string sector(512, '\0');
    sector.replace(offset, text.size(), text);
    sector[510] = '\x55';
    sector[511] = '\xAA';
    return sector;
}

TEST(FolderDisk, FindsTheMountByItsLongestMountPoint)
{
    struct Case {
        const char *path;
        const char *mountPoint;
        const char *type;
        bool fuse;
        bool othersAllowed;
        long ownerUid;
        bool windowsNames;
    };
    const Case cases[] = {
        {"/home/ann/Tolvane-registry/Connections", "/", "ext4", false, false, -1, false},
        // \040 in the table is a blank of the mount point; a longer name is not inside it.
        {"/media/ann/USB STICK/Brondi", "/media/ann/USB STICK", "vfat", false, false, -1, true},
        {"/media/ann/USB STICK", "/media/ann/USB STICK", "vfat", false, false, -1, true},
        {"/media/ann/USB STICKY", "/", "ext4", false, false, -1, false},
        {"/media/ann/exfat/Connections", "/media/ann/exfat", "exfat", false, false, -1, true},
        {"/mnt/clinic/Template/user", "/mnt/clinic", "cifs", false, false, -1, true},
        {"/mnt/clinic/local/x", "/mnt/clinic/local", "tmpfs", false, false, -1, false},
        {"/home/ann/share/WORKGROUP/fs/clinic", "/home/ann/share", "fuse.smbnetfs", true, false, 1000, true},
        {"/srv/open share/a", "/srv/open share", "fuse.smbnetfs", true, true, 0, true},
        // NTFS takes such names unless mounted to refuse them.
        {"/media/ann/win/a", "/media/ann/win", "ntfs3", false, false, -1, false},
        {"/media/ann/winnames/a", "/media/ann/winnames", "ntfs3", false, false, -1, true},
        {"/srv/sshfs/data", "/srv/sshfs", "fuse.sshfs", true, false, 1000, false},
        // The desktop's share mount: only its SMB shares are Windows disks.
        {"/run/user/1000/gvfs/smb-share:server=fs,share=clinic/Connections", "/run/user/1000/gvfs",
         "fuse.gvfsd-fuse", true, false, 1000, true},
        {"/run/user/1000/gvfs/sftp:host=fs/home", "/run/user/1000/gvfs", "fuse.gvfsd-fuse", true, false, 1000, false},
        {"/run/user/1000/gvfsx", "/run/user/1000", "tmpfs", false, false, -1, false},
        {"/run/user/1000/kio-fuse-AbCdEf/smb/ann@fs/clinic/Connections", "/run/user/1000/kio-fuse-AbCdEf",
         "fuse.kio-fuse", true, false, 1000, true},
        {"/run/user/1000/kio-fuse-AbCdEf/sftp/ann@fs/home", "/run/user/1000/kio-fuse-AbCdEf", "fuse.kio-fuse", true,
         false, 1000, false},
        // Two mounts on one point: the later covers the earlier.
        {"/mnt/stacked/a", "/mnt/stacked", "vfat", false, false, -1, true},
        // The FUSE control folder is no FUSE mount.
        {"/sys/fs/fuse/connections/61", "/sys/fs/fuse/connections", "fusectl", false, false, -1, false},
    };
    const std::string table = FixtureTable();
    ASSERT_FALSE(table.empty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const FolderDisk disk = DiskOfResolvedPath(c.path, table);
        EXPECT_TRUE(disk.found);
        EXPECT_EQ(disk.mountPoint, c.mountPoint);
        EXPECT_EQ(disk.type, c.type);
        EXPECT_EQ(disk.fuse, c.fuse);
        EXPECT_EQ(disk.othersAllowed, c.othersAllowed);
        EXPECT_EQ(disk.ownerUid, c.ownerUid);
        EXPECT_EQ(disk.windowsNames, c.windowsNames);
    }
    EXPECT_FALSE(DiskOfResolvedPath("relative/path", table).found);
    EXPECT_FALSE(DiskOfResolvedPath("/a", "").found);
}

// exfat-fuse and ntfs-3g both show as "fuseblk": the device's first sector tells.
TEST(FolderDisk, BlockDeviceFuseMountIsAWindowsDiskWhenItsDeviceHoldsFatOrExfat)
{
    TestFolder folder;
    struct Case {
        const char *what;
        std::string sector;  // "" for a device that cannot be read
        bool windowsNames;
    };
    const Case cases[] = {
        {"exFAT", Sector(3, "EXFAT   "), true},
        {"FAT32", Sector(0x52, "FAT32   "), true},
        {"FAT16", Sector(0x36, "FAT16   "), true},
        {"NTFS", Sector(3, "NTFS    "), false},
        {"nothing known", Sector(3, "XFSB"), false},
        {"unreadable", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string device = folder / "device";
        ::unlink(device.c_str());
        if (!c.sector.empty())
            WriteFile(device, c.sector);
        const std::string table = "45 27 0:999 / /media/stick rw,nosuid,nodev,relatime - fuseblk " + device
                                  + " rw,user_id=0,group_id=0,default_permissions,allow_other,blksize=4096\n";
        const FolderDisk disk = DiskOfResolvedPath("/media/stick/Connections", table);
        EXPECT_EQ(disk.type, "fuseblk");
        EXPECT_TRUE(disk.fuse);
        EXPECT_TRUE(disk.othersAllowed);
        EXPECT_EQ(disk.ownerUid, 0);
        EXPECT_EQ(disk.windowsNames, c.windowsNames);
    }
}

class FolderDiskTable : public ::testing::Test {
protected:
    void TearDown() override { fileio::SetMountTableForTesting(""); }
    // A table where folder is the mount point of a share mounted so.
    void MountShare(const std::string &mountPoint, const std::string &options)
    {
        WriteFile(table, "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n61 22 0:61 / " + mountPoint
                             + " rw,nosuid,nodev - fuse.smbnetfs smbnetfs " + options + "\n");
        fileio::SetMountTableForTesting(table);
    }

    TestFolder folder;
    const std::string table = folder / "mountinfo";
};

// Only a FUSE mount of this user made without allow_other shuts every other
// user out, whatever modes it shows; the table is read afresh every time.
TEST_F(FolderDiskTable, OnlyThisUsersFuseMountWithoutAllowOtherShutsOthersOut)
{
    const std::string share = Resolved(folder.Path()) + "/with space";
    ASSERT_EQ(::mkdir(share.c_str(), 0755), 0);
    const std::string encoded = Resolved(folder.Path()) + "/with\\040space";
    const std::string me = std::to_string(::geteuid()), other = std::to_string(::geteuid() + 1);
    struct Case {
        std::string options;
        bool onlyThisUser;
    };
    const Case cases[] = {
        {"rw,user_id=" + me + ",group_id=0", true},
        {"rw,user_id=" + me + ",group_id=0,allow_other", false},
        {"rw,user_id=" + other + ",group_id=0", false},
        {"rw,group_id=0", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        MountShare(encoded, c.options);
        // A folder still to be made counts by the nearest one there.
        EXPECT_EQ(fileio::OnlyThisUserCanEnter(share + "/BrondiTmp/BrondiDLLTMP"), c.onlyThisUser);
        const FolderDisk disk = DiskOfFolder(share + "/Connections");
        EXPECT_EQ(disk.mountPoint, share);
        EXPECT_TRUE(disk.windowsNames);
    }
    // Outside the mount, and with the mount gone: the local disk.
    EXPECT_FALSE(fileio::OnlyThisUserCanEnter(folder.Path()));
    WriteFile(table, "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    EXPECT_FALSE(fileio::OnlyThisUserCanEnter(share));
    EXPECT_EQ(DiskOfFolder(share).type, "ext4");
}

// A link to the share's folder is the share's folder.
TEST_F(FolderDiskTable, LinkedPathsAreResolved)
{
    const std::string share = Resolved(folder.Path()) + "/share";
    ASSERT_EQ(::mkdir(share.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(share.c_str(), (folder / "link").c_str()), 0);
    MountShare(share, "rw,user_id=" + std::to_string(::geteuid()));
    EXPECT_TRUE(fileio::OnlyThisUserCanEnter(folder / "link"));
    EXPECT_TRUE(DiskOfFolder(folder / "link/Connections/a.loc").windowsNames);
}

TEST(FolderDisk, ReadsThisProcesssMountTable)
{
    const FolderDisk root = DiskOfFolder("/");
    EXPECT_TRUE(root.found);
    EXPECT_EQ(root.mountPoint, "/");
    EXPECT_EQ(DiskOfFolder("/proc/self").type, "proc");
}

}  // namespace
