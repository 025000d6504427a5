// A stop ends the DICOM client's network waits within about a second, with
// the client's time-out left at its 30 s: against a loopback listener that
// takes the connection and never answers, against the test peer stalling a
// find or a move, and through the location kind's own status.  A stop check
// that stays false changes nothing against dcmqrscp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "BrondiDir_QR_SCU.h"
#include "BrondiException.h"
#include "LoopbackLocation.h"
#include "SDQueryRetrieve.h"
#include "SilentPeer.h"
#include "TransferStatus.h"
#include "support/QrOutcome.h"
#include "support/qr_test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Far above the second a stop may take on a loaded machine, far below the
// 30 s time-out it must not wait for.
constexpr double kStopBound = 5.0;
constexpr int kEventMs = 60000;

double SecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Runs work while another thread asks the stop about a second after
// event() is true, the work waiting on the node by then; the time from the
// stop to the end of the work.
struct Stopper {
    std::atomic<bool> stop{false};
    Clock::time_point stoppedAt;
    bool eventSeen = false;

    Outcome RunStopped(const std::function<bool()> &event, const std::function<void()> &requestStop,
                       const std::function<int()> &work, double &secondsAfterStop)
    {
        std::thread stopper([&] {
            eventSeen = event();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            stoppedAt = Clock::now();
            requestStop();
        });
        const Outcome o = Attempt(work);
        const auto ended = Clock::now();
        stopper.join();
        secondsAfterStop = SecondsBetween(stoppedAt, ended);
        return o;
    }
};

void ExpectStopped(const Outcome &o, double secondsAfterStop, const char *expectedMessage)
{
    EXPECT_TRUE(o.thrown);
    EXPECT_TRUE(o.stop) << o.message << " / " << o.category;
    EXPECT_EQ(o.message, expectedMessage);
    // Ended for the stop, not for a time-out.
    EXPECT_EQ(o.category.find("did not answer"), std::string::npos) << o.category;
    EXPECT_LT(secondsAfterStop, kStopBound);
    EXPECT_GT(secondsAfterStop, 0.0) << "the work ended before the stop";
}

std::unique_ptr<CSDQueryRetrieve> ClientFor(int port, const char *peerAE = "ANY-SCP")
{
    auto client = std::make_unique<CSDQueryRetrieve>();
    client->SetPeer("127.0.0.1", port);
    client->SetPeerAETitle(peerAE);
    client->SetOwnAETitle("QRTEST");
    EXPECT_EQ(client->GetTimeout(), CSDQueryRetrieve::kDefaultTimeoutSeconds);
    return client;
}

TEST(QRStop, AStopEndsTheAssociationAndEchoWaitsOfASilentNode)
{
    struct Case {
        const char *name;
        std::function<int(CSDQueryRetrieve &)> work;
    } cases[] = {
        {"find association", [](CSDQueryRetrieve &c) { return c.ReqAssociation(CSDQueryRetrieve::kFindAssociation); }},
        {"echo",
         [](CSDQueryRetrieve &c) {
             float total = 0, perEcho = 0;
             return c.Echo(2, total, perEcho);
         }},
        {"patient find",
         [](CSDQueryRetrieve &c) {
             float seconds = 0;
             return c.ReqPtList(nullptr, nullptr, seconds);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SilentPeer silent;
        ASSERT_GT(silent.port(), 0);
        auto client = ClientFor(silent.port());
        Stopper s;
        client->SetStopCheck([&s] { return s.stop.load(); });
        double after = 0;
        const Outcome o = s.RunStopped([&] { return silent.WaitTaken(); }, [&] { s.stop = true; },
                                       [&] { return c.work(*client); }, after);
        EXPECT_TRUE(s.eventSeen) << "the client never connected";
        ExpectStopped(o, after, CSDQueryRetrieve::kStoppedText);
        EXPECT_FALSE(client->HasAssociation());
        EXPECT_FALSE(client->HasNetwork());
    }
}

TEST(QRStop, AStopEndsTheFindAndMoveWaitsOfAStallingNode)
{
    qrtest::TempDir dir;
    const std::string record = dir.sub("record");
    const int receivePort = qrtest::FreeLoopbackPort();
    const int findPort = qrtest::FreeLoopbackPort();
    const int movePort = qrtest::FreeLoopbackPort();
    qrtest::Child finder, mover;
    ASSERT_TRUE(finder.Start({QR_TEST_PEER_PATH, std::to_string(findPort), "--stall-find", "--record", record}));
    // One object, then a pause far longer than the time-out with the store
    // association open: DCMTK waits on both associations at once.
    ASSERT_TRUE(mover.Start({QR_TEST_PEER_PATH, std::to_string(movePort), "--move-to", std::to_string(receivePort),
                             "--move-count", "2", "--move-pause-ms", "120000"}));
    ASSERT_TRUE(qrtest::WaitForPort(findPort, qrtest::kServerStartMs));
    ASSERT_TRUE(qrtest::WaitForPort(movePort, qrtest::kServerStartMs));

    {
        SCOPED_TRACE("find");
        auto client = ClientFor(findPort, "TESTPEER");
        Stopper s;
        client->SetStopCheck([&s] { return s.stop.load(); });
        auto recorded = [&] {
            const auto end = Clock::now() + std::chrono::milliseconds(kEventMs);
            while (Clock::now() < end && fs::is_empty(record))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return !fs::is_empty(record);
        };
        double after = 0;
        const Outcome o = s.RunStopped(recorded, [&] { s.stop = true; }, [&] {
            float seconds = 0;
            return client->ReqPtList(nullptr, nullptr, seconds);
        }, after);
        EXPECT_TRUE(s.eventSeen) << "the find never reached the node";
        ExpectStopped(o, after, CSDQueryRetrieve::kStoppedText);
        EXPECT_FALSE(client->HasNetwork());
    }
    {
        SCOPED_TRACE("move");
        // The move reports to a status record and stops on it, as the
        // location kind's does; nothing of it stays in the folder.
        const std::string folder = dir.sub("dest");
        auto client = ClientFor(movePort, "TESTPEER");
        CTransferStatus status;
        client->SetProgressRecord(&status);
        client->SetStopCheck([&status] { return status.IsStopRequested(); });
        client->SetReceivePort(receivePort);
        Stopper s;
        auto arrived = [&] {
            const auto end = Clock::now() + std::chrono::milliseconds(kEventMs);
            while (Clock::now() < end && status.GetTotalBytes() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return status.GetTotalBytes() > 0;
        };
        CQRStudy study;
        study.StudyInstanceUID = "1.2.826.0.1.3680043.2.1143.77.1";
        double after = 0;
        const Outcome o = s.RunStopped(arrived, [&] { status.RequestStop(); }, [&] {
            float seconds = 0;
            return client->MoveImage(&study, seconds, (folder + "/").c_str());
        }, after);
        EXPECT_TRUE(s.eventSeen) << "no object arrived";
        ExpectStopped(o, after, CSDQueryRetrieve::kMoveStoppedText);
        EXPECT_FALSE(client->HasNetwork());
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

// The location kind made as the location test makes it: its client's
// association request and its put stop on the kind's status.
TEST(QRStop, TheDicomLocationsNetworkWaitsStopOnItsStatus)
{
    qrtest::TempDir settings;
    setenv("QTX_SETTINGS_DIR", settings.path().c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("QTX_SETTINGS_DIR"); }
    } unset;
    const std::string file = settings.path() + "/put.dcm";
    ASSERT_TRUE(qrtest::WriteDicom(file, {{"0008,0018", "1.2.826.0.1.3680043.2.1143.77.2.1"},
                                          {"0020,000d", "1.2.826.0.1.3680043.2.1143.77.2"}}));
    struct Case {
        const char *name;
        std::function<int(CBrondiDir_QR_SCU &)> work;
    } cases[] = {
        {"association",
         [](CBrondiDir_QR_SCU &kind) { return kind.Client().ReqAssociation(CSDQueryRetrieve::kFindAssociation); }},
        {"put",
         [&file](CBrondiDir_QR_SCU &kind) {
             kind.PutFile(file.c_str());
             return 0;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SilentPeer silent;
        ASSERT_GT(silent.port(), 0);
        CLocation location = LoopbackLocation(CONTYPE_DICOM_QR, silent.port());
        location.m_strMyAET = "QRTEST";
        location.m_strTheirAET = "ANY-SCP";
        location.m_QueryRoot.m_value = QRROOT_STUDY;
        CTransferStatus status;
        CBrondiDir_QR_SCU kind(location, &status, true);
        EXPECT_EQ(kind.Client().GetTimeout(), CSDQueryRetrieve::kDefaultTimeoutSeconds);
        Stopper s;
        double after = 0;
        const Outcome o = s.RunStopped([&] { return silent.WaitTaken(); }, [&] { status.RequestStop(); },
                                       [&] { return c.work(kind); }, after);
        EXPECT_TRUE(s.eventSeen) << "the kind never connected";
        ExpectStopped(o, after, CSDQueryRetrieve::kStoppedText);
    }
}

TEST(QRStop, AStopCheckThatStaysFalseChangesNothing)
{
    qrtest::TempDir dir;
    qrtest::QrNode node(dir.sub("node"));
    if (qrtest::FindProgram("dcmqrscp").empty())
        GTEST_SKIP() << "dcmqrscp is not installed";
    ASSERT_TRUE(node.ok());
    auto client = ClientFor(node.port(), "STORAGE");
    std::atomic<int> asked{0};
    client->SetStopCheck([&asked] {
        ++asked;
        return false;
    });
    float total = 0, perEcho = 0;
    EXPECT_EQ(Attempt([&] { return client->Echo(2, total, perEcho); }).result, 0);
    for (int kind : {CSDQueryRetrieve::kEchoAssociation, CSDQueryRetrieve::kFindAssociation}) {
        EXPECT_EQ(Attempt([&] { return client->ReqAssociation(kind); }).result, 0) << kind;
        EXPECT_TRUE(client->HasAssociation());
        EXPECT_EQ(Attempt([&] { return client->ReleaseAssociation(EC_Normal); }).result, 0) << kind;
        EXPECT_FALSE(client->HasNetwork());
    }
    float seconds = 0;
    const Outcome find = Attempt([&] { return client->ReqPtList(nullptr, nullptr, seconds); });
    EXPECT_FALSE(find.thrown) << find.message << " / " << find.category;
    EXPECT_GT(asked.load(), 0) << "the check was never asked";
}

}  // namespace
