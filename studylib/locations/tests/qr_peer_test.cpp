// The network client against a small DCMTK test node that does what an
// archive will not do on request: fail an echo, refuse the FIND class, fail
// a find, stop answering, and record the identifiers it is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/oflog/oflog.h>

#include "BrondiException.h"
#include "NetworkLog.h"
#include "SDQueryRetrieve.h"
#include "support/qr_test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One running test peer on a free loopback port.
class Peer {
public:
    explicit Peer(std::vector<std::string> options)
    {
        m_port = qrtest::FreeLoopbackPort();
        std::vector<std::string> args = {QR_TEST_PEER_PATH, std::to_string(m_port)};
        args.insert(args.end(), options.begin(), options.end());
        m_ok = m_child.Start(args) && qrtest::WaitForPort(m_port, qrtest::kServerStartMs);
    }
    bool ok() const { return m_ok; }
    int port() const { return m_port; }
    // A client for this peer with a short time-out.
    std::unique_ptr<CSDQueryRetrieve> Client(int timeout = 2) const
    {
        auto client = std::make_unique<CSDQueryRetrieve>();
        client->SetPeer("127.0.0.1", m_port);
        client->SetPeerAETitle("TESTPEER");
        client->SetOwnAETitle("QRTEST");
        client->SetTimeout(timeout);
        return client;
    }

private:
    qrtest::Child m_child;
    int m_port = 0;
    bool m_ok = false;
};

struct Thrown {
    bool thrown = false;
    std::string context, message, category;  // innermost level
    std::vector<std::string> messages;
};

template <class Work>
Thrown Catch(Work work)
{
    Thrown t;
    try {
        work();
    } catch (CBrondiException *e) {
        t.thrown = true;
        t.context = e->GetContextList()[0].str();
        t.message = e->GetMessageList()[0].str();
        t.category = e->GetCategoryList()[0].str();
        for (int i = 0; i < e->GetMessageList().GetSize(); ++i)
            t.messages.push_back(e->GetMessageList()[i].str());
        e->Delete();
    }
    return t;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The recorded identifiers, in the order they were received.
std::vector<qrtest::Attributes> Recorded(const std::string &folder)
{
    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(folder))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    std::vector<qrtest::Attributes> out;
    for (const std::string &f : files)
        out.push_back(qrtest::ReadDicom(f));
    return out;
}

std::vector<std::string> KeysOf(const qrtest::Attributes &a)
{
    std::vector<std::string> keys;
    for (const auto &[k, v] : a)
        keys.push_back(k);
    return keys;
}

TEST(QRPeer, EchoResultFollowsTheResponseStatus)
{
    Peer good({});
    Peer failing({"--echo-status", "0110"});
    ASSERT_TRUE(good.ok() && failing.ok());
    float total = -1, perEcho = -1;
    EXPECT_EQ(good.Client()->Echo(2, total, perEcho), 0);
    EXPECT_GE(total, perEcho);
    EXPECT_GE(perEcho, 0.0f);
    EXPECT_EQ(failing.Client()->Echo(2, total, perEcho), 2);
    EXPECT_EQ(failing.Client()->Echo(1, total, perEcho), 2);

    const auto r = qrtest::Run({QRPROBE_PATH, "127.0.0.1", std::to_string(failing.port()), "TESTPEER", "QRTEST",
                                "echo", "2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "{\"echo\": 2}\n");
}

TEST(QRPeer, RefusedFindClassFailsTheRequest)
{
    Peer peer({"--echo-only"});
    ASSERT_TRUE(peer.ok());
    auto client = peer.Client();
    float seconds = 0, perEcho = 0;
    EXPECT_EQ(client->Echo(1, seconds, perEcho), 0);
    const Thrown t = Catch([&] { client->ReqPtList(nullptr, nullptr, seconds); });
    ASSERT_TRUE(t.thrown);
    // The node turns down the only context we propose, so it turns down the association.
    EXPECT_EQ(t.message, "Association rejected");
    EXPECT_EQ(t.category, "Establishing network connection");
    EXPECT_FALSE(client->HasAssociation());
    EXPECT_FALSE(client->HasNetwork());
    // The client is clean for the next operation.
    EXPECT_EQ(client->Echo(1, seconds, perEcho), 0);
}

TEST(QRPeer, AssociationsProposeOneContextAndEndCleanly)
{
    Peer peer({});
    ASSERT_TRUE(peer.ok());
    auto client = peer.Client();
    const std::vector<std::string> uncompressed = {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2"};
    struct Case {
        int kind;
        const char *abstractSyntax;
    } cases[] = {{0, "1.2.840.10008.1.1"}, {1, "1.2.840.10008.5.1.4.1.2.1.1"}};
    for (const Case &c : cases) {
        ASSERT_EQ(client->ReqAssociation(c.kind), 0);
        const auto contexts = client->ProposedContexts();
        ASSERT_EQ(contexts.size(), 1U);
        EXPECT_EQ(contexts[0].first, c.abstractSyntax);
        EXPECT_EQ(contexts[0].second, uncompressed);
        EXPECT_EQ(client->ReleaseAssociation(EC_Normal), 0);
        EXPECT_FALSE(client->HasAssociation());
        EXPECT_FALSE(client->HasNetwork());
    }
    // After the peer aborted nothing more is said; the result tells it.
    ASSERT_EQ(client->ReqAssociation(1), 0);
    EXPECT_EQ(client->ReleaseAssociation(DUL_PEERABORTEDASSOCIATION), 1);
    EXPECT_FALSE(client->HasAssociation());

    // A move association listens on the peer's port, which the peer itself
    // holds here: it fails before the node is asked, naming the port, the
    // system's reason and the setting that chooses another.
    const Thrown t = Catch([&] { client->ReqAssociation(2); });
    ASSERT_TRUE(t.thrown);
    EXPECT_EQ(t.message, "The store receiver cannot listen on port " + std::to_string(peer.port())
                             + ": Address already in use. Set \"ReceivePort\" of the DICOM settings to a free port "
                               "that the node sends to.");
    EXPECT_EQ(t.category, "Starting the store receiver");
    EXPECT_FALSE(client->HasNetwork());
    // A failure after a failure: the next association starts clean.
    float total = 0, perEcho = 0;
    EXPECT_EQ(client->Echo(2, total, perEcho), 0);
}

TEST(QRPeer, FailedFindThrowsAndKeepsTheAnswersReceived)
{
    qrtest::TempDir dir;
    const std::string answers = dir.sub("answers");
    ASSERT_TRUE(qrtest::WriteDicom(answers + "/a1.dcm",
                                   {{"0008,0016", ""}, {"0010,0010", "First^A"}, {"0010,0020", "1"}}));
    // No Patient ID: not a patient record.
    ASSERT_TRUE(qrtest::WriteDicom(answers + "/a2.dcm", {{"0008,0016", ""}, {"0010,0010", "NoId^B"}, {"0010,0020", ""}}));
    ASSERT_TRUE(qrtest::WriteDicom(answers + "/a3.dcm",
                                   {{"0008,0016", ""}, {"0010,0010", "Third^C"}, {"0010,0020", "3"}}));
    Peer peer({"--answers", answers, "--find-status", "A700"});
    ASSERT_TRUE(peer.ok());
    auto client = peer.Client();
    float seconds = -1;
    const Thrown t = Catch([&] { client->ReqPtList(nullptr, nullptr, seconds); });
    ASSERT_TRUE(t.thrown);
    EXPECT_EQ(t.message, "CSDQueryRetrieve::ReqPtList");
    EXPECT_EQ(t.category.rfind("C-FIND failed with status 0xA700 (Refused: Out Of Resources)", 0), 0u) << t.category;
    ASSERT_EQ(client->GetPatientCount(), 2);
    EXPECT_EQ(client->GetPatient(0)->PatientName, "First^A");
    EXPECT_EQ(client->GetPatient(1)->PatientID, "3");
    EXPECT_EQ(client->GetPatient(2), nullptr);
    EXPECT_FALSE(client->HasAssociation());

    // The series request adds its own level to the failure.
    CQRStudy study;
    const Thrown s = Catch([&] { client->ReqSeriesList(&study, seconds); });
    ASSERT_TRUE(s.thrown);
    EXPECT_EQ(s.messages, (std::vector<std::string>{"CSDQueryRetrieve::ReqSeriesList", "findSCU failed"}));
}

TEST(QRPeer, ImageAnswersReadRowsAndColumnsAsNumbers)
{
    qrtest::TempDir dir;
    const std::string answers = dir.sub("answers");
    ASSERT_TRUE(qrtest::WriteDicom(answers + "/a1.dcm", {{"0008,0016", ""}, {"0020,000e", "1.2.3"},
                                                         {"0028,0010", "0"}, {"0028,0011", "512"},
                                                         {"0054,0400", "ID7"}, {"0028,0008", "16"}}));
    ASSERT_TRUE(qrtest::WriteDicom(answers + "/a2.dcm", {{"0008,0016", ""}, {"0008,0018", "1.2.3.4"}}));
    Peer peer({"--answers", answers});
    ASSERT_TRUE(peer.ok());
    auto client = peer.Client();
    CQRSeries series;
    float seconds = -1;
    client->Req_srImgList(&series, seconds);
    EXPECT_GE(seconds, 0.0f);
    ASSERT_EQ(series.GetImageCount(), 1);  // the answer without a Series Instance UID is dropped
    const CQRImage *image = series.GetImage(0);
    EXPECT_EQ(image->Rows, "");
    EXPECT_EQ(image->Columns, "512");
    EXPECT_EQ(image->ImageID, "ID7");
    EXPECT_EQ(image->NumberOfFrames, "16");
    EXPECT_EQ(image->SeriesInstanceUID, "1.2.3");

    // A second request for the same parent holds only its own answers.
    client->Req_srImgList(&series, seconds);
    EXPECT_EQ(series.GetImageCount(), 1);
}

TEST(QRPeer, IdentifiersCarryTheRequestKeys)
{
    qrtest::TempDir dir;
    const std::string record = dir.sub("record");
    Peer peer({"--record", record});
    ASSERT_TRUE(peer.ok());
    auto client = peer.Client();
    float seconds = 0;

    client->ReqPtList(nullptr, nullptr, seconds);
    client->ReqPtList("", "", seconds);
    CQRPatient patient;
    patient.PatientName = "Ann";
    patient.PatientID = "12";
    client->ReqStdyList(&patient, seconds);
    CQRStudy study;
    study.PatientID = "12";
    study.StudyInstanceUID = "1.2.3";
    client->ReqSeriesList(&study, seconds);
    client->SetQueryRoot(false);
    CQRSrStudy srStudy;
    srStudy.StudyInstanceUID = "1.2.3";
    srStudy.PatientName = "Ann";
    client->Req_srSeriesList(&srStudy, seconds);
    CQRSrStudy byName;
    byName.PatientName = "Ann";
    client->Req_srSeriesList(&byName, seconds);
    CQRSeries series;
    series.SeriesInstanceUID = "1.2.3.4";
    client->Req_srImgList(&series, seconds);

    const auto q = Recorded(record);
    ASSERT_EQ(q.size(), 7U);
    // Patients with no values: the template's keys only.
    EXPECT_EQ(KeysOf(q[0]),
              (std::vector<std::string>{"0008,0052", "0010,0010", "0010,0020", "0020,1200", "0020,1202", "0020,1204"}));
    EXPECT_EQ(q[0].at("0008,0052"), "PATIENT");
    EXPECT_EQ(q[0].at("0010,0010"), "");
    // Empty values: the name becomes a wildcard, the ID stays empty.
    EXPECT_EQ(q[1].at("0010,0010"), "*");
    EXPECT_EQ(q[1].at("0010,0020"), "");
    // Studies of patient 12 ask for ID 12 exactly.
    EXPECT_EQ(q[2].at("0010,0020"), "12");
    EXPECT_EQ(q[2].at("0010,0010"), "Ann*");
    EXPECT_EQ(q[2].at("0008,0052"), "STUDY");
    // Series and image identifiers never carry the SOP Class UID key.
    for (size_t i = 3; i < q.size(); ++i)
        EXPECT_EQ(q[i].count("0008,0016"), 0U) << i;
    EXPECT_EQ(q[3].at("0008,0052"), "SERIES");
    EXPECT_EQ(q[3].at("0020,000d"), "1.2.3");
    // A study with its UID: the UID and the level over the template, nothing else.
    EXPECT_EQ(q[4].count("0010,0010"), 0U);
    EXPECT_EQ(q[4].at("0020,000d"), "1.2.3");
    EXPECT_EQ(q[4].size(), 17U);
    // Without it: the values that are set.
    EXPECT_EQ(q[5].at("0010,0010"), "Ann");
    EXPECT_EQ(q[5].count("0020,000d"), 0U);
    // Images of a series: ID, study and series UIDs, even when empty.
    EXPECT_EQ(q[6].at("0008,0052"), "IMAGE");
    EXPECT_EQ(q[6].at("0020,000e"), "1.2.3.4");
    EXPECT_EQ(q[6].at("0020,000d"), "");
    EXPECT_EQ(q[6].at("0010,0020"), "");
}

TEST(QRPeer, AnswersReadByTheirCharacterSetAndNonAsciiKeysDeclareTheirs)
{
    qrtest::TempDir dir;
    const std::string answers = dir.sub("answers"), record = dir.sub("record");
    // A Latin-1 node, a Cyrillic one and one that declares nothing (Windows-1252 bytes).
    ASSERT_TRUE(qrtest::WriteDicom(answers + "/a1.dcm", {{"0008,0005", "ISO_IR 100"},
                                                         {"0010,0010", "M\xDCLLER^J\xDCRGEN"}, {"0010,0020", "7"}}));
    ASSERT_TRUE(qrtest::WriteDicom(answers + "/a2.dcm", {{"0008,0005", "ISO_IR 144"},
                                                         {"0010,0010", "\xB8\xD2\xD0\xDD\xDE\xD2"}, {"0010,0020", "8"}}));
    ASSERT_TRUE(qrtest::WriteDicom(answers + "/a3.dcm", {{"0010,0010", "\x8C" "dipe^Zo\xEB"}, {"0010,0020", "9"}}));
    Peer peer({"--answers", answers, "--record", record});
    ASSERT_TRUE(peer.ok());
    auto client = peer.Client();
    float seconds = 0;

    client->ReqPtList("M\xC3\xBCl", nullptr, seconds);  // fits Latin-1
    ASSERT_EQ(client->GetPatientCount(), 3);
    EXPECT_EQ(client->GetPatient(0)->PatientName, "M\xC3\x9CLLER^J\xC3\x9CRGEN");
    EXPECT_EQ(client->GetPatient(1)->PatientName, "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2");
    EXPECT_EQ(client->GetPatient(2)->PatientName, "\xC5\x92" "dipe^Zo\xC3\xAB");
    client->ReqPtList("\xD0\x98\xD0\xB2", nullptr, seconds);  // Cyrillic: UTF-8
    client->ReqPtList("Ann", nullptr, seconds);                  // ASCII: no set declared

    const auto q = Recorded(record);
    ASSERT_EQ(q.size(), 3U);
    EXPECT_EQ(q[0].at("0008,0005"), "ISO_IR 100");
    EXPECT_EQ(q[0].at("0010,0010"), "M\xFCl*");
    EXPECT_EQ(q[1].at("0008,0005"), "ISO_IR 192");
    EXPECT_EQ(q[1].at("0010,0010"), "\xD0\x98\xD0\xB2*");
    EXPECT_EQ(q[2].count("0008,0005"), 0U);
    EXPECT_EQ(q[2].at("0010,0010"), "Ann*");
}

TEST(QRPeer, TemplateFileReplacesTheBuiltInPatientKeys)
{
    qrtest::TempDir dir;
    const std::string record = dir.sub("record");
    const std::string templates = dir.sub("templates");
    DcmFileFormat file;
    file.getDataset()->putAndInsertString(DCM_PatientName, "");
    file.getDataset()->putAndInsertString(DCM_PatientBirthDate, "");
    ASSERT_TRUE(file.saveFile((templates + "/ptRoot_int.dcm").c_str(), EXS_LittleEndianExplicit).good());
    Peer peer({"--record", record});
    ASSERT_TRUE(peer.ok());
    auto client = peer.Client();
    client->SetTemplateFolder(templates.c_str());
    float seconds = 0;
    client->ReqPtList(nullptr, "77", seconds);
    const auto q = Recorded(record);
    ASSERT_EQ(q.size(), 1U);
    EXPECT_EQ(KeysOf(q[0]), (std::vector<std::string>{"0010,0010", "0010,0020", "0010,0030"}));
    EXPECT_EQ(q[0].at("0010,0020"), "77");
}

TEST(QRPeer, SilentPeerFailsWithinTheTimeout)
{
    // Bounds for a 1 s time-out: well above what a loaded machine adds, well
    // below the client's default 30 s.  The probe's bound adds what starting
    // it takes (an echo to a peer that answers).
    constexpr double kInProcessBound = 6.0;
    Peer silent({"--silent"});
    Peer stalling({"--stall-find"});
    ASSERT_TRUE(silent.ok() && stalling.ok());
    float seconds = 0, perEcho = 0;

    struct Case {
        const Peer *peer;
        const char *what;
    } cases[] = {{&silent, "association"}, {&stalling, "find"}};
    for (const Case &c : cases) {
        auto client = c.peer->Client(1);
        const auto start = Clock::now();
        const Thrown t = Catch([&] { client->ReqPtList(nullptr, nullptr, seconds); });
        const double took = SecondsSince(start);
        ASSERT_TRUE(t.thrown) << c.what;
        // The time-out's own error, and not much later than the 1 s it is
        // (the client's default is 30 s); a busy machine keeps 5 s more.
        EXPECT_LT(took, kInProcessBound) << c.what;
        EXPECT_NE(t.category.find("did not answer within 1 seconds"), std::string::npos) << t.category;
        EXPECT_FALSE(client->HasAssociation());
        EXPECT_FALSE(client->HasNetwork());
    }

    // An echo to a silent node throws (association) within the time-out too.
    auto client = silent.Client(1);
    const auto start = Clock::now();
    const Thrown echo = Catch([&] { client->Echo(1, seconds, perEcho); });
    EXPECT_TRUE(echo.thrown);
    EXPECT_NE(echo.category.find("did not answer within 1 seconds"), std::string::npos) << echo.category;
    EXPECT_LT(SecondsSince(start), kInProcessBound);

    Peer answering({});
    ASSERT_TRUE(answering.ok());
    const auto started = qrtest::Run({QRPROBE_PATH, "--timeout", "10", "127.0.0.1", std::to_string(answering.port()),
                                      "TESTPEER", "QRTEST", "echo"},
                                     60000);
    EXPECT_EQ(started.exitCode, 0) << started.err;
    const double kProcessBound = started.seconds + 5.0;
    const auto r = qrtest::Run({QRPROBE_PATH, "--timeout", "1", "127.0.0.1", std::to_string(silent.port()),
                                "TESTPEER", "QRTEST", "patients"},
                               20000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_LT(r.seconds, kProcessBound);
    EXPECT_NE(r.err.find("ASC_requestAssociation"), std::string::npos) << r.err;
}

TEST(QRPeer, SecondThreadWaitsForTheRunningOperation)
{
    qrtest::TempDir dir;
    const std::string record = dir.sub("record");
    Peer stalling({"--stall-find", "--record", record});
    Peer good({});
    ASSERT_TRUE(stalling.ok() && good.ok());
    auto slow = stalling.Client(1);
    auto fast = good.Client(5);
    float seconds = 0, perEcho = 0;
    const auto start = Clock::now();
    std::thread first([&] { Catch([&] { slow->ReqPtList(nullptr, nullptr, seconds); }); });
    // The echo goes once the find has reached its peer (the find holds the
    // process's one operation by then), however late its thread ran.
    for (int i = 0; i < 2000 && fs::is_empty(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    float s2 = 0, p2 = 0;
    const int echo = fast->Echo(1, s2, p2);
    const double echoDone = SecondsSince(start);
    first.join();
    EXPECT_EQ(echo, 0);
    // The echo could only start once the stalled find had timed out.
    EXPECT_GE(echoDone, 0.9);
    (void)perEcho;
}

TEST(QRPeer, OverlongHostNameFailsCleanly)
{
    // Longer than any host name may be: refused before anything is sent.
    CSDQueryRetrieve client;
    client.SetPeer(std::string(1000, 'h').c_str(), 11112);
    client.SetTimeout(1);
    float total = 0, perEcho = 0;
    const Thrown t = Catch([&] { client.Echo(1, total, perEcho); });
    EXPECT_TRUE(t.thrown);
    EXPECT_FALSE(client.HasNetwork());
}

TEST(QRNetworkLog, CollectsWhatWasWrittenSinceTheLastCollection)
{
    CSDQueryRetrieve client;  // installs the capture
    std::string text;
    CollectNetworkLog(text, nullptr, nullptr);
    WriteNetworkLog("E: ours");
    OFLogger logger = OFLog::getLogger("dcmtk.dcmnet.test");
    OFLOG_WARN(logger, "toolkit warning");
    OFLOG_DEBUG(logger, "not a diagnostic");
    CollectNetworkLog(text, nullptr, nullptr);
    EXPECT_EQ(text, "E: ours\nW: toolkit warning");
    CollectNetworkLog(text, nullptr, nullptr);
    EXPECT_EQ(text, "");
}

}  // namespace
