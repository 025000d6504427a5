// Study folders on disks that refuse every mode change (ENOTSUP) and every
// open of an existing file for writing in place, without hard links (EPERM),
// that only this user can enter: the tests' own FUSE disk
// (support/RefusingDisk.h, wherever FUSE runs) and a Windows share as a GNOME
// desktop mounts it (gvfsd-fuse over Samba, support/GvfsShare.h, root
// only); and disks that answer ENOTTY to every mode and time set and zeros
// to statvfs, taking in-place writes: the tests' disk as KDE's share mount
// serves it, and a Windows share as a KDE desktop hands it to other programs
// (kio-fuse over Samba, support/KioFuseShare.h, root only).  What each disk
// does, as the file layer's probe finds it (DiskAbilities.h).  A study
// copies on whole; scans by two processes leave one saver; a third opens it
// for change; it copies back and moves on, within and off
// the disk, byte for byte and leaving nothing temporary; an archive there
// is unpacked; a move while an image is held open ends whole in one folder;
// copies killed at every step and at random moments leave no partial study.
// On a disk that others may enter, a refused mode stays a failure.  One
// disk serves every test of a kind; each test works in a folder of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "CompanionTestStdy.h"
#include "DiskAbilities.h"
#include "FileCopy.h"
#include "FileSteps.h"
#include "FolderDisk.h"
#include "OwnModes.h"
#include "SharesSeen.h"
#include "StagedStudyFiles.h"
#include "StudyFactory.h"
#include "WalkSample.h"
#include "WriterNames.h"
#include "support/ArchiveOnDisk.h"
#include "support/ChildProcess.h"
#include "support/GvfsShare.h"
#include "support/KioFuseShare.h"
#include "support/RefusingDisk.h"
#include "support/SeriesOnDisk.h"
#include "support/SmbShare.h"
#include "support/StudyOperationWalk.h"
#include "support/StudyOperations.h"
#include "support/TextFiles.h"

namespace fs = std::filesystem;
using study_walk::Listed;

namespace refusing_disk_test {

constexpr int kImages = 6;

// The files of folder by name with their bytes, savers left out (a copy's
// saver names its own folder); "temporary" for a writer's work file or a
// file the disk keeps for one removed while open.
std::map<std::string, std::string> ImagesIn(const std::string &folder)
{
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (fileio::IsWritersWorkFile(name) || name.rfind(".fuse_hidden", 0) == 0)
            files[name] = "temporary";
        else if (!study_walk::IsSaverName(name) && name != "Brondi.qvi")
            files[name] = ReadText(entry.path().string());
    }
    return files;
}

// The names of files, temporary ones marked so.
std::vector<std::string> NamesOf(const std::map<std::string, std::string> &files)
{
    std::vector<std::string> names;
    for (const auto &[name, bytes] : files)
        names.push_back(bytes == "temporary" ? name + " (temporary)" : name);
    return names;
}

int SaversIn(const std::string &folder)
{
    int savers = 0;
    for (const auto &entry : fs::directory_iterator(folder))
        savers += study_walk::IsSaverName(entry.path().filename().string());
    return savers;
}

std::string SaverIn(const std::string &folder)
{
    for (const auto &entry : fs::directory_iterator(folder))
        if (study_walk::IsSaverName(entry.path().filename().string()))
            return entry.path().string();
    return "";
}

// What a scan in another process lists, when it is what was expected.
std::vector<std::string> ListedByAnotherProcess(const std::string &folder, const std::vector<std::string> &expected)
{
    return RunInChild([&] {
               // (A new process knows nothing this one saw.)
               shares_seen_testing::ForgetThisProcess();
               return Listed(folder, true) == expected ? 0 : 1;
           }) == 0
               ? expected
               : std::vector<std::string>{"another process listed otherwise"};
}

struct RefusingDiskKind {
    using Disk = RefusingDisk;
    static constexpr const char *kType = "fuse.refusing_disk";
    static constexpr int kModeError = ENOTSUP;
    static constexpr bool kInPlaceWrites = false;
};
struct GvfsShareKind {
    using Disk = GvfsShare;
    static constexpr const char *kType = "fuse.gvfsd-fuse";
    static constexpr int kModeError = ENOTSUP;
    static constexpr bool kInPlaceWrites = false;
};
struct KioLikeDiskKind {
    using Disk = KioLikeDisk;
    static constexpr const char *kType = "fuse.refusing_disk";
    static constexpr int kModeError = ENOTTY;
    static constexpr bool kInPlaceWrites = true;
};
struct KioFuseShareKind {
    using Disk = KioFuseShare;
    static constexpr const char *kType = "fuse.kio-fuse";
    static constexpr int kModeError = ENOTTY;
    static constexpr bool kInPlaceWrites = true;
};

template <typename Kind>
class OnADiskRefusingModes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_disk = new typename Kind::Disk(); }
    static void TearDownTestSuite()
    {
        delete s_disk;
        s_disk = nullptr;
    }
    void SetUp() override
    {
        if (!s_disk->Mounted())
            GTEST_SKIP() << "not checked on " << Kind::kType << ": " << s_disk->WhyNot();
        saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder = s_disk->Folder() + "/" + name;
        local = s_disk->Local(name);
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        if (saved)
            SetStudyClassName(STUDY_TYPE_IFILE, saved);
    }

    inline static typename Kind::Disk *s_disk = nullptr;
    const char *saved = nullptr;
    std::string folder, local;  // this test's own on the disk, and beside it
};

using DiskKinds = ::testing::Types<RefusingDiskKind, GvfsShareKind, KioLikeDiskKind, KioFuseShareKind>;
class DiskKindNames {
public:
    template <typename Kind>
    static std::string GetName(int)
    {
        if (std::is_same_v<Kind, KioLikeDiskKind>)
            return "KioLikeDisk";
        if (std::is_same_v<Kind, KioFuseShareKind>)
            return "KioFuseShare";
        return std::is_same_v<Kind, GvfsShareKind> ? "GvfsShare" : "RefusingDisk";
    }
};
TYPED_TEST_SUITE(OnADiskRefusingModes, DiskKinds, DiskKindNames);

TYPED_TEST(OnADiskRefusingModes, TheDiskRefusesModesAndInPlaceWritesAndOnlyThisUserEntersIt)
{
    const std::string file = this->folder + "/probe";
    WriteText(file, "probe");
    errno = 0;
    EXPECT_NE(::chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(errno, TypeParam::kModeError);
    for (const int access : {O_RDWR, O_WRONLY}) {
        errno = 0;
        const int inPlace = ::open(file.c_str(), access | O_CLOEXEC);
        if (TypeParam::kInPlaceWrites) {
            EXPECT_GE(inPlace, 0) << "an open for writing in place: " << std::strerror(errno);
            if (inPlace >= 0)
                ::close(inPlace);
        } else {
            EXPECT_EQ(inPlace, -1);
            EXPECT_EQ(errno, ENOTSUP) << "no open for writing in place (" << access << ")";
        }
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0) << "truncated on open: " << std::strerror(errno);
    EXPECT_EQ(::write(fd, "again", 5), 5);
    errno = 0;
    EXPECT_NE(::fchmod(fd, 0600), 0);
    EXPECT_EQ(errno, TypeParam::kModeError);
    EXPECT_EQ(::close(fd), 0);
    errno = 0;
    EXPECT_NE(::link(file.c_str(), (file + "-linked").c_str()), 0);
    EXPECT_EQ(errno, EPERM) << "no hard links";

    const fileio::FolderDisk disk = fileio::DiskOfFolder(this->folder);
    EXPECT_EQ(disk.type, TypeParam::kType);
    EXPECT_FALSE(disk.othersAllowed);
    EXPECT_TRUE(fileio::OnlyThisUserCanEnter(this->folder));
    // So the modes the library sets only to keep others out are no failure.
    EXPECT_EQ(fileio::SetOwnMode(file, 0600), 0);
    EXPECT_EQ(fileio::CopyFileNoReplace(file, this->folder + "/copied"), 0);
    EXPECT_EQ(ReadText(this->folder + "/copied"), "again");
}

TYPED_TEST(OnADiskRefusingModes, AStudyCopiesOnScansToOneSaverOpensForChangeCopiesBackAndMovesWhole)
{
    const std::string source = this->local + "/source";
    const std::string saver = PutSeries(source, "img", "Disk Dora", kImages);
    ASSERT_FALSE(saver.empty());
    const std::map<std::string, std::string> images = ImagesIn(source);
    ASSERT_EQ(images.size(), 2u * kImages);
    // One study of every image (each a header and its data).
    const std::vector<std::string> one = Listed(source, true);
    ASSERT_EQ(one, std::vector<std::string>{"Disk Dora|1|single|6 files"});

    const std::string onDisk = this->folder + "/copied";
    fs::create_directories(onDisk);
    ASSERT_TRUE(RunStudyOperation(StudyOperation::Copy, saver, onDisk));
    EXPECT_EQ(ImagesIn(onDisk), images);
    EXPECT_EQ(SaversIn(onDisk), 1);
    // Scanned here and by another process: the saver there serves both.
    EXPECT_EQ(Listed(onDisk, true), one);
    EXPECT_EQ(ListedByAnotherProcess(onDisk, one), one);
    EXPECT_EQ(SaversIn(onDisk), 1) << "a scan added a saver for images a saver names";

    // Opened for change by a third process: the saver is read, may be
    // changed, and is, by a replace of the whole file.
    EXPECT_EQ(RunInChild([&] {
                  std::unique_ptr<CPtStdy> study = StudyOf(SaverIn(onDisk));
                  if (!study)
                      return 1;
                  if (study->m_Saver->IsReadOnly())
                      return 2;
                  study->m_Saver->WriteStudyDesc();
                  return 0;
              }),
              0)
        << "1: not opened, 2: opened read-only, 92: the change failed";
    EXPECT_EQ(Listed(onDisk, true), one);
    EXPECT_EQ(SaversIn(onDisk), 1);

    const std::string back = this->local + "/back";
    fs::create_directories(back);
    ASSERT_TRUE(RunStudyOperation(StudyOperation::Copy, SaverIn(onDisk), back));
    EXPECT_EQ(ImagesIn(back), images);
    EXPECT_EQ(Listed(back, true), one);

    // Moved from the local folder onto the disk, then within the disk.
    const std::string movedOn = this->folder + "/moved-on", movedWithin = this->folder + "/moved-within";
    fs::create_directories(movedOn);
    fs::create_directories(movedWithin);
    ASSERT_TRUE(RunStudyOperation(StudyOperation::Move, SaverIn(back), movedOn)) << LastMoveFailure();
    EXPECT_EQ(ImagesIn(movedOn), images);
    EXPECT_EQ(ImagesIn(back), (std::map<std::string, std::string>{}));
    ASSERT_TRUE(RunStudyOperation(StudyOperation::Move, SaverIn(movedOn), movedWithin)) << LastMoveFailure();
    EXPECT_EQ(ImagesIn(movedWithin), images);
    EXPECT_EQ(ImagesIn(movedOn), (std::map<std::string, std::string>{}));
    EXPECT_EQ(Listed(movedWithin, true), one);
    EXPECT_EQ(SaversIn(movedWithin), 1);
    EXPECT_EQ(study_walk::WorkFilesIn(this->folder), std::vector<std::string>{});
}

// Six images copied onto the disk through this computer's mount as the
// desktop's file manager does (no saver with them), then scanned first by a
// new process: listed whole with one saver, which the next new process
// lists from.
TYPED_TEST(OnADiskRefusingModes, AStudyCopiedOnThroughTheMountIsListedWholeByANewProcessFirstScan)
{
    const std::string source = this->local + "/source";
    const std::string saver = PutSeries(source, "img", "Disk Dora", kImages);
    ASSERT_FALSE(saver.empty());
    const std::vector<std::string> one = Listed(source, true);
    const std::string onDisk = this->folder + "/put";
    fs::create_directories(onDisk);
    for (const auto &entry : fs::directory_iterator(source))
        if (!study_walk::IsSaverName(entry.path().filename().string()))
            WriteText(onDisk + "/" + entry.path().filename().string(), ReadText(entry.path().string()));
    EXPECT_EQ(ListedByAnotherProcess(onDisk, one), one);
    EXPECT_EQ(SaversIn(onDisk), 1);
    EXPECT_EQ(ListedByAnotherProcess(onDisk, one), one);
    EXPECT_EQ(SaversIn(onDisk), 1);
    EXPECT_EQ(study_walk::WorkFilesIn(onDisk), std::vector<std::string>{});
}

TYPED_TEST(OnADiskRefusingModes, AStudyArchiveThereIsUnpackedByAScan)
{
    ExpectArchiveUnpackedByScan(this->folder, this->local);
}

TYPED_TEST(OnADiskRefusingModes, AMoveWhileAnImageIsHeldOpenEndsWithTheStudyWholeInOneFolder)
{
    const std::string from = this->folder + "/from", to = this->folder + "/to";
    const std::string saver = PutSeries(from, "img", "Disk Dora", kImages);
    ASSERT_FALSE(saver.empty());
    fs::create_directories(to);
    const std::map<std::string, std::string> images = ImagesIn(from);
    const std::vector<std::string> one = Listed(from, true);
    // Moved by a program that ends then, as a viewer elsewhere holds an image.
    const std::string whyFile = this->local + "/why.txt";
    int status = -1;
    {
        HeldOpen viewer(from + "/img12.raw");
        ASSERT_TRUE(viewer.Holding());
        status = RunInChild([&] {
            std::unique_ptr<CPtStdy> study = StudyOf(saver);
            if (!study)
                return 2;
            const bool moved = study->MoveStudy((to + "/").c_str()) == 0;
            WriteText(whyFile, LastMoveFailure());
            return moved ? 0 : 1;
        });
    }
    ASSERT_TRUE(status == 0 || status == 1) << "2: no study; else the move did not end: " << status;
    const bool moved = status == 0;
    const std::string why = ReadText(whyFile);
    if (moved) {
        EXPECT_EQ(why, "");
        EXPECT_EQ(Listed(to, true), one);
        EXPECT_EQ(Listed(from), std::vector<std::string>{});
    } else {
        EXPECT_NE(why.find(from + "/img12.raw"), std::string::npos) << why;
        EXPECT_NE(why.find('('), std::string::npos) << "the cause: " << why;
        EXPECT_EQ(Listed(from, true), one);
        EXPECT_EQ(Listed(to), std::vector<std::string>{});
    }
    // Whatever the disk keeps for a file removed while open goes once
    // closed; a held source the disk would not remove is left under its
    // work name with the move's journals, for the next scans of the folders
    // to settle.
    const std::string whole = moved ? to : from, left = moved ? from : to;
    EXPECT_TRUE(smb_share::WaitFor(
        [&] {
            Listed(from);
            Listed(to);
            return ImagesIn(whole) == images && ImagesIn(left).empty();
        },
        60))
        << "whole in " << whole << ": " << ::testing::PrintToString(NamesOf(ImagesIn(whole))) << "; left in " << left
        << ": " << ::testing::PrintToString(NamesOf(ImagesIn(left)));
    EXPECT_EQ(Listed(whole, true), one);
}

TYPED_TEST(OnADiskRefusingModes, CopiesKilledAtEveryStepAndAtRandomMomentsLeaveNoPartialStudy)
{
    constexpr int kKilled = 77;
    const std::string saver = PutSeries(this->local + "/source", "img", "Disk Dora", 2);
    ASSERT_FALSE(saver.empty());
    const std::vector<std::string> whole = Listed(this->local + "/source", true);
    // The copy's steps, counted without a fault.
    const std::string counted = this->local + "/counted";
    fs::create_directories(counted);
    fileio::testing::ArmFailure(LONG_MAX, EIO);
    ASSERT_TRUE(RunStudyOperation(StudyOperation::Copy, saver, counted));
    const long steps = fileio::testing::StepsTaken();
    fileio::testing::Disarm();
    ASSERT_GE(steps, 7) << "fewer steps than the kills this test counts on";

    const auto expectNoPartialStudy = [&](const std::string &into, const std::string &when) {
        const std::vector<std::string> listed = Listed(into, true);
        EXPECT_TRUE(listed.empty() || listed == whole) << when << ": " << ::testing::PrintToString(listed);
        // The next copy ends whole (or finds the whole study there).
        if (listed.empty()) {
            EXPECT_TRUE(RunStudyOperation(StudyOperation::Copy, saver, into)) << when;
        }
        EXPECT_EQ(Listed(into, true), whole) << when;
        EXPECT_EQ(study_walk::WorkFilesIn(into), std::vector<std::string>{}) << when;
    };
    // Every step in the normal build; under the sanitizers, where each kill
    // forks an instrumented process, a sample of them (WalkSample.h).
    const fileio::testing::SampledWalks sampled;
    const std::string kinds = this->local + "/kinds";
    const fileio::testing::WalkPoints points(
        [&] { fs::create_directories(kinds); }, [&] { RunStudyOperation(StudyOperation::Copy, saver, kinds); }, 0);
    for (long step = points.next(0); step <= steps; step = points.next(step)) {
        const std::string into = this->folder + "/step" + std::to_string(step);
        fs::create_directories(into);
        const int status = RunInChild([&] {
            fileio::testing::ArmExit(step, kKilled);
            return RunStudyOperation(StudyOperation::Copy, saver, into) ? 0 : 1;
        });
        EXPECT_TRUE(status == kKilled || status == 0) << "step " << step << ": " << status;
        expectNoPartialStudy(into, "killed at step " + std::to_string(step));
    }
    // SIGKILL at random moments of a copy: up to a whole copy's time.
    const std::string timed = this->folder + "/timed";
    fs::create_directories(timed);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunStudyOperation(StudyOperation::Copy, saver, timed));
    const auto copyTime = std::chrono::steady_clock::now() - started;
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    // With the kills at every step, well over ten in all.
    for (int kill = 0; kill < 4; ++kill) {
        const std::string into = this->folder + "/random" + std::to_string(kill);
        fs::create_directories(into);
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(RunStudyOperation(StudyOperation::Copy, saver, into) ? 0 : 1);
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(copyTime * std::uniform_real_distribution<double>(0, 1)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        expectNoPartialStudy(into, "killed at a random moment (" + std::to_string(kill) + ")");
    }
}

// The tests' disk mounted so that others may enter it: there a mode the
// library sets to keep them out cannot be given, and the copy fails.
TEST(ARefusedModeOnADiskOthersMayEnter, StaysAFailure)
{
    RefusingDisk disk(true);
    if (!disk.Mounted())
        GTEST_SKIP() << "a disk others may enter not checked: " << disk.WhyNot();
    ASSERT_TRUE(fileio::DiskOfFolder(disk.Folder()).othersAllowed);
    const std::string source = disk.Local("local") + "/image";
    WriteText(source, "image");
    EXPECT_EQ(fileio::SetOwnMode(disk.Folder(), 0700), ENOTSUP);
    EXPECT_EQ(fileio::CopyFileNoReplace(source, disk.Folder() + "/image"), ENOTSUP);
    EXPECT_FALSE(fs::exists(disk.Folder() + "/image"));
    EXPECT_EQ(study_walk::WorkFilesIn(disk.Folder()), std::vector<std::string>{});
}

// What the file layer's probe finds each disk does, and that it leaves
// nothing behind.  Answers a disk does not settle (a local folder's case,
// what FUSE itself does with an open file's removal) are not compared.
TEST(TheDiskProbe, FindsWhatEachDiskDoes)
{
    struct Case {
        const char *disk;
        bool modes, times, timeToNow, hardLinks, symbolicLinks, space;
        int modeError, timeError;
    };
    const Case cases[] = {
        {"local", true, true, true, true, true, true, 0, 0},
        {"gvfs-like", false, true, true, false, false, true, ENOTSUP, 0},
        {"kio-like", false, false, false, false, false, false, ENOTTY, ENOTTY},
    };
    const TempFolder local("disk_probe");
    RefusingDisk gvfsLike;
    KioLikeDisk kioLike;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.disk);
        const std::string name = c.disk;
        std::string folder;
        if (name == "local")
            folder = local.file("probed");
        else {
            const RefusingDisk &disk = name == "kio-like" ? kioLike : gvfsLike;
            if (!disk.Mounted()) {
                std::printf("not checked on the %s disk: %s\n", c.disk, disk.WhyNot().c_str());
                continue;
            }
            folder = disk.Folder() + "/probed";
        }
        fs::create_directories(folder);
        fileio::testing::ForgetDiskAbilities();
        const long before = fileio::testing::DiskProbesMade();
        const fileio::DiskAbilities d = fileio::AbilitiesOfDisk(folder);
        ASSERT_TRUE(d.probed);
        EXPECT_EQ(fileio::testing::DiskProbesMade(), before + 1);
        EXPECT_EQ(d.keepsModes, c.modes);
        EXPECT_EQ(d.modeError, c.modeError);
        EXPECT_EQ(d.setsTimes, c.times);
        EXPECT_EQ(d.setsTimeToNow, c.timeToNow);
        EXPECT_EQ(d.timeError, c.timeError);
        EXPECT_EQ(d.hardLinks, c.hardLinks);
        EXPECT_EQ(d.symbolicLinks, c.symbolicLinks);
        EXPECT_TRUE(d.exclusiveCreate);
        EXPECT_TRUE(d.noReplaceRename);
        EXPECT_EQ(d.reportsSpace, c.space);
        if (name != "local") {
            EXPECT_FALSE(d.foldsCase);
            EXPECT_EQ(d.hardLinkError, EPERM);
            EXPECT_EQ(d.symbolicLinkError, c.modeError);
        }
        EXPECT_EQ(fs::is_empty(folder), true) << "the probe left files";
    }
}

}  // namespace refusing_disk_test
