// Every writer that publishes a file whose bytes another writer made (unzip,
// DCMTK, the HTTP reply, stdio) or that replaces a record, run once with its
// file steps recorded: each name is given only after a sync of the file's
// bytes, each removal (an unpacked archive, an older record) comes only after
// a sync of the folder holding the new names, and the writers that deliver
// files leave none of their names unsynced.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BrondiDir_BrondiXfer.h"
#include "BrondiDir_FTPSrvr.h"
#include "CompanionTestStdy.h"
#include "ContrastPredef.h"
#include "DicomizeStdy.h"
#include "FileCipher.h"
#include "FtpServer.h"
#include "InterfaceTestSupport.h"
#include "LibraryApp.h"
#include "Location.h"
#include "PowerCutOrder.h"
#include "PtDirBase.h"
#include "QTXInterface_Private.h"
#include "SDQueryRetrieve.h"
#include "SelectionProfile.h"
#include "SpecFile.h"
#include "StudyFactory.h"
#include "StudySaver.h"
#include "StepRecording.h"
#include "TemplateData.h"
#include "TemplateFiles.h"
#include "TemplatePageData.h"
#include "TransferStatus.h"
#include "support/TempFolder.h"
#include "support/TextFiles.h"
#include "support/ZipFiles.h"
#include "support/qr_test_support.h"

namespace fs = std::filesystem;

namespace {

const char kPassword[] = "Sesame 0pen";
const char kStudy[] = "1.2.826.0.1.3680043.2.1143.63.1";
// The FTP study store's row field holding a study's file name.
constexpr int kStoreFileNameField = 8;

// What one writer needs: a fresh settings root and folder of its own.
struct Scene {
    TempFolder root{"power_cut"};
    std::string folder = MakeFolder(root.path().string(), "files", 0700);
    std::string connections = MakeFolder(root.path().string(), "Connections", 0700);
    std::string userTemplates = MakeFolder(root.path().string(), "Template", 0700);
    MessageBoxRecorder boxes;
    CQTXInterface_Private qtx;

    Scene()
    {
        ::setenv("QTX_SETTINGS_DIR", root.path().c_str(), 1);
        LibraryApp().WriteProfileStringIn(kSharedProfile, "Directories", "BrondiDir", root.path().c_str());
        qtx.ReadPrefs();
        qtx.m_userConfig.m_strConnectionsDir = connections.c_str();
        qtx.m_userConfig.m_strUserTemplateDir = userTemplates.c_str();
    }
    ~Scene() { ::unsetenv("QTX_SETTINGS_DIR"); }
    std::string File(const std::string &name) const { return folder + name; }
};

// ---- the writers

// A folder scan finds a study archive, unpacks it and deletes it.
void ScanUnpacksAnArchive(Scene &s)
{
    TempFolder staging("power_cut_zip");
    WriteText(staging.file("gamma.raw"), std::string(70000, 'g'));
    WriteText(staging.file("gamma.txt"), "members of a study");
    ASSERT_TRUE(ZipFiles(s.File("pack.qvz"), {staging.file("gamma.raw"), staging.file("gamma.txt")}));
    fileio::testing::StartRecordingSteps();  // the writer from here on
    CPtDirBase dir;
    dir.ScanDir(s.folder.c_str(), "", 1);
    EXPECT_FALSE(fs::exists(s.File("pack.qvz")));
    EXPECT_EQ(ReadText(s.File("gamma.raw")), std::string(70000, 'g'));
}

// The first scan of a folder of new studies gives them savers, a few at a
// time in sets.
void ScanGivesNewStudiesSavers(Scene &s)
{
    const char *saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
    for (const char *patient : {"Able", "Baker", "Charlie", "Dog", "Easy"})
        CCompanionTestStdy::WriteFiles(s.File(std::string(patient) + ".cth"), std::string(patient) + ".raw", patient,
                                       "ID", "Rest", 3, 1, "pixels");
    fileio::testing::StartRecordingSteps();  // the writer from here on
    CPtDirBase dir;
    dir.SetSaverSetSize(2);
    EXPECT_EQ(dir.ScanDir(s.folder.c_str(), "", 1), 0);
    SetStudyClassName(STUDY_TYPE_IFILE, saved);
    int savers = 0;
    for (int i = 0; i < dir.GetNumStudies(); ++i) {
        std::unique_ptr<CPtStdy> study(dir.GetStudyAt(i));
        savers += study && study->GetSaverName() && fs::exists(study->GetSaverName());
    }
    EXPECT_EQ(savers, 5);
}

// A study put into a study archive: zip's output takes the archive's name.
void ArchiveAStudy(Scene &s)
{
    std::unique_ptr<CCompanionTestStdy> study(CCompanionTestStdy::MakeWithSaver(s.folder, "rest", "Doe John", 3));
    fileio::testing::StartRecordingSteps();  // the writer from here on
    EXPECT_EQ(study->AddToQVZ(s.File("rest.qvz").c_str()), 0);
    EXPECT_TRUE(fs::is_regular_file(s.File("rest.qvz")));
}

// A move from dcmqrscp into the store receiver.
void MoveIntoTheStoreReceiver(Scene &s)
{
    qrtest::TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        const std::string path = dir.sub("data") + "/" + std::to_string(i) + ".dcm";
        ASSERT_TRUE(qrtest::WriteDicom(path, {{"0008,0018", std::string(kStudy) + ".1." + std::to_string(i + 1)},
                                              {"0010,0020", "PC63"}, {"0020,000d", kStudy},
                                              {"0020,000e", std::string(kStudy) + ".1"},
                                              {"0020,0013", std::to_string(i + 1)}}));
        files.push_back(path);
    }
    const int receivePort = qrtest::FreeLoopbackPort();
    qrtest::QrNode node(dir.sub("node"), {{"QRTEST", receivePort}});
    ASSERT_TRUE(node.ok() && node.Load(files)) << "dcmqrscp could not be started and loaded";
    CSDQueryRetrieve client;
    client.SetPeer("127.0.0.1", node.port());
    client.SetPeerAETitle("STORAGE");
    client.SetOwnAETitle("QRTEST");
    client.SetReceivePort(receivePort);
    client.SetQueryRoot(false);
    CQRStudy study;
    study.StudyInstanceUID = kStudy;
    float seconds = 0;
    fileio::testing::StartRecordingSteps();  // the writer from here on
    client.MoveImage(&study, seconds, s.folder.c_str());
    EXPECT_EQ(FolderNames(s.folder).size(), 3u);
}

// A peer on loopback as a location of the given kind.
CLocation PeerLocation(int type, int port)
{
    CLocation location;
    location.m_ConnectionType.m_value = type;
    location.m_strHostName = "127.0.0.1";
    location.m_nPort = port;
    location.m_strUser = "carol";
    location.m_strPassword = kPassword;
    return location;
}

// A study fetched from the HTTP transfer service.
void FetchOverHttp(Scene &s)
{
    const std::string peerRoot = MakeFolder(s.root.path().string(), "xfer", 0700);
    WriteText(peerRoot + "data.bin", std::string(50000, 'd'));
    WriteText(peerRoot + "peer.json",
              "{\"patients\": [{\"PID\": \"123\", \"Name\": \"Doe^Jane\"}], \"studies\": [{\"PID\": \"123\", "
              "\"StudyUID\": \"1.2.3\", \"Date\": \"20050501\", \"Desc\": \"Rest\", \"Images\": 2, \"files\": ["
              "{\"name\": \"a.dcm\", \"path\": \"data.bin\"}, {\"name\": \"b.dcm\", \"hex\": \"4449434d\"}]}]}");
    FtpServerProcess peer(peerRoot, "carol", kPassword, XFER_PEER_SCRIPT);
    CTransferStatus status;
    CBrondiDir_BrondiXfer kind(PeerLocation(CONTYPE_BRONDI_SERVER, peer.port()), &status, false);
    CMatch row = kind.CreateMatch();
    CMatchValue pid = row.GetField(0), uid = row.GetField(2);
    pid.SetFromText("123");
    uid.SetFromText("1.2.3");
    row.SetField(0, pid);
    row.SetField(2, uid);
    std::vector<CMatch> rows{row};
    fileio::testing::StartRecordingSteps();  // the writer from here on
    kind.Transfer(rows, s.folder.c_str());
    EXPECT_EQ(FolderNames(s.folder), (std::vector<std::string>{"a.dcm", "b.dcm"}));
}

// A study fetched from the FTP study store: the archive is downloaded and
// deciphered, then unpacked by a scan of the transfer folder and deleted.
void FetchFromTheFtpStore(Scene &s)
{
    ASSERT_TRUE(LibraryApp().WriteProfileString("Network", "Study Store Key", "0123456789ABCDEF"));
    const std::string peerRoot = MakeFolder(s.root.path().string(), "ftp", 0700);
    const std::string store = MakeFolder(MakeFolder(peerRoot, "studies", 0700), "brondi_srvr", 0700);
    WriteText(store + "Brondi.cookie", "Brondi\n\r");
    TempFolder staging("power_cut_ftp");
    WriteText(staging.file("delta.raw"), std::string(30000, 'r'));
    ASSERT_TRUE(ZipFiles(store + "Brondi_0001.qvz", {staging.file("delta.raw")}));
    CFileCipher cipher;
    cipher.CryptFile((store + "Brondi_0001.qvz").c_str(), CFileCipher::Encipher);
    FtpServerProcess peer(peerRoot, "carol", kPassword, FTPD_PEER_SCRIPT);
    CLocation location = PeerLocation(CONTYPE_BRONDI_FTP_SERVER, peer.port());
    location.m_strPath = "studies";
    CTransferStatus status;
    CBrondiDir_FTPSrvr kind(location, &status, false);
    CMatch row = kind.CreateMatch();
    CMatchValue name = row.GetField(kStoreFileNameField);
    name.SetFromText("Brondi_0001");
    row.SetField(kStoreFileNameField, name);
    CString taken;
    fileio::testing::StartRecordingSteps();  // the writer from here on
    kind.OpenOne(row, s.folder.c_str(), taken);
    EXPECT_EQ(ReadText(taken.str() + "/delta.raw"), std::string(30000, 'r'));
    EXPECT_EQ(FolderNames(taken.str()), std::vector<std::string>{"delta.raw"});
}

// dicomize over an older output of the same name.
void DicomizeOverAnOlderOutput(Scene &s)
{
    WriteText(s.File("pixels.raw"), std::string(16, '\x40'));
    WriteText(s.File("spec.txt"), "STRT\nXDIM 4\nYDIM 4\nBPIX 8\nNCMP 1\nIMFN " + s.File("pixels.raw") + "\n");
    WriteText(s.File("out.dcm"), "an older output");
    CDicomizeStdy study;
    DicomHeaderFields header;
    int width = 0, height = 0, bits = 0, components = 0;
    CImageList images;
    std::FILE *spec = std::fopen(s.File("spec.txt").c_str(), "r");
    ASSERT_NE(spec, nullptr);
    const int parsed = ParseSpecFile(spec, header, width, height, bits, components, images);
    std::fclose(spec);
    ASSERT_EQ(parsed, 0);
    study.SetImageList(&images);
    fileio::testing::StartRecordingSteps();  // the writer from here on
    EXPECT_EQ(study.NewDCMFile(header, false, "", s.File("out.dcm"), "SC"), 0) << study.m_WriteError;
    EXPECT_EQ(ReadText(s.File("out.dcm")).substr(128, 4), "DICM");
}

// An edit of a location writes its next numbered file and removes the old.
void ReplaceALocation(Scene &s)
{
    CLocation location;
    location.m_strName = "Lab";
    location.m_strHostName = "lab";
    location.Write(s.connections);
    s.qtx.ReadLocations("");
    ASSERT_EQ(s.qtx.m_locations.size(), 1u);
    fileio::testing::StartRecordingSteps();  // the writer from here on
    s.qtx.LocationSetSelProfile(0, "Stress Rest");
    EXPECT_EQ(FolderNames(s.connections), (std::vector<std::string>{"Lab_01.loc"}));
}

CSelectionProfile Profile(const std::string &templateName)
{
    CSelectionProfile profile;
    profile.m_strName = "Stress Rest";
    profile.m_strTemplateName = templateName;
    profile.m_Levels.resize(1);
    profile.m_Levels[0].m_strName = "Patient";
    return profile;
}

void ReplaceASelectionProfile(Scene &s)
{
    Profile("Stress/Rest").WriteToFolder(s.connections);
    s.qtx.ReadSelectionProfiles(s.connections.c_str());
    CSelectionProfile edited = Profile("Stress/Rest Perfusion");
    fileio::testing::StartRecordingSteps();  // the writer from here on
    EXPECT_EQ(s.qtx.WriteSelectionProfile(&edited, false), 0);
    EXPECT_EQ(FolderNames(s.connections), (std::vector<std::string>{"Stress_Rest_01.selprofile"}));
}

// A user button saved again under its label's clean name replaces the
// user's file whose name differs.
void ReplaceAUserButton(Scene &s)
{
    WriteBytes(s.userTemplates + "big view.userbutton",
               SettingsLines({{"User Defined Button saver", ""},
                              {"commandline", "/bin/old"},
                              {"label", "BIG VIEW"},
                              {"paramtype", "Dicom"},
                              {"end of User Defined Button saver", ""}}));
    s.qtx.ReadUserDefButtonData(MakeFolder(s.root.path().string(), "Factory", 0700).c_str(),
                                s.userTemplates.c_str());
    ASSERT_EQ(s.qtx.m_userDefButtons.size(), 1u);
    fileio::testing::StartRecordingSteps();  // the writer from here on
    s.qtx.CreateUserDefButton("Big View", "/bin/new", s.qtx.m_userDefButtons[0].m_paramType);
    EXPECT_EQ(FolderNames(s.userTemplates), (std::vector<std::string>{"Big_View.userbutton"}));
}

// A template saved from the editor replaces the file it was read from.
void ReplaceATemplate(Scene &s)
{
    const std::string pageFile = s.File("Two_Up.templatepage");
    WriteBytes(pageFile, PageTemplateFile("Two Up", {"Top", "Bottom"}));
    CTemplatePageDataArray pages;
    CTemplatePageData page;
    std::string error;
    ASSERT_TRUE(page.ReadFromFile(CString(pageFile), &error)) << error;
    pages.Add(page);
    CContrastPredefArray presets;
    CContrastPredef bone;
    ASSERT_TRUE(bone.ReadFromFile(CString(FixturePath("Bone_Scan.precnt"))));
    presets.Add(bone);
    const std::string old = s.userTemplates + "Stress_Rest_00.mtemplate";
    WriteBytes(old, TemplateFile("Stress/Rest"));
    CTemplateData edited;
    ASSERT_EQ(edited.Read(CString(old), pages, presets, &error), 0) << error;
    edited.m_strFileName = (s.userTemplates + "Stress_Rest.mtemplate").c_str();
    fileio::testing::StartRecordingSteps();  // the writer from here on
    EXPECT_EQ(s.qtx.SaveEditedTemplate(edited, CString(old)), 0);
    EXPECT_EQ(FolderNames(s.userTemplates), (std::vector<std::string>{"Stress_Rest_01.mtemplate"}));
}

// A study's saver rewritten into the study's saver folder, away from the
// folder its old saver lies in: the new file takes a name of its own there
// and the old one goes.
void RewriteASaverUnderANewName(Scene &s)
{
    const std::string savers = MakeFolder(s.root.path().string(), "savers", 0700);
    const std::string elsewhere = MakeFolder(s.root.path().string(), "elsewhere", 0700);
    CCompanionTestStdy::WriteFiles(s.File("rest.cth"), "rest.raw", "Poe Ann", "ID2", "Rest", 3, 1, "pixels");
    std::unique_ptr<CCompanionTestStdy> study(new CCompanionTestStdy(s.File("rest.cth").c_str(), 0));
    study->GetHead();
    study->GetFDSList();
    study->MakeSaver(elsewhere.c_str(), nullptr);
    ASSERT_TRUE(study->m_Saver);
    ASSERT_EQ(FolderNames(elsewhere).size(), 1u);
    study->m_SaverDir = savers.c_str();
    fileio::testing::StartRecordingSteps();  // the writer from here on
    CStudySaver::RewriteFile(study.get(), "Stress/Rest");
    EXPECT_TRUE(FolderNames(elsewhere).empty());
    EXPECT_EQ(FolderNames(savers).size(), 1u);
}

struct WriterCase {
    const char *name;
    std::function<void(Scene &)> run;
    // Whether the writer removes a file it replaces or was made from.
    bool removes;
    // Whether every name it gives must be synced in its folder when it returns.
    bool namesLast;
};

const WriterCase kWriters[] = {
    {"ScanUnpacksAnArchive", ScanUnpacksAnArchive, true, false},
    {"ScanGivesNewStudiesSavers", ScanGivesNewStudiesSavers, false, true},
    {"ArchiveAStudy", ArchiveAStudy, false, true},
    {"MoveIntoTheStoreReceiver", MoveIntoTheStoreReceiver, false, true},
    {"FetchOverHttp", FetchOverHttp, false, true},
    {"FetchFromTheFtpStore", FetchFromTheFtpStore, true, false},
    {"DicomizeOverAnOlderOutput", DicomizeOverAnOlderOutput, false, true},
    {"ReplaceALocation", ReplaceALocation, true, true},
    {"ReplaceASelectionProfile", ReplaceASelectionProfile, true, true},
    {"ReplaceAUserButton", ReplaceAUserButton, true, true},
    {"ReplaceATemplate", ReplaceATemplate, true, true},
    {"RewriteASaverUnderANewName", RewriteASaverUnderANewName, true, true},
};

void PrintTo(const WriterCase &c, std::ostream *out) { *out << c.name; }

class PowerCutOrder : public ::testing::TestWithParam<WriterCase> {
protected:
    void TearDown() override { fileio::testing::StopRecordingSteps(); }
};

}  // namespace

TEST_P(PowerCutOrder, NamesFollowSyncedBytesAndRemovalsFollowASyncedFolder)
{
    const WriterCase &c = GetParam();
    Scene scene;
    try {
        c.run(scene);
    } catch (CException *e) {
        char text[512] = "";
        e->GetErrorMessage(text, sizeof text);
        e->Delete();
        ADD_FAILURE() << "the writer failed: " << text;
    }
    ASSERT_TRUE(fileio::testing::RecordingSteps()) << "the writer never ran";
    const fileio::testing::PowerCutReading reading =
        fileio::testing::ReadPowerCutOrder(fileio::testing::StopRecordingSteps());
    std::string hazards;
    for (const std::string &hazard : reading.hazards)
        hazards += hazard + "\n";
    EXPECT_TRUE(reading.hazards.empty()) << hazards;
    EXPECT_GT(reading.namesGiven, 0) << "the writer gave no name through the file steps";
    if (c.removes) {
        EXPECT_GT(reading.removals, 0) << "the writer removed nothing through the file steps";
    }
    if (c.namesLast) {
        std::string unsynced;
        for (const std::string &name : reading.unsyncedNames)
            unsynced += name + "\n";
        EXPECT_TRUE(reading.unsyncedNames.empty()) << unsynced;
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, PowerCutOrder, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<WriterCase> &info) { return info.param.name; });
