// A fetch from the plain FTP folder, the FTP study store and the HTTP
// transfer service into a folder, broken part way: the disk fills while the
// study arrives (or just as its files are to be named), the user stops it,
// or the process is killed.  Each time the fetch fails naming its cause, the
// folder's next listing shows no study (none with fewer images than it has),
// no work file outlives that listing, and the fetch run again with room
// brings the study whole and once.  The study: 40 DICOM images of 64 KB
// made by pydicom, fetched with `locprobe LOC transfer ROW... --to DIR --copy`
// from pyftpdlib and from the Python service peer on loopback, sending
// slowly enough that a stop or a kill lands while the images arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "BrondiException.h"
#include "Location.h"
#include "LocationTestSupport.h"
#include "PartialFetchChecks.h"
#include "Selector.h"
#include "StudyOnPeers.h"
#include "support/TempFolder.h"
#include "support/TextFiles.h"

namespace fs = std::filesystem;

namespace {

// The FTP server throttles each file on its own, and the FTP folder fetches
// each image over a connection of its own: there the rate is below an
// image's size, so that a stop or a kill after the first few images lands
// part way, and the fetch again (not to be broken) goes to an unthrottled
// server.
constexpr int kSlowFileRate = 32768;

enum class Kind { FtpFolder, FtpStore, HttpService };
enum class Break {
    DiskFull,           // the disk fills while the images arrive
    DiskFullAtNaming,   // every image fits, the set's journal does not
    Stop,               // the transfer status's Stop, from another thread
    Kill,               // locprobe killed (SIGKILL)
};

const char *KindName(Kind k)
{
    switch (k) {
    case Kind::FtpFolder: return "FtpFolder";
    case Kind::FtpStore: return "FtpStore";
    case Kind::HttpService: return "HttpService";
    }
    return "";
}

const char *BreakName(Break b)
{
    switch (b) {
    case Break::DiskFull: return "DiskFull";
    case Break::DiskFullAtNaming: return "DiskFullAtNaming";
    case Break::Stop: return "Stop";
    case Break::Kill: return "Kill";
    }
    return "";
}

void PrintTo(Kind k, std::ostream *out) { *out << KindName(k); }
void PrintTo(Break b, std::ostream *out) { *out << BreakName(b); }

// Regular files of folder that are not the library's work files.
std::vector<std::string> PlainFilesIn(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const std::string &name : FilesBelow(folder))
        if (!fileio::IsWritersWorkFile(fs::path(name).filename().string()))
            names.push_back(name);
    return names;
}

const auto *const kSmallDisks = ::testing::AddGlobalTestEnvironment(new SmallDisksMountable);

class PartialFetch : public StudyOnPeers<::testing::TestWithParam<std::tuple<Kind, Break>>> {
protected:
    void SetUp() override
    {
        StudyOnPeers::SetUp();
        if (HasFatalFailure())
            return;
        const auto [kind, how] = GetParam();
        m_kind = kind;
        m_break = how;
        switch (kind) {
        case Kind::FtpFolder: StartFtpFolder(how == Break::Stop || how == Break::Kill ? kSlowFileRate : 0); break;
        case Kind::FtpStore: StartFtpStore(); break;
        case Kind::HttpService: StartHttpService(); break;
        }
    }

    // Bytes the images take on a file system of 4 KB pages.
    static std::uintmax_t PagesOfImages(const fs::path &folder)
    {
        std::uintmax_t bytes = 0;
        for (int n = 1; n <= kImages; ++n)
            bytes += (fs::file_size(folder / ImageName(n)) + 4095) / 4096 * 4096;
        return bytes;
    }

    static void TearDownTestSuite()
    {
        delete s_store;
        s_store = nullptr;
        StudyOnPeers::TearDownTestSuite();
    }

    // The study put into a fresh store by the library, one row of level 1.
    // The cases only fetch from the store: the first puts the study, the
    // others start from a copy of the store it made (a put through
    // locprobe, with its listing, costs more than a fetch).
    void StartFtpStore()
    {
        fs::create_directories(m_peerRoot.path() / "studies");
        StartFtp(kRate);
        WriteText(m_location, FtpLocation("Brondi FTP Server", "studies"));
        m_args = {"transfer", "0"};
        if (s_store) {
            fs::copy(s_store->path(), m_peerRoot.path() / "studies", fs::copy_options::recursive);
            return;
        }
        const TempFolder source("partial_fetch_store_source");
        for (int n = 1; n <= kImages; ++n)
            fs::copy_file(s_study->path() / ImageName(n), source.path() / ImageName(n));
        std::string failure;
        const std::vector<ListedStudy> listed = ListStudies(source.path().string(), m_work.path().string(), &failure);
        ASSERT_EQ(listed.size(), 1u) << failure;
        const std::string saver = JsonField(listed[0].line, "#15");
        LocprobeResult r = RunLocprobe(m_location, {"init"});
        ASSERT_EQ(r.exitCode, 0) << r.all;
        r = RunLocprobe(m_location, {"put", saver});
        ASSERT_EQ(r.exitCode, 0) << r.all;
        auto *store = new TempFolder("partial_fetch_store");
        fs::copy(m_peerRoot.path() / "studies", store->path(), fs::copy_options::recursive);
        s_store = store;
    }

    // Stopped, in this process as the transfer dialog does: the rows are
    // searched as locprobe does, the fetch runs here and another thread
    // stops it once some images are on their way.  The call returns, and
    // nothing of it is left, not even a work file.
    void FetchAndStop(const std::string &folder)
    {
        CLocation location;
        ASSERT_TRUE(location.Read(m_location));
        CSelector selector(location, false);
        CMatch key = selector.CreateMatch();
        if (!m_key.empty()) {
            CMatchValue value = key.GetField(0);
            value.SetFromText(m_key.substr(2));
            key.SetField(0, value);
        }
        std::vector<CMatch> keys{key}, rows;
        selector.Search(1, keys, rows);
        if (m_kind == Kind::HttpService) {
            keys.swap(rows);
            rows.clear();
            selector.Search(2, keys, rows);
        }
        ASSERT_EQ(rows.size(), m_kind == Kind::FtpFolder ? std::size_t(kImages) : 1u);
        std::atomic<bool> ended{false}, stoppedPartWay{false};
        std::thread stopper([&] {
            while (!ended && !SomeArrived(folder))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            stoppedPartWay = !ended;
            selector.m_TransferStatus.RequestStop();
        });
        const std::string failure = Failure([&] { selector.Transfer(rows, folder.c_str()); });
        ended = true;
        stopper.join();
        EXPECT_EQ(failure, "no failure") << "a stop is no failure";
        EXPECT_TRUE(stoppedPartWay) << "the fetch ended before it could be stopped";
        EXPECT_TRUE(selector.m_TransferStatus.IsStopRequested());
        EXPECT_EQ(FilesBelow(folder), std::vector<std::string>()) << "the stopped call leaves nothing";
    }

    // Some of the study is on its way into folder: a few images staged (the
    // store's one archive: its work file).
    bool SomeArrived(const std::string &folder) const
    {
        return WorkFilesIn(folder).size() >= (m_kind == Kind::FtpStore ? 1u : 3u);
    }

    // The folder as the user's next look shows it: no study, and neither a
    // file of the fetch nor a work file left once it has been listed.
    void ExpectNothingListed(const std::string &folder)
    {
        std::string failure;
        const std::vector<ListedStudy> studies = ListStudies(folder, m_work.path().string(), &failure);
        EXPECT_TRUE(failure.empty()) << failure;
        for (const ListedStudy &s : studies)
            ADD_FAILURE() << "a study is listed after the broken fetch: " << s.line;
        EXPECT_EQ(WorkFilesIn(folder), std::vector<std::string>());
        std::vector<std::string> left;
        for (const std::string &name : PlainFilesIn(folder))
            if (name.find("img_") != std::string::npos)
                left.push_back(name);
        EXPECT_EQ(left, std::vector<std::string>()) << "images of the broken fetch are left";
    }

    // The fetch again: one study of 40 images, each file once and byte for
    // byte, nothing numbered beside it.
    void ExpectFetchedWholeAndOnce(const std::string &folder)
    {
        if (m_kind == Kind::FtpFolder) {
            StartFtp(0);
            WriteText(m_location, FtpLocation("FTP Server", "study/"));
        }
        const LocprobeResult r = RunLocprobe(m_location, FetchArgs(folder));
        ASSERT_EQ(r.exitCode, 0) << r.all;
        ExpectStudyWholeAndOnce(folder);
    }

    Kind m_kind = Kind::FtpFolder;
    Break m_break = Break::DiskFull;
    inline static TempFolder *s_store = nullptr;  // the store as the first put left it
};

TEST_P(PartialFetch, LeavesNoPartialStudyAndFetchesWholeAgain)
{
    switch (m_break) {
    case Break::DiskFull:
    case Break::DiskFullAtNaming: {
        // Room for 15 of the 40 images; or for every image to the byte,
        // and nothing more.
        const std::size_t room = m_break == Break::DiskFull ? 1u << 20 : PagesOfImages(s_study->path());
        SmallFileSystem disk(room);
        if (disk.MountingRefused())
            GTEST_SKIP() << "not checked: a fetch into a disk that fills (" << disk.Why() << ")";
        ASSERT_TRUE(disk.Mounted()) << disk.Why();
        const LocprobeResult r = RunLocprobe(m_location, FetchArgs(disk.Path()));
        EXPECT_EQ(r.exitCode, 1) << r.all;
        EXPECT_NE(r.all.find("No space left on device"), std::string::npos) << r.all;
        if (m_break == Break::DiskFullAtNaming) {
            EXPECT_NE(r.all.find("Can't put the fetched files in place"), std::string::npos) << r.all;
        }
        ExpectNothingListed(disk.Path());
        ASSERT_TRUE(disk.Grow(64u << 20)) << std::strerror(errno);
        ExpectFetchedWholeAndOnce(disk.Path());
        break;
    }
    case Break::Stop: {
        const TempFolder dest("partial_fetch_stopped");
        FetchAndStop(dest.path().string());
        ExpectNothingListed(dest.path().string());
        ExpectFetchedWholeAndOnce(dest.path().string());
        break;
    }
    case Break::Kill: {
        const TempFolder dest("partial_fetch_killed");
        const std::string folder = dest.path().string();
        const KilledRun run = RunLocprobeKilledWhen(m_location, FetchArgs(folder), [&] { return SomeArrived(folder); });
        ASSERT_TRUE(run.killed) << "the fetch ended (" << run.exitCode << ") before it could be killed";
        EXPECT_FALSE(WorkFilesIn(folder).empty()) << "the killed fetch left its work files for the next reader";
        ExpectNothingListed(folder);
        ExpectFetchedWholeAndOnce(folder);
        break;
    }
    }
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Kind, Break>> &info)
{
    return std::string(KindName(std::get<0>(info.param))) + "_" + BreakName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(EveryKind, PartialFetch,
                         ::testing::Combine(::testing::Values(Kind::FtpFolder, Kind::FtpStore, Kind::HttpService),
                                            ::testing::Values(Break::DiskFull, Break::Stop, Break::Kill)),
                         CaseName);
// The kinds that name a set of files at the end (the store's archive is one
// file that takes its own name).
INSTANTIATE_TEST_SUITE_P(KindsThatNameASet, PartialFetch,
                         ::testing::Combine(::testing::Values(Kind::FtpFolder, Kind::HttpService),
                                            ::testing::Values(Break::DiskFullAtNaming)),
                         CaseName);

}  // namespace
