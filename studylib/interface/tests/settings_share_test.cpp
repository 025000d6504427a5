// The whole settings root on a Windows share reached through FUSE (a Samba
// server of the test's own, mounted through smbnetfs; root only, skipped
// elsewhere): the library starts there with no TempDir value, since nobody
// else can enter a FUSE mount made without allow_other; records saved there
// are read back whole by a new process; a name the share refuses is refused
// before the share is asked (asking makes every call fail for seconds), and
// a name it would list under another is refused aloud.  The same on disks
// that refuse every mode change and every open of an existing file for
// writing in place: the tests' own FUSE disk, and a Windows share as a GNOME
// desktop mounts it (gvfs; root only), where the folder settings are saved
// by one process after another too; and disks that answer ENOTTY to every
// mode and time set and zeros to statvfs: the tests' disk as KDE's share
// mount serves it, and a Windows share as a KDE desktop hands it to other
// programs (kio-fuse; root only).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "FileSteps.h"
#include "InterfaceTestSupport.h"
#include "NameLocks.h"
#include "QTXInterface_Private.h"
#include "RecordTestSupport.h"
#include "TemplateEditing.h"
#include "support/BrondiFailure.h"
#include "support/GvfsShare.h"
#include "support/KioFuseShare.h"
#include "support/RefusingDisk.h"
#include "support/SmbShare.h"
#include "WholeFile.h"
#include "WriterNames.h"

namespace settings_share {

// Every record a start reads from the settings root in QTX_SETTINGS_DIR, one
// line each: kind, name and value.
std::vector<std::string> RecordsAtStart()
{
    MessageBoxRecorder boxes;
    ErrorDialogRecorder warnings;
    CQTXInterface_Private qtx;
    std::vector<std::string> lines;
    if (qtx.Create(nullptr, 0) != 0)
        return {"Create failed"};
    for (const CLocation &l : qtx.m_locations)
        lines.push_back("location|" + l.GetName() + "|" + l.GetHostName() +
                        (l.m_strComment.empty() ? "" : "|" + l.m_strComment));
    for (const CUserDefButtonData &b : qtx.m_userDefButtons)
        lines.push_back("button|" + b.m_label + "|" + b.m_commandLine);
    for (const CSelectionProfile &p : qtx.m_selectionProfiles)
        lines.push_back("profile|" + p.m_strName + "|" + p.m_strTemplateName);
    for (const CTemplateData &t : qtx.m_templates)
        if (!t.m_bFactoryTemplate)
            lines.push_back("template|" + t.m_strName.str() + "|" + t.m_Series[0].m_strAutoMatch.str());
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The lines lines() gives in a new process.
std::vector<std::string> LinesOfANewProcess(const std::string &scratch,
                                            const std::function<std::vector<std::string>()> &linesOf)
{
    const std::string out = scratch + "/records.txt";
    const pid_t child = ::fork();
    if (child == 0) {
        std::ofstream file(out, std::ios::trunc);
        for (const std::string &line : linesOf())
            file << line << "\n";
        file.close();
        ::_exit(file ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {"the new process failed"};
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// RecordsAtStart in a new process.
std::vector<std::string> RecordsAtStartOfANewProcess(const std::string &scratch)
{
    return LinesOfANewProcess(scratch, RecordsAtStart);
}

CLocation Location(const std::string &name, const std::string &comment = "")
{
    CLocation l;
    l.m_strName = name;
    l.m_strHostName = "pacs.example";
    l.m_strComment = comment;
    return l;
}

TEST(SettingsOnAShare, StartsAndKeepsRecordsAndRefusesNamesTheShareRefuses)
{
    SmbShare share;
    if (!share.Mounted())
        GTEST_SKIP() << "settings on an SMB share through FUSE not checked: " << share.WhyNot();
    const std::string settings = share.Folder() + "/settings";
    ::setenv("QTX_SETTINGS_DIR", settings.c_str(), 1);
    MessageBoxRecorder boxes;
    ErrorDialogRecorder warnings;
    {
        CQTXInterface_Private qtx;
        ASSERT_EQ(qtx.Create(nullptr, 0), 0) << (boxes.boxes.empty() ? "" : boxes.boxes[0].text);
        // The share's own folder, though it shows 0755.
        EXPECT_EQ(qtx.GetTmpDir().str(), settings + "/BrondiTmp/BrondiDLLTMP");

        const std::string refused = Failure([&] { qtx.WriteLocation(Location("Lab: Nuclear")); });
        EXPECT_NE(refused.find("The disk does not accept the file name \"Lab:_Nuclear_00.loc\""), std::string::npos)
            << refused;
        EXPECT_NE(refused.find(": ? * \" \\ | < >"), std::string::npos) << refused;
        EXPECT_EQ(FolderNames(qtx.m_userConfig.m_strConnectionsDir.str()), std::vector<std::string>{});
        // Right after, in the same process: the share was never handed the name.
        EXPECT_EQ(Failure([&] { qtx.WriteLocation(Location("Lab - Nuclear")); }), "no failure");

        const std::string device = Failure([&] {
            qtx.CreateUserDefButton("CON", "/usr/bin/viewer --study", CUserDefButtonParamType(PTYPE_SAVER));
        });
        EXPECT_NE(device.find("The disk does not accept the file name \"CON.userbutton\""), std::string::npos)
            << device;
        EXPECT_EQ(FolderNames(qtx.m_userConfig.m_strUserTemplateDir.str()), std::vector<std::string>{});

        EXPECT_EQ(Failure([&] {
                      qtx.CreateUserDefButton("Viewer", "/usr/bin/viewer --study", CUserDefButtonParamType(PTYPE_SAVER));
                  }),
                  "no failure");
        EXPECT_EQ(SaveTemplateAsEditor(qtx, "Cardiac", "CT*"), 0);
        CSelectionProfile profile;
        profile.m_strName = "Rest - Stress";
        profile.m_strTemplateName = "Cardiac";
        EXPECT_EQ(Failure([&] { qtx.WriteSelectionProfile(&profile, false); }), "no failure");
    }
    EXPECT_EQ(RecordsAtStartOfANewProcess(share.Local("scratch")),
              (std::vector<std::string>{"button|Viewer|/usr/bin/viewer --study", "location|Lab - Nuclear|pacs.example",
                                        "profile|Rest - Stress|Cardiac", "template|Cardiac|CT*"}));
    ::unsetenv("QTX_SETTINGS_DIR");
}

// Each location as a start reads it: its name and its selection profile.
std::vector<std::string> LocationsAtStart()
{
    MessageBoxRecorder boxes;
    ErrorDialogRecorder warnings;
    CQTXInterface_Private qtx;
    if (qtx.Create(nullptr, 0) != 0)
        return {"Create failed"};
    std::vector<std::string> lines;
    for (const CLocation &l : qtx.m_locations)
        lines.push_back(l.GetName() + "|" + l.GetSelProfileName());
    return lines;
}

enum class KillAt { Nowhere, BeforeFinalRename, AfterFinalRename };

// What the next start's looks at a name lock meet: nothing, the share's
// client answering EIO for moments (a name the share refuses makes every
// call on the mount fail so for about 3 s), or the lock's times at its
// second look other than at its first (as when the first look showed what
// the client's cache held).
enum class LookFault { None, ShareAnswersEio, LockTimesChange };

const char *FaultName(LookFault fault)
{
    switch (fault) {
    case LookFault::None: return "no fault";
    case LookFault::ShareAnswersEio: return "the share answering EIO";
    case LookFault::LockTimesChange: return "the lock's times changing between looks";
    }
    return "";
}

// LocationsAtStart in a new process whose looks at a name lock meet fault;
// "fault met" follows the locations once they did.
std::vector<std::string> LocationsAtStartMeeting(const std::string &scratch, LookFault fault)
{
    return LinesOfANewProcess(scratch, [fault] {
        int looks = 0;
        bool met = false;
        // The reader looks at a lock (its owner and times), judges it, and
        // looks again before it removes it: the times change before every
        // second look, the share answers EIO from the first one on.
        fileio::testing::RunBetweenLooks([&](const std::string &path) {
            if (!fileio::IsNameLockName(fileio::FileNameOf(path)))
                return;
            ++looks;
            if (fault == LookFault::ShareAnswersEio && !met) {
                const std::string refused = path.substr(0, path.rfind('/') + 1) + "refused:name";
                const int fd = ::open(refused.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (fd >= 0)
                    ::close(fd);
                std::string owner;
                met = !fileio::ReadWholeFile(path + "/" + fileio::kNameLockOwner, &owner) && errno == EIO;
            } else if (fault == LookFault::LockTimesChange && looks % 2 == 0) {
                const struct timespec past[2] = {{1577836800, 0}, {1577836800 + looks, 0}};
                met = ::utimensat(AT_FDCWD, path.c_str(), past, AT_SYMLINK_NOFOLLOW) == 0 || met;
            }
        });
        std::vector<std::string> lines = LocationsAtStart();
        if (met)
            lines.push_back("fault met");
        return lines;
    });
}

// Sets the selection profile of the location name in a new process, which
// ends itself (as a kill would) right before the step that gives the
// record its final name, or right after it, or nowhere.  What the process
// did: "killed", "saved", or what failed.
std::string EditInANewProcess(const std::string &name, const std::string &profile, KillAt kill)
{
    constexpr int kKilled = 77;
    const pid_t child = ::fork();
    if (child == 0) {
        // The share has neither hard links nor a rename that refuses to
        // replace: the record's name is claimed (an empty file made
        // exclusively), and the final rename is the one onto that claim.
        std::string claimed;
        bool renamed = false;
        fileio::testing::RunBeforeEachStep([&](const char *kind, const char *path, const char *to) {
            if (renamed)
                ::_exit(kKilled);
            const std::string step = kind;
            if (step == "claim" && path)
                claimed = path;
            if (kill != KillAt::Nowhere && step == "rename" && to && !claimed.empty() && claimed == to) {
                if (kill == KillAt::BeforeFinalRename)
                    ::_exit(kKilled);
                renamed = true;
            }
        });
        MessageBoxRecorder boxes;
        ErrorDialogRecorder warnings;
        CQTXInterface_Private qtx;
        if (qtx.Create(nullptr, 0) != 0)
            ::_exit(1);
        const int index = qtx.LocationIndexFromName(name);
        if (index < 0)
            ::_exit(2);
        const bool failed = Failure([&] { qtx.LocationSetSelProfile(index, profile); }) != "no failure";
        ::_exit(failed ? 3 : 0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return "the edit's process failed";
    switch (WEXITSTATUS(status)) {
    case kKilled: return "killed";
    case 0: return "saved";
    case 1: return "the edit's start failed";
    case 2: return "no location " + name;
    default: return "the edit failed";
    }
}

// A location edit on the share killed right at its final rename, round
// after round (just before that step and just after it): the next start
// reads the location once, with the old profile or the new, and once that
// start has read the settings nothing of the killed writer is left beside
// the records, the name's lock included, also where the start's looks at
// the lock meet what the share's client does under load (EIO for moments,
// a cached look): the writer, of this computer, is known dead whatever a
// look showed.  An edit after them all holds.
TEST(SettingsOnAShare, AnEditKilledAtItsFinalRenameLeavesNothingOnceTheNextStartRead)
{
    SmbShare share;
    if (!share.Mounted())
        GTEST_SKIP() << "settings on an SMB share through FUSE not checked: " << share.WhyNot();
    const std::string settings = share.Folder() + "/settings";
    ::setenv("QTX_SETTINGS_DIR", settings.c_str(), 1);
    std::string folder;
    {
        MessageBoxRecorder boxes;
        ErrorDialogRecorder warnings;
        CQTXInterface_Private qtx;
        ASSERT_EQ(qtx.Create(nullptr, 0), 0);
        CLocation location = Location("Disk A");
        location.m_strSelProfileName = "p0";
        ASSERT_EQ(Failure([&] { qtx.WriteLocation(location); }), "no failure");
        folder = qtx.m_userConfig.m_strConnectionsDir.str();
    }
    const std::string scratch = share.Local("scratch");
    std::string profile = "p0";
    int round = 0;
    const struct {
        LookFault fault;
        bool afterIt;
    } rounds[] = {{LookFault::None, false},           {LookFault::None, true},
                  {LookFault::LockTimesChange, false}, {LookFault::LockTimesChange, true},
                  {LookFault::ShareAnswersEio, true}};
    for (const auto &[fault, afterIt] : rounds) {
        const std::string edited = "p" + std::to_string(++round);
        SCOPED_TRACE(std::string("killed ") + (afterIt ? "after" : "before") + " its final rename, "
                     + FaultName(fault));
        ASSERT_EQ(EditInANewProcess("Disk A", edited, afterIt ? KillAt::AfterFinalRename : KillAt::BeforeFinalRename),
                  "killed");
        std::vector<std::string> read = LocationsAtStartMeeting(scratch, fault);
        const bool met = !read.empty() && read.back() == "fault met";
        if (met)
            read.pop_back();
        EXPECT_EQ(met, fault != LookFault::None);
        EXPECT_TRUE(read == std::vector<std::string>{"Disk A|" + profile}
                    || read == std::vector<std::string>{"Disk A|" + edited})
            << ::testing::PrintToString(read) << " (before the edit: " << profile << ")";
        if (read == std::vector<std::string>{"Disk A|" + edited})
            profile = edited;
        std::vector<std::string> left;
        for (const std::string &entry : FolderNames(folder))
            if (fileio::IsWritersWorkFile(entry))
                left.push_back(entry);
        EXPECT_EQ(left, std::vector<std::string>{});
    }
    EXPECT_EQ(EditInANewProcess("Disk A", "last", KillAt::Nowhere), "saved");
    EXPECT_EQ(LinesOfANewProcess(scratch, LocationsAtStart), std::vector<std::string>{"Disk A|last"});
    ::unsetenv("QTX_SETTINGS_DIR");
}

template <typename Disk>
class SettingsOnADiskRefusingModes : public ::testing::Test {
protected:
    void TearDown() override { ::unsetenv("QTX_SETTINGS_DIR"); }
};
using RefusingDisks = ::testing::Types<RefusingDisk, GvfsShare, KioLikeDisk, KioFuseShare>;
class RefusingDiskNames {
public:
    template <typename Disk>
    static std::string GetName(int)
    {
        if (std::is_same_v<Disk, KioLikeDisk>)
            return "KioLikeDisk";
        if (std::is_same_v<Disk, KioFuseShare>)
            return "KioFuseShare";
        return std::is_same_v<Disk, GvfsShare> ? "GvfsShare" : "RefusingDisk";
    }
};
TYPED_TEST_SUITE(SettingsOnADiskRefusingModes, RefusingDisks, RefusingDiskNames);

TYPED_TEST(SettingsOnADiskRefusingModes, StartsKeepsRecordsAndFolderSettingsAcrossProcesses)
{
    TypeParam disk;
    if (!disk.Mounted())
        GTEST_SKIP() << "settings on a disk refusing modes not checked: " << disk.WhyNot();
    const bool windowsNames = std::is_same_v<TypeParam, GvfsShare> || std::is_same_v<TypeParam, KioFuseShare>;
    const std::string settings = disk.Folder() + "/settings";
    ::setenv("QTX_SETTINGS_DIR", settings.c_str(), 1);
    MessageBoxRecorder boxes;
    ErrorDialogRecorder warnings;
    {
        CQTXInterface_Private qtx;
        ASSERT_EQ(qtx.Create(nullptr, 0), 0) << (boxes.boxes.empty() ? "" : boxes.boxes[0].text);
        EXPECT_EQ(qtx.GetTmpDir().str(), settings + "/BrondiTmp/BrondiDLLTMP");
        EXPECT_EQ(Failure([&] { qtx.WriteLocation(Location("Alpha", "first")); }), "no failure");
        EXPECT_EQ(Failure([&] { qtx.WriteLocation(Location("Beta")); }), "no failure");
        boxes.answers.push_back(IDYES);  // over the Alpha there
        EXPECT_EQ(Failure([&] { qtx.WriteLocation(Location("Alpha", "edited")); }), "no failure");
        EXPECT_EQ(Failure([&] { qtx.DeleteLocation(qtx.LocationIndexFromName("Beta")); }), "no failure");
        for (const char *command : {"/usr/bin/viewer --old", "/usr/bin/viewer --study"}) {
            boxes.answers.push_back(IDYES);  // over the button of that label, the second time
            EXPECT_EQ(Failure([&] {
                          qtx.CreateUserDefButton("Viewer", command, CUserDefButtonParamType(PTYPE_SAVER));
                      }),
                      "no failure");
        }
        boxes.answers.clear();
        EXPECT_EQ(SaveTemplateAsEditor(qtx, "Cardiac", "CT*"), 0);
        CSelectionProfile profile;
        profile.m_strName = "Rest - Stress";
        profile.m_strTemplateName = "Cardiac";
        EXPECT_EQ(Failure([&] { qtx.WriteSelectionProfile(&profile, false); }), "no failure");
        if (windowsNames) {
            const std::string refused = Failure([&] { qtx.WriteLocation(Location("Lab: Nuclear")); });
            EXPECT_NE(refused.find(": ? * \" \\ | < >"), std::string::npos) << refused;
            EXPECT_EQ(Failure([&] { qtx.WriteLocation(Location("Lab - Nuclear")); }), "no failure");
            const std::string device = Failure([&] {
                qtx.CreateUserDefButton("CON", "/usr/bin/viewer", CUserDefButtonParamType(PTYPE_SAVER));
            });
            EXPECT_NE(device.find("The disk does not accept the file name \"CON.userbutton\""), std::string::npos)
                << device;
        }
        EXPECT_EQ(Failure([&] { qtx.WritePrefs(); }), "no failure");
    }
    std::vector<std::string> expected = {"button|Viewer|/usr/bin/viewer --study",
                                         "location|Alpha|pacs.example|edited", "profile|Rest - Stress|Cardiac",
                                         "template|Cardiac|CT*"};
    if (windowsNames)
        expected.push_back("location|Lab - Nuclear|pacs.example");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(RecordsAtStartOfANewProcess(disk.Local("scratch")), expected);

    // The folder settings saved by one process and then by another (the
    // registry's lock file there since the first), each start reading what
    // the one before saved.
    for (const char *rescan : {"0", "1"}) {
        const auto startAndSave = [rescan]() -> std::vector<std::string> {
            MessageBoxRecorder quiet;
            CQTXInterface_Private qtx;
            if (qtx.Create(nullptr, 0) != 0)
                return {"Create failed"};
            const std::string before = std::to_string(qtx.m_userConfig.m_nAlwaysRescan);
            qtx.m_userConfig.m_nAlwaysRescan = std::atoi(rescan);
            return {"read " + before, Failure([&] { qtx.WritePrefs(); })};
        };
        const std::string before = std::string(rescan) == "0" ? "1" : "0";
        EXPECT_EQ(LinesOfANewProcess(disk.Local("scratch"), startAndSave),
                  (std::vector<std::string>{"read " + before, "no failure"}))
            << "saving AlwaysRescan " << rescan;
    }
}

}  // namespace settings_share
