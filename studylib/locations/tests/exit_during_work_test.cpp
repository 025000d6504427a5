// A host that calls exit(0) from another thread while the library works (a
// C-MOVE from dcmqrscp, a find, a location test, a copy from a disk folder)
// ends with status 0 and no signal at every exit point, and the destination
// lists nothing partial: no study, or the whole one when the work ended
// before the exit.  The exit points are events (names in the destination)
// or a spread of delays, on all the host's CPUs and on one; a delay only
// chooses a point, every run must pass.  No run's work registers an exit
// handler once the library's exit hook is in: that one would run before the
// hook, under the running work, at whatever point the exit came.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DicomSetting.h"
#include "PartialFetchChecks.h"
#include "WalkSample.h"
#include "RunApart.h"
#include "support/qr_test_support.h"

namespace {

constexpr int kImages = 24;
constexpr int kFrames = 1;  // 128 KB an image
const char kStudy[] = "1.2.826.0.1.3680043.2.1143.89.1";
const char kPatient[] = "EX89";
// What the find's last pass (down to the images) finds.
const std::string kFoundImages = "done " + std::to_string(kImages) + "\n";

// The study's images, written into folder and named in files; false when
// one could not be.
bool WriteStudy(const std::string &folder, std::vector<std::string> &files)
{
    qrtest::Attributes attributes = {{"0010,0010", "Exit^During^Work"}, {"0010,0020", kPatient},
                                     {"0020,000d", kStudy}};
    const std::string series = kStudy + std::string(".1");
    attributes["0020,000e"] = series;
    for (int i = 0; i < kImages; ++i) {
        const std::string path = folder + "/img" + std::to_string(i) + ".dcm";
        attributes["0008,0018"] = series + "." + std::to_string(i + 1);
        attributes["0020,0013"] = std::to_string(i + 1);
        if (!qrtest::WriteMultiFrameNM(path, kFrames, attributes))
            return false;
        files.push_back(path);
    }
    return true;
}

// The node every run talks to, loaded once.
struct Node {
    qrtest::TempDir dir;
    int receivePort = qrtest::FreeLoopbackPort();
    std::unique_ptr<qrtest::QrNode> node;
    bool loaded = false;

    Node()
    {
        std::vector<std::string> files;
        const bool written = WriteStudy(dir.sub("data"), files);
        node = std::make_unique<qrtest::QrNode>(dir.sub("node"),
                                                std::vector<qrtest::MoveDestination>{{"QRTEST", receivePort}});
        loaded = written && node->ok() && node->Load(files);
        std::filesystem::remove_all(dir.path() + "/data");
    }
};

// One run: the operation, the location it works on, and the exit point.
struct ExitCase {
    const char *operation;  // transfer, find, test
    bool fromNode;          // the DICOM node; else the disk folder
    std::string point;      // ms:N, us:N, files:N, end
    bool oneCpu = false;    // the host held to one CPU
};

// How many points a spread over a move has: EXIT_DURING_MOVE_POINTS when set
// (scripts/exit_during_move.sh runs 75 on each side), else a few, fewer under
// AddressSanitizer where each run starts an instrumented host.
int SpreadPoints()
{
    if (const char *asked = std::getenv("EXIT_DURING_MOVE_POINTS"))
        return std::max(1, std::atoi(asked));
    return fileio::testing::kWalksSampledHere ? 4 : 12;
}

// The "took N us" exit_host tells when its operation ended; 0 when absent.
long long TookMicroseconds(const std::string &output)
{
    const size_t at = output.find("took ");
    return at == std::string::npos ? 0 : std::atoll(output.c_str() + at + 5);
}

class ExitDuringWorkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_node = std::make_unique<Node>(); }
    static void TearDownTestSuite() { s_node.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_node->loaded) << "dcmqrscp could not be started and loaded";
        ::setenv("QTX_SETTINGS_DIR", m_settings.path().c_str(), 1);
        ASSERT_TRUE(SetDicomSetting("ReceivePort", s_node->receivePort));
        ASSERT_TRUE(SetDicomSetting("TimeoutSeconds", 20));
        m_nodeLocation = m_settings.path() + "/node.loc";
        WriteDicomLocation(m_nodeLocation, s_node->node->port(), "QRTEST", "STORAGE", "Study Root");
    }
    void TearDown() override { ::unsetenv("QTX_SETTINGS_DIR"); }

    // The disk folder location the copies come from: the node's study,
    // fetched whole as a user would before copying it.
    void MakeDiskLocation()
    {
        const std::string folder = m_source.sub("study");
        const LocprobeResult fetched = RunLocprobe(m_nodeLocation, {"transfer", "0", "--copy", "--to", folder + "/"});
        ASSERT_EQ(fetched.exitCode, 0) << fetched.all;
        m_diskLocation = m_settings.path() + "/disk.loc";
        WriteDiskLocation(m_diskLocation, folder);
    }

    // Runs a case in a host of its own: status 0, no signal, no exit handler
    // registered under the work; a transfer's destination lists no study or
    // the whole one (whole when the exit came at the end), and no work file
    // outlives that listing.  Returns the host's output.
    std::string ExpectExitClean(const ExitCase &c)
    {
        SCOPED_TRACE(std::string(c.operation) + (c.fromNode ? " from the node" : " from the disk") + ", exit at "
                     + c.point + (c.oneCpu ? " on one CPU" : ""));
        qrtest::TempDir scratch;
        const std::string dest = scratch.sub("dest");
        std::vector<std::string> argv = {"exit_host", c.point, c.operation,
                                         c.fromNode ? m_nodeLocation : m_diskLocation, dest + "/"};
        if (c.oneCpu)
            argv.insert(argv.begin() + 1, "--one-cpu");
        // Spawned (not forked: a fork of this instrumented process costs
        // more under AddressSanitizer than the host's whole run).
        const proc_testing::RanApart r = proc_testing::RunApart(EXIT_HOST_PATH, argv, 120000);
        const std::string output = r.output + r.errors;
        EXPECT_EQ(r.exit_code, 0) << output;
        EXPECT_EQ(r.term_signal, 0) << output;
        EXPECT_FALSE(r.timed_out) << output;
        EXPECT_EQ(output.find("exit handler after the hook"), std::string::npos) << output;
        const bool atEnd = c.point == "end";
        // Exited at the end, the work was whole first.
        if (atEnd) {
            const std::string operation = c.operation;
            const std::string whole =
                operation == "test" ? "Test PASSED." : operation == "find" ? kFoundImages : "done 1\n";
            EXPECT_NE(output.find(whole), std::string::npos) << output;
        }
        if (std::string(c.operation) != "transfer")
            return output;
        std::string failure;
        const std::vector<ListedStudy> studies = ListStudies(dest, scratch.path(), &failure);
        EXPECT_TRUE(failure.empty()) << failure;
        for (const ListedStudy &study : studies)
            EXPECT_EQ(std::atoi(study.images.c_str()), kImages) << study.line;
        EXPECT_LE(studies.size(), 1u);
        if (atEnd) {
            EXPECT_EQ(studies.size(), 1u) << output;
        }
        EXPECT_TRUE(WorkFilesIn(dest).empty());
        return output;
    }

    void ExpectEachExitClean(const std::vector<ExitCase> &cases)
    {
        for (const ExitCase &c : cases)
            ExpectExitClean(c);
    }

    static std::unique_ptr<Node> s_node;
    qrtest::TempDir m_settings, m_source;
    std::string m_nodeLocation, m_diskLocation;
};

std::unique_ptr<Node> ExitDuringWorkTest::s_node;

// Points through a transfer: before and while it asks, as the objects
// arrive, and after its end.
const std::vector<std::string> kTransferPoints = {"ms:0",     "ms:5",      "ms:20",     "files:1", "files:4",
                                                  "files:10", "files:18", "files:23", "end"};
// A spread of delays through a short operation, and its end.
const std::vector<std::string> kDelayPoints = {"ms:0", "ms:2", "ms:8", "ms:30", "ms:100", "ms:300", "end"};

// The points runs exit at: every one in the normal build.  Under
// AddressSanitizer, where each run starts an instrumented host, a fixed
// sample: the first and the last, each kind's (ms:, files:) first and last,
// and every third.
std::vector<std::string> PointsHere(const std::vector<std::string> &points)
{
    if (!fileio::testing::kWalksSampledHere)
        return points;
    const auto kindOf = [](const std::string &point) { return point.substr(0, point.find(':')); };
    std::map<std::string, std::pair<size_t, size_t>> kindEnds;
    for (size_t i = 0; i < points.size(); ++i)
        kindEnds.try_emplace(kindOf(points[i]), i, i).first->second.second = i;
    std::vector<std::string> kept;
    for (size_t i = 0; i < points.size(); ++i) {
        const auto &[first, last] = kindEnds[kindOf(points[i])];
        if (i + 1 == points.size() || i % 3 == 0 || i == first || i == last)
            kept.push_back(points[i]);
    }
    return kept;
}

TEST_F(ExitDuringWorkTest, AnExitDuringAMoveOrACopyEndsWithStatusZeroAndListsNothingPartial)
{
    ASSERT_NO_FATAL_FAILURE(MakeDiskLocation());
    std::vector<ExitCase> cases;
    for (const bool fromNode : {true, false})
        for (const std::string &point : PointsHere(kTransferPoints))
            cases.push_back({"transfer", fromNode, point});
    ExpectEachExitClean(cases);
}

// A move run whole first tells how long it takes; exits then come at points
// spread evenly over that time (the node's find, the move's request, the
// store association's acceptance, objects mid-way), on all the host's CPUs
// and on one.
TEST_F(ExitDuringWorkTest, AnExitAtPointsSpreadOverAMoveOnSeveralCpusOrOneEndsWithStatusZero)
{
    const int points = SpreadPoints();
    for (const bool oneCpu : {false, true}) {
        const long long took = TookMicroseconds(ExpectExitClean({"transfer", true, "end", oneCpu}));
        ASSERT_GT(took, 0) << "the whole move told no time";
        std::vector<ExitCase> cases;
        for (int i = 0; i < points; ++i)
            cases.push_back({"transfer", true, "us:" + std::to_string(took * i / points), oneCpu});
        ExpectEachExitClean(cases);
    }
}

TEST_F(ExitDuringWorkTest, AnExitDuringAFindOrALocationTestEndsWithStatusZero)
{
    std::vector<ExitCase> cases;
    for (const char *operation : {"find", "test"})
        for (const std::string &point : PointsHere(kDelayPoints))
            cases.push_back({operation, true, point});
    ExpectEachExitClean(cases);
}

}  // namespace
