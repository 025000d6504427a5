// The DICOM client inside a host that takes signals all the time: with an
// interval timer's SIGALRM every 1 ms and every 250 ms, with and without
// SA_RESTART, a C-MOVE from dcmqrscp still brings every object, and a stop
// still ends a move that the node keeps open within about a second.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BrondiException.h"
#include "DicomStoreSend.h"
#include "SDQueryRetrieve.h"
#include "SignalStorm.h"
#include "SilentPeer.h"
#include "TransferStatus.h"
#include "support/QrOutcome.h"
#include "support/qr_test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Root of the UIDs this file makes up. The loaded objects form one series, this value plus ".1",
// and the second test's single file sits in its own study, this value plus ".9".
const char kStudy[] = "1.2.826.0.1.3680043.2.1143.86.1";
constexpr int kImages = 6;
// Far above what a move of a few small objects or a stop takes on a loaded
// machine, far below the client's time-out.
constexpr double kMoveBound = 8.0;
// Separates a stop from a time-out: the stop is asked about half a second after the first object
// arrived, so a move that ended only on the 20 s time-out would run far past 5 s.
constexpr double kStormStopBound = 5.0;
constexpr int kTimeoutSeconds = 20;

// One way the host is signalled. With restart set, the kernel resumes some interrupted system
// calls by itself; without it they return EINTR. Calls such as poll and select return EINTR in
// both cases, so neither setting spares the client from handling it.
struct Storm {
    std::chrono::microseconds interval;
    bool restart;
};
const Storm kStorms[] = {{std::chrono::milliseconds(1), true},
                         {std::chrono::milliseconds(1), false},
                         {std::chrono::milliseconds(250), true},
                         {std::chrono::milliseconds(250), false}};

// The count is in microseconds, so 250000 gives "250 ms". The text labels failures and also names
// the receive folders, so two storms must not yield the same name.
std::string Name(const Storm &storm)
{
    return std::to_string(storm.interval.count() / 1000) + " ms " + (storm.restart ? "SA_RESTART" : "no SA_RESTART");
}

double StormSecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Images count from 0 but the last UID component counts from 1: image 0 ends in ".1.1" and image 5
// in ".1.6".
std::string Sop(int image)
{
    std::string uid = kStudy;
    uid += ".1.";
    uid += std::to_string(image + 1);
    return uid;
}

// An unreadable file, or one without an instance UID, goes in under a text that can match no UID,
// so the comparison fails and names the file. Two files with the same UID count once.
std::set<std::string> ReceivedUids(const std::string &folder)
{
    std::set<std::string> uids;
    for (const auto &entry : fs::directory_iterator(folder)) {
        DcmFileFormat file;
        OFString uid;
        if (file.loadFile(entry.path().c_str()).good()
            && file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid).good())
            uids.insert(uid.c_str());
        else
            uids.insert("unreadable " + entry.path().filename().string());
    }
    return uids;
}

// The own title QRTEST has to match the entry given to the move node, because dcmqrscp looks up a
// move destination's host and port by its title. Clients that only echo or find pass 0 as the
// receive port.
std::unique_ptr<CSDQueryRetrieve> MoveClient(int port, const char *peerAE, int receivePort)
{
    auto client = std::make_unique<CSDQueryRetrieve>();
    client->SetPeer("127.0.0.1", port);
    client->SetPeerAETitle(peerAE);
    client->SetOwnAETitle("QRTEST");
    client->SetReceivePort(receivePort);
    client->SetTimeout(kTimeoutSeconds);
    return client;
}

TEST(QRSignals, AMoveBringsEveryObjectAndAStopStillEndsItWhateverSignalsTheHostTakes)
{
    if (qrtest::FindProgram("dcmqrscp").empty())
        GTEST_SKIP() << "dcmqrscp is not installed";
    qrtest::TempDir dir;
    // Chosen before the node starts, since the node's setup has to name it. All moves of this
    // test, from dcmqrscp and from the stalling peer, are received on this one port in turn.
    const int receivePort = qrtest::FreeLoopbackPort();
    std::vector<std::string> files;
    std::set<std::string> expected;
    for (int image = 0; image < kImages; ++image) {
        const std::string path = dir.sub("data") + "/" + std::to_string(image) + ".dcm";
        ASSERT_TRUE(qrtest::WriteDicom(path, {{"0008,0018", Sop(image)},
                                              {"0020,000d", kStudy},
                                              {"0020,000e", std::string(kStudy) + ".1"},
                                              {"0010,0020", "SIG86"},
                                              {"0008,0060", "NM"}}));
        files.push_back(path);
        expected.insert(Sop(image));
    }
    qrtest::QrNode node(dir.sub("node"), {{"QRTEST", receivePort}});
    ASSERT_TRUE(node.ok() && node.Load(files)) << "dcmqrscp could not be started and loaded";

    for (const Storm &storm : kStorms) {
        SCOPED_TRACE(Name(storm));
        {
            SCOPED_TRACE("whole move");
            const std::string folder = dir.sub("in " + Name(storm));
            auto client = MoveClient(node.port(), "STORAGE", receivePort);
            CQRStudy study;
            study.StudyInstanceUID = kStudy;
            study.PatientID = "SIG86";
            float seconds = 0;
            const auto start = Clock::now();
            Outcome o;
            // Declared outside the block because the storm object is gone once the move is over;
            // the count is read while it still exists.
            uint64_t signals = 0;
            {
                // The first signal soon: the move may take less than one interval.
                SignalStorm signalling(storm.interval, storm.restart, std::chrono::milliseconds(1));
                o = Attempt([&] { client->MoveImage(&study, seconds, (folder + "/").c_str()); });
                signals = signalling.count();
            }
            const double took = StormSecondsBetween(start, Clock::now());
            EXPECT_FALSE(o.thrown) << o.message << " / " << o.category;
            // Comparing whole sets catches a missing object, an extra one and an unreadable one
            // alike.
            EXPECT_EQ(ReceivedUids(folder), expected);
            EXPECT_LT(took, kMoveBound);
            EXPECT_GT(signals, 0u) << "no signal came during the move";
            EXPECT_FALSE(client->HasNetwork());
        }
        {
            SCOPED_TRACE("stopped move");
            // A node that sends one object and then holds the move open; it
            // serves one move at a time, so each case has its own.
            const int stallingPort = qrtest::FreeLoopbackPort();
            qrtest::Child stalling;
            // The pause of 120 s is six times the client's time-out, so the node cannot end the
            // move by itself while the test watches it.
            ASSERT_TRUE(stalling.Start({QR_TEST_PEER_PATH, std::to_string(stallingPort), "--move-to",
                                        std::to_string(receivePort), "--move-count", "3", "--move-pause-ms",
                                        "120000"}));
            ASSERT_TRUE(qrtest::WaitForPort(stallingPort, qrtest::kServerStartMs));
            const std::string folder = dir.sub("stopped " + Name(storm));
            auto client = MoveClient(stallingPort, "TESTPEER", receivePort);
            // Shared by both threads: the move reports its bytes here, the stopper thread reads
            // them and sets the stop request, and the client's stop check reads that request.
            CTransferStatus status;
            client->SetProgressRecord(&status);
            client->SetStopCheck([&status] { return status.IsStopRequested(); });
            CQRStudy study;
            study.StudyInstanceUID = "1.2.826.0.1.3680043.2.1143.86.2";
            // A plain value written by the stopper thread; it may be read only after the join,
            // which orders the two accesses.
            Clock::time_point stoppedAt{};
            std::atomic<bool> arrived{false};
            // Stops once the first object arrived and the node holds the move.
            std::thread stopper([&] {
                // With no object the loop gives up after 20 s and the stop is still requested, so
                // the move is not left to the node; arrived then stays false and names the cause.
                const auto end = Clock::now() + std::chrono::seconds(kTimeoutSeconds);
                while (Clock::now() < end && status.GetTotalBytes() == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                arrived = status.GetTotalBytes() > 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                // Taken before the request, so the measured time covers the whole reaction to it.
                stoppedAt = Clock::now();
                status.RequestStop();
            });
            Outcome o;
            {
                // The move is held for at least 500 ms after the first object, so even the 250 ms
                // interval elapses within it.
                SignalStorm signalling(storm.interval, storm.restart);
                o = Attempt([&] {
                    float seconds = 0;
                    client->MoveImage(&study, seconds, (folder + "/").c_str());
                });
            }
            const auto ended = Clock::now();
            // No ASSERT may stand between the thread's start and this join: it would return from
            // the test and destroy a joinable thread, which terminates the program.
            stopper.join();
            EXPECT_TRUE(arrived) << "no object arrived";
            EXPECT_TRUE(o.thrown);
            EXPECT_TRUE(o.stop) << o.message << " / " << o.category;
            EXPECT_EQ(o.message, CSDQueryRetrieve::kMoveStoppedText);
            // Negative if the move ended first: an end at 0.3 s and a stop at 0.5 s give -0.2,
            // which the first check below reports.
            const double afterStop = StormSecondsBetween(stoppedAt, ended);
            EXPECT_GT(afterStop, 0.0) << "the move ended before the stop";
            EXPECT_LT(afterStop, kStormStopBound);
            // The object that did arrive before the stop must not stay behind.
            EXPECT_TRUE(fs::is_empty(folder));
            EXPECT_FALSE(client->HasNetwork());
        }
    }
}

// A loopback port whose listener never takes a connection and whose queue is
// full: a connect to it is never answered.
class DeafPort {
public:
    // The port in the address is 0, so bind lets the kernel pick one and getsockname reads it back
    // for the filler. If any step fails, m_port stays 0, which the test checks before using the
    // port.
    DeafPort()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        // The queue takes one connection; it stays there, never accepted.
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The kernel completes this handshake without an accept, so success shows that the one
        // queue place is taken. Only then is the port published.
        if (::connect(m_filler, reinterpret_cast<sockaddr *>(&address), size) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~DeafPort()
    {
        ::close(m_filler);
        ::close(m_listener);
    }
    // A copy would close the same two descriptors a second time.
    DeafPort(const DeafPort &) = delete;
    DeafPort &operator=(const DeafPort &) = delete;
    int port() const { return m_port; }

private:
    int m_listener = -1;
    int m_filler = -1;
    int m_port = 0;
};

// The client's other waits under the same signals: echo, find and a store
// to dcmqrscp succeed, and a node that never answers, or a connect nobody
// takes, fails after the time-out, neither sooner nor much later.
TEST(QRSignals, EchoFindStoreAndUnansweredWaitsKeepTheirTimeOutWhateverSignalsTheHostTakes)
{
    if (qrtest::FindProgram("dcmqrscp").empty())
        GTEST_SKIP() << "dcmqrscp is not installed";
    qrtest::TempDir dir;
    const std::string file = dir.sub("data") + "/one.dcm";
    ASSERT_TRUE(qrtest::WriteDicom(file, {{"0008,0018", std::string(kStudy) + ".9.1"},
                                          {"0020,000d", std::string(kStudy) + ".9"},
                                          {"0010,0020", "SIG86"}}));
    qrtest::QrNode node(dir.sub("node"));
    ASSERT_TRUE(node.ok());
    SilentPeer silent;
    ASSERT_GT(silent.port(), 0);
    DeafPort deaf;
    ASSERT_GT(deaf.port(), 0);
    constexpr int kShortTimeout = 1;
    for (const Storm &storm : kStorms) {
        SCOPED_TRACE(Name(storm));
        // Runs for the whole pass, so every wait below, in the client and in the store sender, is
        // under signals.
        SignalStorm signalling(storm.interval, storm.restart);
        auto client = MoveClient(node.port(), "STORAGE", 0);
        float total = 0, perEcho = 0, seconds = 0;
        // Starts at -1 so that an echo that threw cannot pass for the 0 of success.
        int echo = -1;
        Outcome o = Attempt([&] { echo = client->Echo(3, total, perEcho); });
        EXPECT_FALSE(o.thrown) << o.message << " / " << o.category;
        EXPECT_EQ(echo, 0);
        o = Attempt([&] { client->ReqPtList(nullptr, nullptr, seconds); });
        EXPECT_FALSE(o.thrown) << o.message << " / " << o.category;
        std::string message;
        EXPECT_EQ(DicomStoreSend("127.0.0.1", node.port(), "STORAGE", "QRTEST", file.c_str(),
                                 NetworkSyntaxChoice::Default, message, kTimeoutSeconds),
                  0)
            << message;

        // The two ports hold the client in different waits: the silent node takes the connection
        // and leaves the client waiting for an answer, the deaf one keeps it in the connect
        // itself.
        for (const int port : {silent.port(), deaf.port()}) {
            SCOPED_TRACE(port == silent.port() ? "silent node" : "connect never taken");
            auto waiting = MoveClient(port, "ANY-SCP", 0);
            waiting->SetTimeout(kShortTimeout);
            const auto start = Clock::now();
            o = Attempt([&] { waiting->Echo(1, total, perEcho); });
            const double took = StormSecondsBetween(start, Clock::now());
            EXPECT_TRUE(o.thrown);
            // Accepts 0.95 s to 4 s for a time-out of 1 s. The lower bound catches a wait that a
            // signal cut short; the upper one catches a wait that starts its full time again after
            // each signal, which at 1 ms intervals would never run out.
            EXPECT_GE(took, kShortTimeout - 0.05) << o.message << " / " << o.category;
            EXPECT_LT(took, kShortTimeout + 3.0) << o.message << " / " << o.category;
            if (port == silent.port())
                continue;  // the store sender reads its answer as the client does
            // The store sender makes its association on its own.
            const auto sendStart = Clock::now();
            // Here 1 is the expected failure result; the timing below shows that it came from the
            // time-out and not from an early error.
            EXPECT_EQ(DicomStoreSend("127.0.0.1", port, "ANY-SCP", "QRTEST", file.c_str(),
                                     NetworkSyntaxChoice::Default, message, kShortTimeout),
                      1)
                << message;
            const double sendTook = StormSecondsBetween(sendStart, Clock::now());
            EXPECT_GE(sendTook, kShortTimeout - 0.05) << message;
            EXPECT_LT(sendTook, kShortTimeout + 3.0) << message;
        }
        EXPECT_GT(signalling.count(), 0u);
    }
}

}  // namespace
