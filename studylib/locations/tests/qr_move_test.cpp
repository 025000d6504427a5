// C-MOVE into the client's store receiver, the store sender, and the DICOM
// query/retrieve location through locprobe: against dcmqrscp (the receiver
// in its host table, loaded with storescu), storescp, and the test peer for
// what dcmqrscp will not do (other AE titles, hostile UIDs, refusals).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include "BrondiDir_QR_SCU.h"
#include "BrondiException.h"
#include "DicomSetting.h"
#include "FileSteps.h"
#include "LocprobeRun.h"
#include "Registry.h"
#include "Selector.h"
#include "StreamSocket.h"
#include "TransferStatus.h"
#include "StoreFileNames.h"
#include "support/qr_test_support.h"

namespace fs = std::filesystem;

namespace {

const char kMoveStudy[] = "1.2.826.0.1.3680043.2.1143.27.1";
const char kSeries[2][40] = {"1.2.826.0.1.3680043.2.1143.27.1.1", "1.2.826.0.1.3680043.2.1143.27.1.2"};

std::string Sop(int series, int image)
{
    return std::string(kSeries[series]) + "." + std::to_string(image + 1);
}

// A small secondary capture image whose pixels depend on its place.
bool WriteImage(const std::string &path, int series, int image)
{
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, Sop(series, image).c_str());
    ds->putAndInsertString(DCM_StudyInstanceUID, kMoveStudy);
    ds->putAndInsertString(DCM_SeriesInstanceUID, kSeries[series]);
    ds->putAndInsertString(DCM_Modality, series == 0 ? "NM" : "OT");
    ds->putAndInsertString(DCM_PatientName, "Move^Test");
    ds->putAndInsertString(DCM_PatientID, "MV27");
    ds->putAndInsertString(DCM_StudyID, "S27");
    ds->putAndInsertString(DCM_SeriesNumber, std::to_string(series + 1).c_str());
    ds->putAndInsertString(DCM_InstanceNumber, std::to_string(image + 1).c_str());
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_Rows, 4);
    ds->putAndInsertUint16(DCM_Columns, 4);
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    Uint8 pixels[16];
    for (int i = 0; i < 16; ++i)
        pixels[i] = static_cast<Uint8>(series * 100 + image * 16 + i);
    ds->putAndInsertUint8Array(DCM_PixelData, pixels, 16);
    return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

// SOP Instance UID -> pixel bytes of every DICOM file in the folder.
std::map<std::string, std::string> Received(const std::string &folder)
{
    std::map<std::string, std::string> out;
    for (const auto &entry : fs::directory_iterator(folder)) {
        DcmFileFormat file;
        if (file.loadFile(entry.path().c_str()).bad()) {
            out["unreadable " + entry.path().filename().string()] = "";
            continue;
        }
        OFString uid;
        file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
        const Uint8 *pixels = nullptr;
        unsigned long count = 0;
        file.getDataset()->findAndGetUint8Array(DCM_PixelData, pixels, &count);
        out[uid.c_str()] = pixels ? std::string(reinterpret_cast<const char *>(pixels), count) : "";
    }
    return out;
}

std::map<std::string, std::string> Stored(const std::vector<std::pair<int, int>> &which, const std::string &folder)
{
    std::map<std::string, std::string> out;
    for (const auto &[series, image] : which) {
        const std::string path = folder + "/" + Sop(series, image) + ".dcm";
        DcmFileFormat file;
        file.loadFile(path.c_str());
        const Uint8 *pixels = nullptr;
        unsigned long count = 0;
        file.getDataset()->findAndGetUint8Array(DCM_PixelData, pixels, &count);
        out[Sop(series, image)] = std::string(reinterpret_cast<const char *>(pixels), count);
    }
    return out;
}

class QrMoveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new qrtest::TempDir;
        s_receivePort = qrtest::FreeLoopbackPort();
        std::vector<std::string> files;
        for (int series = 0; series < 2; ++series)
            for (int image = 0; image < 3; ++image) {
                const std::string path = s_dir->sub("data") + "/" + Sop(series, image) + ".dcm";
                if (WriteImage(path, series, image))
                    files.push_back(path);
            }
        s_node = new qrtest::QrNode(s_dir->sub("node"), {{"QRTEST", s_receivePort}});
        s_loaded = s_node->ok() && s_node->Load(files);
    }
    static void TearDownTestSuite()
    {
        delete s_node;
        delete s_dir;
        s_node = nullptr;
        s_dir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_loaded) << "dcmqrscp could not be started and loaded"; }

    static qrtest::RunResult Probe(int port, const std::string &called, const std::vector<std::string> &options,
                                   const std::vector<std::string> &command)
    {
        std::vector<std::string> args = {QRPROBE_PATH, "--receive-port", std::to_string(s_receivePort)};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"127.0.0.1", std::to_string(port), called, "QRTEST"});
        args.insert(args.end(), command.begin(), command.end());
        return qrtest::Run(args, 60000);
    }

    static qrtest::TempDir *s_dir;
    static qrtest::QrNode *s_node;
    static int s_receivePort;
    static bool s_loaded;
};

qrtest::TempDir *QrMoveTest::s_dir = nullptr;
qrtest::QrNode *QrMoveTest::s_node = nullptr;
int QrMoveTest::s_receivePort = 0;
bool QrMoveTest::s_loaded = false;

TEST_F(QrMoveTest, StudySeriesAndImageMovesBringExactlyTheNamedObjectsInBothModels)
{
    struct Case {
        const char *name;
        std::vector<std::string> keys;
        std::vector<std::pair<int, int>> expected;
    };
    const std::string s1 = kSeries[1];
    const std::vector<Case> cases = {
        {"study", {"StudyInstanceUID=" + std::string(kMoveStudy), "PatientID=MV27"},
         {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}},
        {"series", {"StudyInstanceUID=" + std::string(kMoveStudy), "SeriesInstanceUID=" + s1, "PatientID=MV27"},
         {{1, 0}, {1, 1}, {1, 2}}},
        {"image",
         {"StudyInstanceUID=" + std::string(kMoveStudy), "SeriesInstanceUID=" + s1, "SOPInstanceUID=" + Sop(1, 1),
          "Modality=OT", "PatientID=MV27"},
         {{1, 1}}},
    };
    for (const char *model : {"", "--study-root"}) {
        // A model's three moves from one run of qrprobe (joined by --then),
        // each on an association of its own: a start of the program costs
        // more than a move of a few small objects.
        std::vector<std::string> options, commands;
        if (*model)
            options.push_back(model);
        for (const Case &c : cases) {
            if (!commands.empty())
                commands.push_back("--then");
            commands.insert(commands.end(), {"move", s_dir->sub(std::string("in-") + c.name + model)});
            commands.insert(commands.end(), c.keys.begin(), c.keys.end());
        }
        const qrtest::RunResult r = Probe(s_node->port(), "STORAGE", options, commands);
        ASSERT_EQ(r.exitCode, 0) << model << ": " << r.err;
        const std::vector<std::string> answers = qrtest::SplitAnswers(r.out);
        ASSERT_EQ(answers.size(), cases.size()) << r.out;
        for (size_t k = 0; k < cases.size(); ++k) {
            const Case &c = cases[k];
            SCOPED_TRACE(std::string(c.name) + " " + model);
            const std::string folder = s_dir->sub(std::string("in-") + c.name + model);
            EXPECT_NE(answers[k].find("\"files\": " + std::to_string(c.expected.size())), std::string::npos)
                << answers[k];
            EXPECT_EQ(Received(folder), Stored(c.expected, s_dir->sub("data")));
            // Named after the SOP class's modality and the SOP Instance UID.
            EXPECT_TRUE(fs::exists(folder + "/SC." + Sop(c.expected[0].first, c.expected[0].second)));
        }
    }
}

// A node that proposes implicit VR little endian only: the object arrives in
// it and is stored in explicit VR little endian all the same, values kept.
TEST_F(QrMoveTest, AnObjectSentInImplicitVRIsStoredInExplicitLittleEndian)
{
    qrtest::TempDir work;
    qrtest::QrNode node(work.sub("node"), {{"QRTEST", s_receivePort}}, 0, {"--propose-implicit"});
    ASSERT_TRUE(node.ok());
    ASSERT_TRUE(node.Load({s_dir->path() + "/data/" + Sop(1, 2) + ".dcm"}));
    const std::string folder = work.sub("in");
    const qrtest::RunResult r =
        Probe(node.port(), "STORAGE", {},
              {"move", folder, "StudyInstanceUID=" + std::string(kMoveStudy), "PatientID=MV27"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Received(folder), Stored({{1, 2}}, s_dir->sub("data")));
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile((folder + "/SC." + Sop(1, 2)).c_str()).good());
    EXPECT_EQ(file.getDataset()->getOriginalXfer(), EXS_LittleEndianExplicit);
    OFString syntax;
    file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
    EXPECT_EQ(syntax, UID_LittleEndianExplicitTransferSyntax);
}

// A destination folder that takes no file: the node hears that the object
// was refused for want of resources, and the move fails naming the file.
TEST_F(QrMoveTest, AFolderThatTakesNoFileRefusesTheObjectAndTheMoveFails)
{
    qrtest::TempDir work;
    const std::string folder = work.path() + "/missing";
    const qrtest::RunResult r = Probe(s_node->port(), "STORAGE", {"--study-root"},
                                      {"move", folder, "StudyInstanceUID=" + std::string(kMoveStudy),
                                       "SeriesInstanceUID=" + std::string(kSeries[0]), "SOPInstanceUID=" + Sop(0, 1)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Cannot write image file: " + folder + "/SC." + Sop(0, 1) + ": No such file or directory"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("1 failed sub-operations"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(QrMoveTest, MoveToADestinationTheNodeRefusesFails)
{
    const std::string folder = s_dir->sub("refused");
    std::vector<std::string> args = {QRPROBE_PATH, "--receive-port", std::to_string(s_receivePort), "127.0.0.1",
                                     std::to_string(s_node->port()), "STORAGE", "UNKNOWNAE", "move", folder,
                                     "StudyInstanceUID=" + std::string(kMoveStudy), "PatientID=MV27"};
    const qrtest::RunResult r = qrtest::Run(args, 60000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("CSDQueryRetrieve::MoveImage"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("C-MOVE failed with status 0xA801, 0 failed sub-operations (Refused: Move Destination "
                         "Unknown)"),
              std::string::npos)
        << r.err;
}

// The receiver's file names: folder (with or without its separator), the
// SOP class's modality abbreviation from DCMTK's table ("OT" for a class it
// does not know) and the instance UID; UIDs that are not 1 to 64 digits and
// dots and names past 2047 characters are refused (a cut name could land on
// another object's file).
TEST(StoreFileNamesTest, NamesFromWhatThePeerSends)
{
    const std::string folder = "/data/in/";
    // With "NM.12" it makes a name of exactly the longest length.
    const std::string longest =
        "/data/" + std::string(kMaxStoreFileName - std::strlen("/data/") - std::strlen("/NM.12"), 'a') + "/";
    struct Case {
        std::string folder, sopClass, instance, finalName;
    } cases[] = {
        {folder, UID_NuclearMedicineImageStorage, "1.2.3", "/data/in/NM.1.2.3"},
        {"/data/in", UID_NuclearMedicineImageStorage, "1.2.3", "/data/in/NM.1.2.3"},
        {"", UID_NuclearMedicineImageStorage, "1.2.3", "NM.1.2.3"},
        {folder, UID_SecondaryCaptureImageStorage, std::string(64, '9'), "/data/in/SC." + std::string(64, '9')},
        {folder, "1.2.3.4.5", "..", "/data/in/OT..."},
        {folder, "", "7", "/data/in/OT.7"},
        {longest, UID_NuclearMedicineImageStorage, "12", longest + "NM.12"},
        {longest + "b/", UID_NuclearMedicineImageStorage, "1", ""},
        {folder, UID_NuclearMedicineImageStorage, std::string(65, '9'), ""},
        {folder, UID_NuclearMedicineImageStorage, "", ""},
        {folder, UID_NuclearMedicineImageStorage, "../x", ""},
        {folder, UID_NuclearMedicineImageStorage, "1.2/3", ""},
        {folder, UID_NuclearMedicineImageStorage, "1.2 ", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.instance + " in a folder of " + std::to_string(c.folder.size()));
        StoreFileNames names;
        names.finalName = "stale";
        EXPECT_EQ(MakeStoreFileNames(c.folder, c.sopClass.c_str(), c.instance.c_str(), names), !c.finalName.empty());
        EXPECT_EQ(names.finalName, c.finalName);
        if (c.finalName.empty()) {
            EXPECT_EQ(names.tempName, "");
        } else {
            // A work file of this process beside the final name, a new one each time.
            const std::size_t slash = c.finalName.rfind('/');
            EXPECT_EQ(names.tempName.substr(0, slash + 1), c.finalName.substr(0, slash + 1));
            EXPECT_TRUE(fileio::IsWritersWorkFile(names.tempName.substr(slash + 1))) << names.tempName;
            StoreFileNames again;
            MakeStoreFileNames(c.folder, c.sopClass.c_str(), c.instance.c_str(), again);
            EXPECT_NE(again.tempName, names.tempName);
        }
        EXPECT_LE(names.finalName.size(), kMaxStoreFileName);
    }
}

// The test peer calls the receiver back as told.
TEST_F(QrMoveTest, ReceiverRefusesStrangersAndHostileNamesAndReportsRefusedMoves)
{
    struct Case {
        const char *name;
        std::vector<std::string> peerOptions;
        int exitCode;
        const char *errorText;
        int files;
    };
    const std::vector<Case> cases = {
        {"good", {}, 0, "", 1},
        {"other calling AE", {"--move-calling", "EVIL"}, 1, "Refused store association from EVIL", 0},
        {"other called AE", {"--move-called", "NOTUS"}, 1, "Refused store association from TESTPEER to NOTUS", 0},
        {"climbing UID", {"--move-uid", "../x"}, 1, "Refused object with SOP Instance UID ../x", 0},
        {"slash UID", {"--move-uid", "1.2/3"}, 1, "Refused object", 0},
        // A move that fails keeps nothing, not even the object that arrived.
        {"refused move", {"--move-status", "A702"}, 1,
         "status 0xA702, 0 failed sub-operations (Refused: Out Of Resources Sub Operations)", 0},
        {"partial move", {"--move-status", "B000"}, 1,
         "status 0xB000, 0 failed sub-operations (Warning: Sub Operations Complete One Or More Failures)", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qrtest::TempDir work;
        const int port = qrtest::FreeLoopbackPort();
        std::vector<std::string> args = {QR_TEST_PEER_PATH, std::to_string(port), "--move-to",
                                         std::to_string(s_receivePort)};
        args.insert(args.end(), c.peerOptions.begin(), c.peerOptions.end());
        qrtest::Child peer;
        ASSERT_TRUE(peer.Start(args, work.path() + "/peer.log"));
        ASSERT_TRUE(qrtest::WaitForPort(port, qrtest::kServerStartMs));
        const std::string folder = work.sub("in");
        const qrtest::RunResult r =
            Probe(port, "TESTPEER", {"--timeout", "10"}, {"move", folder, "StudyInstanceUID=1.2.3", "PatientID=P"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.errorText), std::string::npos) << r.err;
        int files = 0;
        for (const auto &entry : fs::recursive_directory_iterator(work.path())) {
            files += entry.path().filename().string().rfind("SC.", 0) == 0 ||
                     entry.path().filename() == "x";
            EXPECT_FALSE(fileio::IsWritersWorkFile(entry.path().filename().string())) << entry.path();
        }
        EXPECT_EQ(files, c.files);
        EXPECT_FALSE(fs::exists(work.path() + "/x"));
        EXPECT_FALSE(fs::exists(folder + "/../x"));
    }
}

TEST_F(QrMoveTest, SilentNodeFailsWithinTheTimeOut)
{
    const int port = qrtest::FreeLoopbackPort();
    qrtest::Child peer;
    ASSERT_TRUE(peer.Start({QR_TEST_PEER_PATH, std::to_string(port), "--silent"}));
    ASSERT_TRUE(qrtest::WaitForPort(port, qrtest::kServerStartMs));
    qrtest::TempDir work;
    const qrtest::RunResult move =
        Probe(port, "TESTPEER", {"--timeout", "2"}, {"move", work.sub("in"), "StudyInstanceUID=1.2"});
    EXPECT_EQ(move.exitCode, 1);
    EXPECT_LT(move.seconds, 15);
    const qrtest::RunResult store =
        Probe(port, "TESTPEER", {"--timeout", "2"}, {"store", s_dir->path() + "/data/" + Sop(0, 0) + ".dcm"});
    EXPECT_EQ(store.exitCode, 1);
    EXPECT_LT(store.seconds, 15);
}

TEST_F(QrMoveTest, StoreSenderResultsAndMessages)
{
    qrtest::TempDir work;
    const int port = qrtest::FreeLoopbackPort();
    qrtest::Child storescp;
    ASSERT_TRUE(storescp.Start({qrtest::FindProgram("storescp"), "-od", work.sub("got"), std::to_string(port)}));
    ASSERT_TRUE(qrtest::WaitForPort(port, qrtest::kServerStartMs));
    const std::string good = s_dir->path() + "/data/" + Sop(0, 2) + ".dcm";
    std::ofstream(work.path() + "/plain.txt") << "not DICOM";

    qrtest::RunResult r = Probe(port, "ANY-SCP", {}, {"store", good});
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(Received(work.sub("got")), Stored({{0, 2}}, s_dir->sub("data")));

    r = Probe(port, "ANY-SCP", {}, {"store", work.path() + "/none.dcm"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("\"result\": 1"), std::string::npos);
    EXPECT_NE(r.out.find("cannot access file " + work.path() + "/none.dcm"), std::string::npos) << r.out;

    r = Probe(port, "ANY-SCP", {}, {"store", work.path() + "/plain.txt"});
    EXPECT_NE(r.out.find("missing SOP class (or instance) in file: "), std::string::npos) << r.out;

    // A node that refuses the object: the high byte of its status.
    const int peerPort = qrtest::FreeLoopbackPort();
    qrtest::Child peer;
    ASSERT_TRUE(peer.Start({QR_TEST_PEER_PATH, std::to_string(peerPort), "--store-status", "A700"}));
    ASSERT_TRUE(qrtest::WaitForPort(peerPort, qrtest::kServerStartMs));
    r = Probe(peerPort, "TESTPEER", {}, {"store", good});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("\"result\": 167"), std::string::npos) << r.out;
}

// The location: search per level agrees with the node, rows transfer, put.
class QrLocationTest : public QrMoveTest {
protected:
    void SetUp() override
    {
        QrMoveTest::SetUp();
        m_settings = std::make_unique<qrtest::TempDir>();
        setenv("QTX_SETTINGS_DIR", m_settings->path().c_str(), 1);
        ASSERT_TRUE(SetDicomSetting("ReceivePort", s_receivePort));
        ASSERT_TRUE(SetDicomSetting("TimeoutSeconds", 20));
    }
    void TearDown() override { unsetenv("QTX_SETTINGS_DIR"); }

    std::string WriteLocation(const std::string &root, int port, const std::string &called = "STORAGE")
    {
        const std::string path = m_settings->path() + "/node.loc";
        WriteDicomLocation(path, port, "QRTEST", called, root);
        return path;
    }

    std::unique_ptr<qrtest::TempDir> m_settings;
};

TEST_F(QrLocationTest, SearchEachLevelAndTransferRowsInBothModels)
{
    for (const std::string root : {"Patient Root", "Study Root"}) {
        SCOPED_TRACE(root);
        const bool patientRoot = root == "Patient Root";
        const std::string loc = WriteLocation(root, s_node->port());
        const int imageLevel = patientRoot ? 4 : 3;
        // Study rows, series rows, image rows.
        const LocprobeResult studies = RunLocprobe(loc, {"search", std::to_string(imageLevel - 2)});
        ASSERT_EQ(studies.exitCode, 0) << studies.all;
        ASSERT_EQ(studies.lines.size(), 1u);
        EXPECT_EQ(JsonField(studies.lines[0], "#9"), kMoveStudy);
        const LocprobeResult series = RunLocprobe(loc, {"search", std::to_string(imageLevel - 1)});
        ASSERT_EQ(series.lines.size(), 2u) << series.all;
        std::set<std::string> seriesUids;
        for (const std::string &line : series.lines)
            seriesUids.insert(JsonField(line, "#12"));
        EXPECT_EQ(seriesUids, (std::set<std::string>{kSeries[0], kSeries[1]}));
        const LocprobeResult images = RunLocprobe(loc, {"search", std::to_string(imageLevel)});
        ASSERT_EQ(images.lines.size(), 6u) << images.all;
        for (const std::string &line : images.lines)
            EXPECT_EQ(JsonField(line, "term"), "20") << line;

        // A study row brings all six, a series row its three, an image row one.
        struct Transfer {
            int level;
            size_t count;
        };
        for (const Transfer t : {Transfer{imageLevel - 2, 6}, Transfer{imageLevel - 1, 3}, Transfer{imageLevel, 1}}) {
            qrtest::TempDir dest;
            const LocprobeResult r = RunLocprobe(
                loc, {"transfer", "0", "--copy", "--level", std::to_string(t.level), "--to", dest.path()});
            ASSERT_EQ(r.exitCode, 0) << r.all;
            const auto got = Received(dest.path());
            EXPECT_EQ(got.size(), t.count);
            std::vector<std::pair<int, int>> which;
            for (const auto &[uid, pixels] : got)
                for (int s = 0; s < 2; ++s)
                    for (int i = 0; i < 3; ++i)
                        if (uid == Sop(s, i))
                            which.push_back({s, i});
            EXPECT_EQ(got, Stored(which, s_dir->sub("data")));
        }
    }
}

// The location test on a node: templates, two echoes, a find and a move
// association; a port where nobody listens fails the echo and the rest.
TEST_F(QrLocationTest, LocationTestEchoesAndAssociates)
{
    const LocprobeResult r = RunLocprobe(WriteLocation("Study Root", s_node->port()), {"test"});
    std::string out;
    for (const std::string &line : r.lines)
        out += line + "\n";
    EXPECT_EQ(r.exitCode, 0) << out;
    EXPECT_NE(out.find("\r\nTesting DICOM Query/Retrieve Client:    Created.\r\n  Check Templates:    Passed.\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("    Do DICOM Echo test:  Passed.\r\n    Assoc time: "), std::string::npos) << out;
    EXPECT_NE(out.find("    DICOM Request Find Association:      PASSED.\r\n"
                       "    DICOM Request Move Association:      PASSED.\r\n"),
              std::string::npos)
        << out;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "Test PASSED.");

    const LocprobeResult dead = RunLocprobe(WriteLocation("Study Root", qrtest::FreeLoopbackPort()), {"test"});
    EXPECT_EQ(dead.exitCode, 1);
    ASSERT_FALSE(dead.lines.empty());
    EXPECT_EQ(dead.lines.back(), "Test failed.");
}

// True when a listening socket can take the port on every local address now.
bool PortIsFree(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return free;
}

// With "ReceivePort" unset the receiver takes the node's own port, which a
// node on this host holds (104 where the test may listen there); or the
// setting names a port another socket holds.  A transfer and the location
// test's move step fail at once, before any C-MOVE, naming the port, the
// system's reason and the setting; the find steps still work.
TEST_F(QrLocationTest, AReceiverThatCannotListenFailsBeforeTheMove)
{
    struct Case {
        std::string name;
        int nodePort;     // 0: a free one
        bool holdOther;   // "ReceivePort" names a port a test socket holds
    };
    // Built in order rather than inserted at the front: gcc 12 sees an
    // out-of-bounds copy in the insert's string moves that is not there.
    std::vector<Case> cases;
    if (PortIsFree(104))
        cases.push_back({"node on 104", 104, false});
    cases.push_back({"node's own port", 0, false});
    cases.push_back({"port held by another socket", 0, true});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qrtest::TempDir nodeDir;
        qrtest::QrNode node(nodeDir.path(), {{"QRTEST", s_receivePort}}, c.nodePort);
        ASSERT_TRUE(node.ok());
        ASSERT_TRUE(node.Load({s_dir->path() + "/data/" + Sop(0, 0) + ".dcm"}));
        net::CStreamSocket other;
        int expectedPort = node.port();
        if (c.holdOther) {
            other.Listen("127.0.0.1", 0, 1);
            expectedPort = other.LocalAddress().port;
            ASSERT_TRUE(SetDicomSetting("ReceivePort", expectedPort));
        } else {
            ASSERT_TRUE(SetDicomSetting("ReceivePort", -1));
        }
        const std::string loc = WriteLocation("Study Root", node.port());
        qrtest::TempDir dest;
        const auto start = std::chrono::steady_clock::now();
        const LocprobeResult transfer =
            RunLocprobe(loc, {"transfer", "0", "--copy", "--level", "1", "--to", dest.path()});
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(transfer.exitCode, 1) << transfer.all;
        const std::string named = "cannot listen on port " + std::to_string(expectedPort) + ": ";
        EXPECT_NE(transfer.all.find(named), std::string::npos) << transfer.all;
        EXPECT_NE(transfer.all.find("Address already in use"), std::string::npos) << transfer.all;
        EXPECT_NE(transfer.all.find("\"ReceivePort\""), std::string::npos) << transfer.all;
        EXPECT_LT(took, 20.0);  // the time-out; the failure comes at once
        EXPECT_TRUE(fs::is_empty(dest.path()));

        const LocprobeResult test = RunLocprobe(loc, {"test"});
        std::string out;
        for (const std::string &line : test.lines)
            out += line + "\n";
        EXPECT_EQ(test.exitCode, 1) << out;
        EXPECT_NE(out.find("    DICOM Request Find Association:      PASSED.\r\n"
                           "    DICOM Request Move Association:      FAILED.\r\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(named), std::string::npos) << out;
        EXPECT_NE(out.find("\"ReceivePort\""), std::string::npos) << out;
    }
}

// A move runs on one thread while another location of the same kind is made
// and tested on this one: the move keeps reporting into its own location's
// status and still obeys its Stop; the other location's operations wait for
// it at most their time-out.
TEST_F(QrLocationTest, AMoveKeepsItsProgressAndStopWhileAnotherLocationIsMade)
{
    const int timeout = 3;
    ASSERT_TRUE(SetDicomSetting("TimeoutSeconds", timeout));
    const int peerPort = qrtest::FreeLoopbackPort();
    const int objects = 60;
    qrtest::Child peer;
    ASSERT_TRUE(peer.Start({QR_TEST_PEER_PATH, std::to_string(peerPort), "--move-to", std::to_string(s_receivePort),
                            "--move-count", std::to_string(objects), "--move-pause-ms", "150"}));
    ASSERT_TRUE(qrtest::WaitForPort(peerPort, 10000));
    CLocation location;
    location.m_ConnectionType.m_value = CONTYPE_DICOM_QR;
    location.m_strHostName = "127.0.0.1";
    location.m_nPort = peerPort;
    location.m_strMyAET = "QRTEST";
    location.m_strTheirAET = "TESTPEER";
    location.m_QueryRoot.m_value = QRROOT_STUDY;
    location.m_strLevelStatus = "QQBBT";

    CTransferStatus moving;
    CBrondiDir_QR_SCU mover(location, &moving, true);
    qrtest::TempDir dest;
    CQRStudy study;
    study.StudyInstanceUID = kMoveStudy;
    std::atomic<bool> moveEnded{false};
    std::thread move([&] {
        float seconds = 0;
        try {
            mover.Client().MoveImage(&study, seconds, (dest.path() + "/").c_str());
        } catch (CBrondiException *e) {
            e->Delete();  // a stopped move ends with the node's failure status
        }
        moveEnded = true;
    });
    // A failed check leaves the test early: the move is stopped and joined
    // then too, so the program does not end with the thread still running.
    struct StopAndJoin {
        CTransferStatus &status;
        std::thread &thread;
        ~StopAndJoin()
        {
            if (thread.joinable()) {
                status.RequestStop();
                thread.join();
            }
        }
    } joinOnExit{moving, move};
    auto waitFor = [](const std::function<bool()> &event) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!event() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return event();
    };
    ASSERT_TRUE(waitFor([&] { return moving.GetTotalBytes() > 0; })) << "the move did not start";

    // Another location is made meanwhile; the move still reports to its own.
    CTransferStatus other;
    CBrondiDir_QR_SCU second(location, &other, true);
    const std::uint32_t before = moving.GetTotalBytes();
    EXPECT_TRUE(waitFor([&] { return moving.GetTotalBytes() > before || moveEnded; }));
    EXPECT_FALSE(moveEnded) << "the move ended before it could be watched";
    EXPECT_EQ(other.GetTotalBytes(), 0u);

    // Its echo waits for the running move at most its time-out.
    const auto asked = std::chrono::steady_clock::now();
    std::string refused;
    try {
        float total = 0, perEcho = 0;
        second.Client().Echo(1, total, perEcho);
    } catch (CBrondiException *e) {
        refused = e->GetMessageText().GetString();
        e->Delete();
    }
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_NE(refused.find("Another DICOM operation is running"), std::string::npos) << refused;
    EXPECT_GE(waited, timeout - 0.5);
    EXPECT_LT(waited, timeout + 10.0);

    // Stop reaches the move through its own status.
    ASSERT_FALSE(moveEnded) << "the move ended before the stop";
    const auto stopped = std::chrono::steady_clock::now();
    moving.RequestStop();
    move.join();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count(), 10.0);
    size_t received = 0;
    for (const auto &entry : fs::directory_iterator(dest.path())) {
        received += entry.path().filename().string().rfind("SC.", 0) == 0;
        // An object cut off by the stop leaves no temporary behind.
        EXPECT_FALSE(fileio::IsWritersWorkFile(entry.path().filename().string())) << entry.path();
    }
    EXPECT_LT(received, static_cast<size_t>(objects));

    // With the move gone, the other location's test passes.
    CSelector tester(location, true);
    tester.TestLocation();
    const std::string report = tester.m_OperationStatus.GetReportText().GetString();
    EXPECT_EQ(std::string(tester.m_OperationStatus.GetStatusText().GetString()), "Test PASSED.\n") << report;
}

TEST_F(QrLocationTest, PutSendsAFileThatTheNodeThenFinds)
{
    qrtest::TempDir work;
    const std::string file = work.path() + "/extra.dcm";
    ASSERT_TRUE(qrtest::WriteDicom(file, {{"0008,0018", "1.2.826.0.1.3680043.2.1143.27.9.1"},
                                          {"0010,0010", "Put^Test"}, {"0010,0020", "PUT27"},
                                          {"0020,000d", "1.2.826.0.1.3680043.2.1143.27.9"},
                                          {"0020,000e", "1.2.826.0.1.3680043.2.1143.27.9.2"}}));
    const std::string loc = WriteLocation("Study Root", s_node->port());
    const LocprobeResult put = RunLocprobe(loc, {"put", file});
    ASSERT_EQ(put.exitCode, 0) << put.all;
    const auto answers =
        qrtest::FindscuAnswers(s_node->port(), "-S", {"0008,0052=STUDY", "0010,0020=PUT27", "0020,000d"}, work.path());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].at("0020,000d"), "1.2.826.0.1.3680043.2.1143.27.9");

    // A node that refuses the object: the put fails with the sender's message.
    const int peerPort = qrtest::FreeLoopbackPort();
    qrtest::Child peer;
    ASSERT_TRUE(peer.Start({QR_TEST_PEER_PATH, std::to_string(peerPort), "--store-status", "A700"}));
    ASSERT_TRUE(qrtest::WaitForPort(peerPort, qrtest::kServerStartMs));
    const LocprobeResult refused = RunLocprobe(WriteLocation("Study Root", peerPort, "TESTPEER"), {"put", file});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.all.find("result 167"), std::string::npos) << refused.all;
}

}  // namespace
