// A KDE station on a Windows share through the real kio-fuse (support/
// StationPair.h: one Samba server, reached by this station through kio-fuse
// and by another client through smbnetfs).  kio-fuse shows every change
// time as the moment of the look, and passes the share's refusal to remove
// a file another client holds open on as EIO:
// - a first scan killed right after its saver claim's mkdir answered: while
//   the claim is younger than the lease (a short one) a new process's scan
//   leaves the study out; the first scan after the lease removes the claim
//   and lists the study whole with one saver;
// - a copy whose journal the other client holds open at its removal ends
//   with no journal left: the removal is tried again until let go.
// The listing-lag rule is off here (its own tests check it): these are
// about claims and removals.  Root only; skipped without the clients.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FileSteps.h"
#include "StudyFactory.h"
#include "TestFolder.h"
#include "WriterNames.h"
#include "support/SharedFolderSeries.h"
#include "support/StationPair.h"
#include "support/ShareListing.h"
#include "support/StationScans.h"
#include "support/StudyOperationWalk.h"
#include "support/StudyOperations.h"

namespace fs = std::filesystem;
using station_scans::ScanText;

namespace {

constexpr double kLeaseSeconds = 4;
constexpr int kImages = 6;

class KioFuseStation : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (::geteuid() == 0)
            s_pair = new station_pair::StationPair(station_pair::Client::KioFuse, station_pair::Client::Smbnetfs);
    }
    static void TearDownTestSuite()
    {
        delete s_pair;
        s_pair = nullptr;
    }
    void SetUp() override
    {
        if (!s_pair)
            GTEST_SKIP() << "not root: the share's server writes as root";
        if (!s_pair->Ready())
            GTEST_SKIP() << "not checked: " << s_pair->WhyNot();
        saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
        ::setenv("QTX_LISTING_LAG_SECONDS", "0", 1);
    }
    void TearDown() override
    {
        fileio::testing::RunBeforeEachStep(nullptr);
        ::unsetenv("QTX_LISTING_LAG_SECONDS");
        if (saved)
            SetStudyClassName(STUDY_TYPE_IFILE, saved);
        if (s_pair && s_pair->Ready())
            for (const auto &entry : fs::directory_iterator(s_pair->Served()))
                fs::remove_all(entry.path());
    }

    // The hidden names the server holds in folder.
    static std::vector<std::string> HiddenOnServer(const std::string &folder)
    {
        return share_listing::HiddenNamesIn(s_pair->Served() + "/" + folder);
    }
    // A study of kImages images in a local folder: its saver's path, and
    // its listed lines in *whole.
    static std::string LocalStudy(const std::string &name, std::vector<std::string> *whole)
    {
        const std::string source = s_pair->Local(name);
        const std::string saver = shared_series::MakeSeries(source, "kio", "Kio Station", kImages);
        *whole = study_walk::Listed(source, true);
        return saver;
    }

    inline static station_pair::StationPair *s_pair = nullptr;
    const char *saved = nullptr;
    const fileio::testing::LeaseScope lease{kLeaseSeconds};
};

// A scan of folder by a new process (a station's program started anew).
std::string ScanInNewProcess(const std::string &folder)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        const std::string text = ScanText(folder);
        ::_exit(::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 5);
    }
    ::close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    ::close(out[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "the scan's process ended with " + std::to_string(status);
}

}  // namespace

TEST_F(KioFuseStation, AFirstScanKilledAfterItsClaimIsListedWholeWithOneSaverAfterTheLease)
{
    std::vector<std::string> whole;
    const std::string saver = LocalStudy("claimed", &whole);
    const std::string f = s_pair->A() + "/F";
    fs::create_directories(f);
    // Put on the share through this station's own mount, as its file manager does.
    for (const auto &entry : fs::directory_iterator(fs::path(saver).parent_path()))
        if (!study_walk::IsSaverName(entry.path().filename().string()))
            std::ofstream(f + "/" + entry.path().filename().string(), std::ios::binary)
                << std::ifstream(entry.path(), std::ios::binary).rdbuf();  // (a mode set answers ENOTTY there)
    // The first scan, killed at the step after its claim's mkdir answered.
    const pid_t scan = ::fork();
    if (scan == 0) {
        auto claimed = std::make_shared<bool>(false);
        fileio::testing::RunBeforeEachStep([claimed](const char *kind, const char *path, const char *) {
            if (*claimed)
                ::kill(::getpid(), SIGKILL);
            const std::string made = path;
            *claimed = std::string(kind) == "mkdir" && made.size() > 10
                       && made.compare(made.size() - 10, 10, "~qtx.saver") == 0;
        });
        ScanText(f);
        ::_exit(3);  // never killed: no claim was made
    }
    int status = 0;
    while (::waitpid(scan, &status, 0) < 0 && errno == EINTR) {
    }
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the first scan's wait status " << status;
    const std::vector<std::string> left = HiddenOnServer("F");
    ASSERT_EQ(std::count_if(left.begin(), left.end(),
                            [](const std::string &name) { return name.find("~qtx.saver") != std::string::npos; }),
              1)
        << "the killed scan's claim, among " << left.size() << " hidden names";
    // While the claim is young it stands for a scan naming the saver now.
    EXPECT_EQ(ScanInNewProcess(f), "none\nsavers");
    std::string seen;
    int scans = 1;
    const auto end = killed + std::chrono::seconds(static_cast<long>(4 * kLeaseSeconds) + 60);
    while ((seen = ScanInNewProcess(f)).rfind("none\n", 0) == 0 && std::chrono::steady_clock::now() < end) {
        ++scans;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    std::string lines;
    for (const std::string &line : whole)
        lines += line + "\n";
    EXPECT_EQ(seen.substr(0, lines.size()), lines) << seen;
    const std::string savers = seen.substr(seen.rfind('\n') + 1);
    EXPECT_EQ(std::count(savers.begin(), savers.end(), ' '), 1) << "one saver: " << savers;
    // Not before the lease by the share's clock (its times are whole seconds).
    EXPECT_GE(after, kLeaseSeconds - 1.5) << "listed while the claim was young";
    EXPECT_EQ(HiddenOnServer("F"), std::vector<std::string>{}) << "the claim";
    std::printf("[ NOTE     ] listed whole %.1f s after the kill, at scan %d\n", after, scans);
}

TEST_F(KioFuseStation, ACopyLeavesNoJournalWhileAnotherClientHoldsIt)
{
    std::vector<std::string> whole;
    const std::string saver = LocalStudy("copied", &whole);
    const std::string f = s_pair->A() + "/G";
    fs::create_directories(f);
    // Before the set's journal's first removal the other client opens it
    // and holds it; it lets go at the removal's next try.
    auto held = std::make_shared<int>(-1);
    auto tries = std::make_shared<int>(0);
    const std::string b = s_pair->B() + "/G/";
    fileio::testing::RunBeforeEachStep([held, tries, b](const char *kind, const char *path, const char *) {
        const std::string name = fs::path(path).filename().string();
        if (std::string(kind) != "unlink" || name.rfind(".staged~", 0) != 0
            || name.size() < 8 || name.compare(name.size() - 8, 8, ".journal") != 0)
            return;
        if (++*tries == 1)
            *held = ::open((b + name).c_str(), O_RDONLY | O_CLOEXEC);
        else if (*held >= 0) {
            ::close(*held);
            *held = -1;
        }
    });
    const std::string failure = StudyOperationFailure(StudyOperation::Copy, saver, f);
    fileio::testing::RunBeforeEachStep(nullptr);
    if (*held >= 0)
        ::close(*held);
    EXPECT_EQ(failure, "");
    EXPECT_GE(*tries, 1) << "the journal's removal never came";
    EXPECT_EQ(HiddenOnServer("G"), std::vector<std::string>{}) << "after " << *tries << " tries";
    EXPECT_EQ(ScanText(f).substr(0, whole.empty() ? 0 : whole[0].size()), whole.empty() ? "" : whole[0]);
    std::printf("[ NOTE     ] the journal went at try %d\n", *tries);
}
