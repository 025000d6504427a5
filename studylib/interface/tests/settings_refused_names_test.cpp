// Record names a disk that names files as Windows does (FAT, exFAT, SMB
// shares and FUSE mounts of those) refuses or renames: refused before the
// disk is asked, saying which name and why, on exactly the disks the mount
// table shows to be such.  The mount table is a test's own, so the names are
// saved on this machine's disk, which would take them: a refusal can only
// come from the check made before asking.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FolderDisk.h"
#include "InterfaceTestSupport.h"
#include "QTXInterface_Private.h"
#include "RecordTestSupport.h"
#include "RefusedNames.h"
#include "TemplateEditing.h"
#include "support/BrondiFailure.h"
#include "support/TempFolder.h"

namespace refused_names {

// The kind decides both the writer that saves the record and the folder it lands in: buttons and
// templates share the user template folder, locations and profiles the connections folder.
enum class Kind { Button, Location, Profile, Template };

// Gives the path with symbolic links followed, or the path unchanged when realpath fails, as for
// one that does not exist. The tests build both the mount point in their table and the folders
// below it from this one spelling, so the two agree.
std::string Resolved(const std::string &path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? resolved : path;
}

// Saves a record of kind named name as the library's user does: the failure
// the user is shown, or "" when it saved.
std::string Save(CQTXInterface_Private &qtx, Kind kind, const std::string &name)
{
    // Must stand before the switch: the template save reports its refusal in a message box, which
    // is read back from here.
    MessageBoxRecorder boxes;
    std::string failure;
    switch (kind) {
    case Kind::Button:
        failure = Failure([&] { qtx.CreateUserDefButton(name.c_str(), "/bin/true", CUserDefButtonParamType(PTYPE_SAVER)); });
        break;
    case Kind::Location: {
        CLocation location;
        location.m_strName = name;
        location.m_strHostName = "host";
        // The return value is dropped, so only a thrown failure is seen here. A save that wrote
        // nothing without throwing shows up in the caller's comparison of the folder's files.
        failure = Failure([&] { qtx.WriteLocation(location); });
        break;
    }
    case Kind::Profile: {
        CSelectionProfile profile;
        profile.m_strName = name;
        failure = Failure([&] { qtx.WriteSelectionProfile(&profile, false); });
        break;
    }
    case Kind::Template:
        // The template editor answers with a code and a box instead of an exception. The text
        // starts as the one Failure gives when nothing is thrown, so that the return below treats
        // all four kinds alike.
        failure = "no failure";
        if (SaveTemplateAsEditor(qtx, name, "*") != 0)
            for (const RecordedBox &box : boxes.boxes)
                if (box.caption == "Template Not Saved")
                    failure = box.text;
        break;
    }
    return failure == "no failure" ? std::string() : failure;
}

std::string RecordFolder(const CQTXInterface_Private &qtx, Kind kind)
{
    const bool templates = kind == Kind::Button || kind == Kind::Template;
    return (templates ? qtx.m_userConfig.m_strUserTemplateDir : qtx.m_userConfig.m_strConnectionsDir).str();
}

// A 512-byte first sector of an exFAT disk.
std::string ExfatSector()
{
    std::string sector(512, '\0');
    // Eight characters replace eight, blanks included, so the sector stays 512 bytes long and the
    // two signature bytes below still fall on its last two places.
    sector.replace(3, 8, "EXFAT   ");
    sector[510] = '\x55';
    sector[511] = '\xAA';
    return sector;
}

// These three are fragments looked for inside the longer message. Each belongs to one cause, so a
// name refused for the wrong reason fails the test.
constexpr char kCharacters[] = "refuse the characters : ? * \" \\ | < > in names.";
constexpr char kDevices[] = "keep the names CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 for devices";
constexpr char kTrailing[] = "do not keep a dot or blank at the end of a name.";

// Saves every name on every disk of the two tables, 12 by 12. A refusal is expected only where the
// disk names files as Windows does and the name has a reason: 7 disks by 8 names, 56 refusals. The
// other 88 saves must succeed.
TEST(RefusedRecordNames, RefusedBeforeTheDiskIsAskedOnlyOnDisksThatNameFilesAsWindows)
{
    TempFolder root("refused_names");
    const std::string base = Resolved(root.path().string()), table = root.file("mountinfo");
    const std::string device = root.file("device");
    // The temporary stream closes at the end of the statement, so the sector is in the file before
    // any save looks at it. The fuseblk row gives this file as its source, since that type alone
    // does not tell which file system the device holds.
    std::ofstream(device, std::ios::binary) << ExfatSector();
    struct Disk {
        const char *type, *source, *options;
        const char *below;  // the settings root's folder below the mount point
        bool windows;
    };
    // The gvfs and kio rows come in pairs with the same type, source and options: one such mount
    // holds many remote places, and only the folder below the mount point tells an SMB share from
    // an SFTP host.
    const Disk disks[] = {
        {"ext4", "/dev/sda1", "rw", "share", false},
        {"ntfs3", "/dev/sdb1", "rw,uid=0,gid=0", "share", false},
        {"fuse.sshfs", "host:/data", "rw,user_id=0,group_id=0", "share", false},
        {"vfat", "/dev/sdb1", "rw,fmask=0022,dmask=0022", "share", true},
        {"exfat", "/dev/sdb1", "rw,fmask=0022,dmask=0022", "share", true},
        {"cifs", "//fs/clinic", "rw,vers=3.1.1", "share", true},
        {"fuse.smbnetfs", "smbnetfs", "rw,user_id=0,group_id=0", "share", true},
        {"fuseblk", device.c_str(), "rw,user_id=0,group_id=0,default_permissions,allow_other", "share", true},
        {"fuse.gvfsd-fuse", "gvfsd-fuse", "rw,user_id=0,group_id=0", "smb-share:server=fs,share=clinic", true},
        {"fuse.gvfsd-fuse", "gvfsd-fuse", "rw,user_id=0,group_id=0", "sftp:host=fs", false},
        {"fuse.kio-fuse", "kio-fuse", "rw,user_id=0,group_id=0", "smb/ann@fs/clinic", true},
        {"fuse.kio-fuse", "kio-fuse", "rw,user_id=0,group_id=0", "sftp/ann@fs/home", false},
    };
    struct Name {
        Kind kind;
        const char *name;
        const char *file;  // as the message names it
        const char *why;   // "" for a name every disk takes
    };
    // Blanks become underscores while the refused characters stay. Locations, profiles and
    // templates get a number, buttons do not, so "CON" is refused as CON.userbutton but taken as
    // CON_00.loc. In "Lab\x01Nuclear" the escape ends before the N, which is no hex digit.
    const Name names[] = {
        {Kind::Location, "Lab: Nuclear", "Lab:_Nuclear_00.loc", kCharacters},
        {Kind::Button, "Lab: Viewer", "Lab:_Viewer.userbutton", kCharacters},
        {Kind::Profile, "Rest: Stress", "Rest:_Stress_00.selprofile", kCharacters},
        {Kind::Template, "Rest|Stress", "Rest|Stress_00.mtemplate", kCharacters},
        {Kind::Location, "Lab\x01Nuclear", "Lab\x01Nuclear_00.loc", kCharacters},
        {Kind::Button, "CON", "CON.userbutton", kDevices},
        {Kind::Button, "nul.txt", "nul.txt.userbutton", kDevices},
        {Kind::Button, "Lpt7", "Lpt7.userbutton", kDevices},
        {Kind::Button, "CONSOLE", "CONSOLE.userbutton", ""},
        {Kind::Button, "COM0", "COM0.userbutton", ""},
        {Kind::Location, "CON", "CON_00.loc", ""},
        {Kind::Location, "Lab - Nuclear", "Lab_-_Nuclear_00.loc", ""},
    };
    for (const Disk &disk : disks) {
        const std::string settings = base + "/" + disk.below;
        // Two lines in the form of /proc/self/mountinfo: the root disk, then the disk under test
        // mounted on base as its child. Type, source and options follow the lone dash. The file is
        // rewritten for each disk and closed before the table is set.
        std::ofstream(table, std::ios::trunc) << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n61 22 0:99 / " << base
                                              << " rw,nosuid,nodev - " << disk.type << " " << disk.source << " "
                                              << disk.options << "\n";
        fileio::SetMountTableForTesting(table);
        ::setenv("QTX_SETTINGS_DIR", settings.c_str(), 1);
        for (const Name &n : names) {
            SCOPED_TRACE(std::string(disk.type) + " " + disk.below + ": " + n.name);
            // The listing below is compared whole, so a file left by the name before would fail
            // it.
            std::filesystem::remove_all(settings);
            CQTXInterface_Private qtx;
            qtx.ReadPrefs();
            qtx.InitDefaultTemplate();
            const std::string failure = Save(qtx, n.kind, n.name);
            const std::vector<std::string> listed = FolderNames(RecordFolder(qtx, n.kind));
            if (disk.windows && *n.why) {
                // The message quotes the file name the record would get, not the label the user
                // typed: "Lab: Nuclear" is reported as Lab:_Nuclear_00.loc.
                EXPECT_NE(failure.find(std::string("The disk does not accept the file name \"") + n.file + "\""),
                          std::string::npos)
                    << failure;
                EXPECT_NE(failure.find(n.why), std::string::npos) << failure;
                EXPECT_EQ(listed, std::vector<std::string>{});
            } else {
                // Reached in two ways: a harmless name on any disk, or a troublesome one on a disk
                // that takes it, where the file must bear exactly the name refused elsewhere.
                EXPECT_EQ(failure, "");
                EXPECT_EQ(listed, std::vector<std::string>{n.file});
            }
        }
    }
    fileio::SetMountTableForTesting("");
    ::unsetenv("QTX_SETTINGS_DIR");
}

TEST(RefusedRecordNames, NamesThatWindowsDisksRefuseOrRename)
{
    struct Case {
        const char *name;
        WindowsNameTrouble trouble;
    };
    // A device name counts in any letter case and with whatever follows its first dot:
    // "Nul.tar.gz" is judged by "Nul", and "aux .userbutton" by "aux", the blank before the dot
    // ignored. The whole part must match, so COM10, CONSOLE, CON_00 and xCON pass, as does COM0,
    // the digits being 1 to 9.
    const Case cases[] = {
        {"Lab - Nuclear_00.loc", WindowsNameTrouble::None},
        {"a:b", WindowsNameTrouble::Character},
        {"a?b", WindowsNameTrouble::Character},
        {"a\"b<c>d|e*f\\g", WindowsNameTrouble::Character},
        {"tab\there", WindowsNameTrouble::Character},
        {"CON", WindowsNameTrouble::DeviceName},
        {"con.txt", WindowsNameTrouble::DeviceName},
        {"Nul.tar.gz", WindowsNameTrouble::DeviceName},
        {"aux .userbutton", WindowsNameTrouble::DeviceName},
        {"PRN", WindowsNameTrouble::DeviceName},
        {"COM1", WindowsNameTrouble::DeviceName},
        {"com9.userbutton", WindowsNameTrouble::DeviceName},
        {"LPT5", WindowsNameTrouble::DeviceName},
        {"COM0", WindowsNameTrouble::None},
        {"COM10", WindowsNameTrouble::None},
        {"CONSOLE", WindowsNameTrouble::None},
        {"CON_00.loc", WindowsNameTrouble::None},
        {"xCON", WindowsNameTrouble::None},
        {"Lab.", WindowsNameTrouble::TrailingDotOrBlank},
        {"Lab ", WindowsNameTrouble::TrailingDotOrBlank},
        {"Lab.loc", WindowsNameTrouble::None},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WindowsNameTroubleOf(c.name), c.trouble) << c.name;
}

// Trailing dots and blanks never reach a record's file name (extensions,
// CleanName): the check says why all the same, for any file.
TEST(RefusedRecordNames, RefusalSaysWhy)
{
    TempFolder root("refused_why");
    const std::string base = Resolved(root.path().string()), table = root.file("mountinfo");
    // The folder itself is the mount point of a vfat disk here, so names directly in it are judged
    // by that disk's rules.
    std::ofstream(table) << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n50 22 8:17 / " << base << " rw - vfat /dev/sdb1 rw\n";
    fileio::SetMountTableForTesting(table);
    struct Case {
        const char *name;
        const char *why;
    };
    for (const Case &c : {Case{"Lab.", kTrailing}, Case{"Lab ", kTrailing}, Case{"AUX", kDevices},
                          Case{"Lab:x", kCharacters}}) {
        // Calls the check directly with a full path. No file is created, so the failure comes from
        // the name and the table alone.
        const std::string failure = Failure([&] { RefuseNameBeforeAsking("test", __LINE__, base + "/" + c.name); });
        EXPECT_NE(failure.find(std::string("The disk does not accept the file name \"") + c.name + "\" in " + base),
                  std::string::npos)
            << failure;
        EXPECT_NE(failure.find(c.why), std::string::npos) << failure;
        // The same folder accepts a name whose dash and blanks stand inside it, so the refusals
        // above are due to the name and not to the folder.
        EXPECT_EQ(Failure([&] { RefuseNameBeforeAsking("test", __LINE__, base + "/Lab - x"); }), "no failure");
    }
    fileio::SetMountTableForTesting("");
    // A share answers EIO for a name it refuses; the folder must be there.
    EXPECT_TRUE(DiskRefusesName(base + "/Lab:_Nuclear_00.loc", EIO));
    // This and the next two calls each change one thing in the accepted case above: a name without
    // a refused character, a folder that is missing, and an error that speaks of rights instead of
    // the name. Each change alone must turn the answer to false.
    EXPECT_FALSE(DiskRefusesName(base + "/Lab_Nuclear_00.loc", EIO));
    EXPECT_FALSE(DiskRefusesName(base + "/missing/Lab:_Nuclear_00.loc", EIO));
    EXPECT_FALSE(DiskRefusesName(base + "/Lab:_Nuclear_00.loc", EACCES));
}

}  // namespace refused_names
