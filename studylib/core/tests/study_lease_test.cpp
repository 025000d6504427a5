// A writer's lease on every disk a study folder is shared through: station
// A copies a study into a folder with each of its names given slowly (as
// over a slow link), so that its journal stands well past a short lease,
// while station B (its own host name and process ids, support/StationB.h)
// scans the folder every second or so.  A's copy ends whole, listed once by
// both with its one saver, and B removes nothing of A's; a copy killed part
// way is settled by B once its lease has run out, and not before.  On a
// local folder, a Windows share through smbnetfs (B with a mount of its
// own), through gvfs and through KDE's kio-fuse, and the tests' FUSE disk
// answering ENOTTY to every time set and showing every change time as the
// moment of the look (as KDE's kio-fuse does: a lease judged by change
// times would never run out there) or storing 1970 for a time set to now
// (as gvfs does).  Where no renewal takes, the slowed copy fails aloud
// before its lease runs out and leaves nothing.  Root only (B's host-name
// namespace, the mounts); skipped elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FileSteps.h"
#include "JournalLease.h"
#include "StudyFactory.h"
#include "SystemErrorText.h"
#include "TestFolder.h"
#include "WriterNames.h"
#include "support/GvfsShare.h"
#include "support/KioFuseShare.h"
#include "support/RefusingDisk.h"
#include "support/SharedFolderSeries.h"
#include "support/SlowedCopy.h"
#include "support/SmbShare.h"
#include "support/StationB.h"
#include "support/StationScans.h"
#include "support/StudyOperationWalk.h"
#include "support/StudyOperations.h"

namespace fs = std::filesystem;
using station_b::OnStationB;
using station_scans::ScanText;
using station_scans::WholeScan;

namespace {

constexpr int kImages = 6;
// The lease of both stations, and how often B scans.
constexpr double kLeaseSeconds = 6;
constexpr int kScanEveryMilliseconds = 1200;
// A's names: each image's header and data file, and the saver.
constexpr int kNames = 2 * kImages + 1;
// Each name held so that A names for 1.6 leases.
const auto kNameDelay = std::chrono::milliseconds(static_cast<long>(kLeaseSeconds * 1600 / kNames));

enum class Disk { Local, Smbnetfs, Gvfs, KioFuse, TimesRefused, TimesEpoch };

struct DiskCase {
    Disk disk;
    const char *name;
};

class LocalDisk : public TestDisk {
public:
    LocalDisk() : TestDisk("lease_local")
    {
        m_folder = Local("disk");
        m_mounted = true;
    }
};

// What is left in folder once a copy has gone again.
std::vector<std::string> LeftIn(const std::string &folder) { return share_listing::EntriesIn(folder); }

class LeaseOnEveryDisk : public ::testing::TestWithParam<DiskCase> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "not root: station B needs a host-name namespace of its own";
        saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
        switch (GetParam().disk) {
        case Disk::Local: disk = std::make_unique<LocalDisk>(); break;
        case Disk::Smbnetfs: disk = share = std::make_shared<SmbShare>(); break;
        case Disk::Gvfs: disk = std::make_shared<GvfsShare>(); break;
        case Disk::KioFuse: disk = std::make_shared<KioFuseShare>(); break;
        case Disk::TimesRefused:
            disk = std::make_shared<RefusingDisk>(false, std::vector<std::string>{"times=enotty", "ctime=now"});
            break;
        case Disk::TimesEpoch: disk = std::make_shared<RefusingDisk>(false, std::vector<std::string>{"times=epoch"}); break;
        }
        if (!disk->Mounted())
            GTEST_SKIP() << GetParam().name << " not checked: " << disk->WhyNot();
        bShare = share ? share->AddStation() : disk->Folder();
        ASSERT_FALSE(bShare.empty()) << disk->WhyNot();
        const std::string source = disk->Local("study");
        const std::string saver = shared_series::MakeSeries(source, "leas", "Lease Study", kImages);
        saverName = fs::path(saver).filename().string();
        whole = WholeScan(study_walk::Listed(source, true), saverName);
        sourceSaver = saver;
    }
    void TearDown() override
    {
        if (saved)
            SetStudyClassName(STUDY_TYPE_IFILE, saved);
    }

    // A fresh folder of the disk as A sees it, and as B does.
    std::string Folder(const std::string &name, std::string *asB) const
    {
        const std::string path = disk->Folder() + "/" + name;
        fs::remove_all(path);
        fs::create_directories(path);
        *asB = bShare + "/" + name;
        return path;
    }
    // A scan B may show while A's copy runs: nothing of it (its saver's
    // name perhaps claimed), or all of it.
    bool WholeOrNone(const std::string &seen) const
    {
        return seen == whole || seen == "none\nsavers" || seen == "none\nsavers " + saverName;
    }


    // A's slowed copy into f (fB as B sees it) while B scans it every
    // little while until A has ended.
    slowed_copy::Outcome SlowedCopyWhileBScans(const std::string &f, const std::string &fB, bool renewable) const
    {
        return slowed_copy::WhileScanned(sourceSaver, f, fB, renewable, kNameDelay, kScanEveryMilliseconds,
                                         [this](const std::string &seen) { return WholeOrNone(seen); });
    }

    std::shared_ptr<TestDisk> disk;
    std::shared_ptr<SmbShare> share;
    std::string bShare, sourceSaver, saverName, whole;
    const char *saved = nullptr;
    const fileio::testing::LeaseScope lease{kLeaseSeconds};
};

}  // namespace

// A's copy, its names given slowly for 1.6 leases, ends whole while B
// scans: exit 0, one saver, listed once by both, nothing of A's removed
// and nothing temporary left.  Then A's copy into another folder is killed
// as it gives its fourth name: B lists nothing of it while the lease runs,
// and once it has run out settles it, the folder empty on both stations.
TEST_P(LeaseOnEveryDisk, ASlowedCopyOutlivesItsLeaseWholeAndAKilledOneIsSettledAfterIt)
{
    {
        SCOPED_TRACE("A's slowed copy");
        std::string fB;
        const std::string f = Folder("F", &fB);
        const slowed_copy::Outcome o = SlowedCopyWhileBScans(f, fB, true);
        EXPECT_EQ(o.said, "copied");
        EXPECT_GE(o.naming, static_cast<long>(kLeaseSeconds * 1500)) << "A's names took less than 1.5 leases";
        EXPECT_EQ(o.part, "-") << "B listed part of A's study";
        EXPECT_EQ(o.last, whole) << "B, after A's copy";
        EXPECT_EQ(ScanText(f), whole) << "A, after its copy";
        EXPECT_EQ(study_walk::WorkFilesIn(f), std::vector<std::string>{});
        std::printf("[ NOTE     ] %s: A named for %ld ms, B scanned %ld times\n", GetParam().name, o.naming, o.scans);
    }
    {
        SCOPED_TRACE("A's slowed copy killed as it gives its fourth name");
        std::string gB;
        const std::string g = Folder("G", &gB);
        int told = -1, result = -1;
        const pid_t a = slowed_copy::Start(sourceSaver, g, true, kNameDelay, &told, &result);
        ASSERT_GT(a, 0) << "A did not start";
        int names = 0;
        for (char byte; names < 4;) {
            const ssize_t n = ::read(told, &byte, 1);
            if (n == 1)
                ++names;
            else if (n == 0 || errno != EINTR)
                break;
        }
        ::kill(a, SIGKILL);
        slowed_copy::Reap(a);
        ::close(told);
        ::close(result);
        ASSERT_EQ(names, 4) << "A's copy ended before its fourth name";
        const std::string settled = OnStationB(
            [&] {
                const auto start = std::chrono::steady_clock::now();
                const auto end = start + std::chrono::seconds(static_cast<long>(4 * kLeaseSeconds) + 60);
                std::string part = "-";
                bool clear = false;
                while (!clear && std::chrono::steady_clock::now() < end) {
                    const std::string seen = ScanText(gB);
                    if (part == "-" && (!WholeOrNone(seen) || seen == whole))
                        part = seen;
                    clear = seen == "none\nsavers" && study_walk::WorkFilesIn(gB).empty();
                    if (!clear)
                        std::this_thread::sleep_for(std::chrono::milliseconds(kScanEveryMilliseconds));
                }
                const long after = static_cast<long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count());
                return std::string(clear ? "settled" : "not settled") + "\n" + std::to_string(after) + "\n" + part;
            },
            bShare);
        const std::size_t first = settled.find('\n'), second = settled.find('\n', first + 1);
        ASSERT_NE(second, std::string::npos) << settled;
        EXPECT_EQ(settled.substr(0, first), "settled") << settled;
        // Not before the lease: A renewed its journal up to its end.
        const long after = std::atol(settled.c_str() + first + 1);
        EXPECT_GE(after, static_cast<long>(kLeaseSeconds * 500)) << "settled too early";
        EXPECT_EQ(settled.substr(second + 1), "-") << "B listed A's killed copy";
        EXPECT_EQ(ScanText(g), "none\nsavers") << "A, after B settled it";
        EXPECT_EQ(LeftIn(g), std::vector<std::string>{});
        std::printf("[ NOTE     ] %s: B settled the killed copy %ld ms after the kill\n", GetParam().name, after);
    }
}

// Where no renewal of the journal takes, A's slowed copy fails aloud once
// its journal has gone unrenewed for half the lease, before B could take it
// for dead: the reason says the lease could not be kept, B never lists part
// of the study, and nothing of the copy is left in the folder.
TEST_P(LeaseOnEveryDisk, ASlowedCopyWhoseLeaseTakesNoRenewalFailsBeforeItRunsOutAndLeavesNothing)
{
    std::string fB;
    const std::string f = Folder("F", &fB);
    const slowed_copy::Outcome o = SlowedCopyWhileBScans(f, fB, false);
    EXPECT_NE(o.said.find("failed: "), std::string::npos) << o.said;
    EXPECT_NE(o.said.find(SystemErrorText(ENOLCK)), std::string::npos) << o.said;
    EXPECT_LT(o.naming, static_cast<long>(kLeaseSeconds * 1000)) << "failed only after its lease";
    EXPECT_GE(o.naming, static_cast<long>(kLeaseSeconds * 300)) << "failed at once";
    EXPECT_EQ(o.part, "-") << "B listed part of A's study";
    EXPECT_EQ(o.last, "none\nsavers");
    EXPECT_EQ(ScanText(f), "none\nsavers");
    EXPECT_EQ(LeftIn(f), std::vector<std::string>{});
    std::printf("[ NOTE     ] %s: A failed %ld ms after its first name: %s\n", GetParam().name, o.naming,
                o.said.c_str());
}

INSTANTIATE_TEST_SUITE_P(Disks, LeaseOnEveryDisk,
                         ::testing::Values(DiskCase{Disk::Local, "local"}, DiskCase{Disk::Smbnetfs, "smbnetfs"},
                                           DiskCase{Disk::Gvfs, "gvfs"}, DiskCase{Disk::KioFuse, "kio_fuse"},
                                           DiskCase{Disk::TimesRefused, "times_enotty"},
                                           DiskCase{Disk::TimesEpoch, "times_epoch"}),
                         [](const ::testing::TestParamInfo<DiskCase> &info) { return std::string(info.param.name); });
