// Deleting, moving and archiving real studies (DICOM files made by DCMTK's
// dump2dcm, with their saver files) after the host window was asked to let
// go of them; and sending studies through a stand-in send-queue program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "FDS.h"
#include "InterfaceTestSupport.h"
#include "LibraryApp.h"
#include "LocationSelectSeam.h"
#include "PtStdy.h"
#include "PythonStandIn.h"
#include "QTXInterface_Private.h"
#include "RegistryStore.h"
#include "SaverStudies.h"
#include "SettingsEditSeams.h"
#include "StudyProbe.h"
#include "StudySaver.h"
#include "SystemErrorText.h"
#include "Wnd.h"
#include "process.h"
#include "support/ImmutableFile.h"
#include "support/SmbShare.h"
#include "support/StudyOperationWalk.h"
#include "win_messages.h"

namespace fs = std::filesystem;

namespace {

struct HostLog {
    std::mutex lock;
    std::vector<std::string> paths;
    std::vector<bool> existed;  // the saver file was still there when the host was asked
    std::atomic<int> delayMs{0};
};
HostLog g_host;

intptr_t HostProc(win::HWND, uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
    if (msg != CQTXInterface_Private::UWM_CLOSEIFOPEN || wParam != 0)
        return 0;
    const std::string path = reinterpret_cast<const char *>(lParam);
    std::this_thread::sleep_for(std::chrono::milliseconds(g_host.delayMs.load()));
    std::lock_guard<std::mutex> guard(g_host.lock);
    g_host.paths.push_back(path);
    g_host.existed.push_back(fs::exists(path));
    return 1;
}

class Documents : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("QTX_SETTINGS_DIR", root.path().c_str(), 1);
        CQTXInterface_Private::UWM_CLOSEIFOPEN = win::RegisterWindowMessage("UWM_BRONDICLOSEIFOPEN");
        host.m_hWnd = win::CreateWindow("QTXTestHost", "host", 0, HostProc);
        ASSERT_NE(host.m_hWnd, 0u);
        qtx.SetMainWnd(&host);
        qtx.m_userConfig.m_strImageDir = (studies.path().string() + "/").c_str();
        qtx.m_userConfig.m_strArchiveDir = (archive.path().string() + "/").c_str();
        {
            std::lock_guard<std::mutex> guard(g_host.lock);
            g_host.paths.clear();
            g_host.existed.clear();
        }
        g_host.delayMs = 0;
        oldError = SetErrorDialog([this](CQTXInterface_Private &, const char *message, const char *details, CWnd *) {
            errors.push_back({message, details});
        });
    }
    void TearDown() override
    {
        SetErrorDialog(oldError);
        win::DestroyWindow(host.m_hWnd);
        ::unsetenv("QTX_SETTINGS_DIR");
    }
    std::vector<std::string> HostPaths()
    {
        std::lock_guard<std::mutex> guard(g_host.lock);
        return g_host.paths;
    }

    TempFolder root{"documents_settings"};
    TempFolder studies{"documents_studies"};
    TempFolder archive{"documents_archive"};
    CWnd host;
    CQTXInterface_Private qtx;
    std::vector<ShownError> errors;
    ErrorDialog oldError;
};

// A DICOM study of count images of one series in folder, given its saver
// by a scan: the saver's path ("" when the scan made none).
std::string MakeSeriesStudy(const std::string &folder, const std::string &name, int count)
{
    const std::string uid = "1.2.826.0.1.3680043.9.7434.33.9";
    TempFolder dumps("documents_dumps");
    for (int k = 1; k <= count; ++k) {
        // Each image an instance of its own in the one series.
        std::string dump = DumpText("Doe^" + name, 9);
        for (const auto &[from, to] : {std::pair{"UI [" + uid + "]", "UI [" + uid + "." + std::to_string(k) + "0]"},
                                       std::pair{std::string("(0020,0013) IS [1]"),
                                                 "(0020,0013) IS [" + std::to_string(k) + "]"}})
            for (std::size_t at = dump.find(from); at != std::string::npos; at = dump.find(from, at + to.size()))
                dump.replace(at, from.size(), to);
        const std::string text = dumps.file(std::to_string(k) + ".txt");
        WriteText(text, dump);
        EXPECT_EQ(Dump2Dcm(text, folder + "/" + name + std::to_string(k) + ".dcm"), 0);
    }
    EXPECT_EQ(study_walk::Listed(folder), std::vector<std::string>{"Doe " + name + "|" + std::to_string(count) + "|single"});
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".qvm")
            return entry.path().string();
    return {};
}

}  // namespace

TEST_F(Documents, DeleteAsksTheHostFirstThenRemovesEveryFile)
{
    const std::string saver = MakeSaverStudy(studies.path(), "heart", 1);
    ASSERT_TRUE(fs::exists(saver));
    ASSERT_TRUE(fs::exists(studies.file("heart.dcm")));
    EXPECT_EQ(qtx.DeleteDocument(saver.c_str()), 0);
    EXPECT_FALSE(fs::exists(saver));
    EXPECT_FALSE(fs::exists(studies.file("heart.dcm")));
    EXPECT_EQ(HostPaths(), std::vector<std::string>{saver});
    EXPECT_EQ(g_host.existed, std::vector<bool>{true});
    EXPECT_TRUE(errors.empty());
}

TEST_F(Documents, MoveAndArchiveTakeEveryFileAlong)
{
    TempFolder target("documents_target");
    const std::string moved = MakeSaverStudy(studies.path(), "moved", 2);
    const std::string archived = MakeSaverStudy(studies.path(), "archived", 3);
    EXPECT_EQ(qtx.MoveDocument(moved.c_str(), (target.path().string() + "/").c_str()), 0);
    EXPECT_EQ(qtx.ArchiveDocument(archived.c_str()), 0);
    for (const auto &[folder, name] : {std::pair{&target, "moved"}, std::pair{&archive, "archived"}}) {
        EXPECT_TRUE(fs::exists(folder->file(std::string(name) + ".dcm"))) << name;
        EXPECT_FALSE(fs::exists(studies.file(std::string(name) + ".dcm"))) << name;
        // The saver went along and still opens its study.
        int savers = 0;
        for (const auto &entry : fs::directory_iterator(folder->path()))
            savers += entry.path().extension() != ".dcm";
        EXPECT_EQ(savers, 1) << name;
    }
    EXPECT_FALSE(fs::exists(moved));
    EXPECT_FALSE(fs::exists(archived));
    EXPECT_EQ(HostPaths(), (std::vector<std::string>{moved, archived}));
    EXPECT_TRUE(errors.empty());
}

// A missing archive folder is not made: the archive fails as any move to a
// missing folder does, and the study stays whole where it was.
TEST_F(Documents, ArchiveIntoAMissingFolderFailsAndKeepsTheStudy)
{
    const std::string saver = MakeSaverStudy(studies.path(), "kept", 6);
    const std::string saverText = ReadText(saver), dicom = ReadText(studies.file("kept.dcm"));
    fs::remove_all(archive.path());
    EXPECT_EQ(qtx.ArchiveDocument(saver.c_str()), 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "Error Moving Study:\nNot every file of the study could be handled. The study's "
                                 "files cannot be put in " + archive.path().string() + "/ (" +
                                     SystemErrorText(ENOENT) + "); the study stays whole where it was.--\n");
    EXPECT_FALSE(fs::exists(archive.path()));
    EXPECT_EQ(ReadText(saver), saverText);
    EXPECT_EQ(ReadText(studies.file("kept.dcm")), dicom);
}

// A file of the study that cannot leave its folder (made immutable: its
// rename and removal answer EPERM, as a file another process holds open on
// a Windows share answers EBUSY) fails the move before anything is
// published: the message names the file and the system's reason, the study
// stays whole where it was and is listed there once, and the destination
// holds nothing of it.  Held: the image (nothing taken yet), or the saver
// (the image taken first, then put back).
TEST_F(Documents, AMoveWhoseFileCannotLeaveItsFolderNamesItAndKeepsTheStudyWhole)
{
    const fs::path base = ImmutableFile::CapableBase();
    if (base.empty())
        GTEST_SKIP() << (::geteuid() != 0 ? "not root: making a file immutable needs it"
                                          : "no file system here keeps the immutable flag");
    for (const bool saverHeld : {false, true}) {
        SCOPED_TRACE(saverHeld ? "the saver held" : "the image held");
        TempFolder source("documents_held", base), target("documents_held_target", base);
        const std::string saver = MakeSaverStudy(source.path(), "held", 7);
        const std::vector<std::string> listed = study_walk::Listed(source.path().string());
        ASSERT_EQ(listed.size(), 1u);
        const study_walk::FolderState before = study_walk::StateOf({source.path().string()}, true);
        const std::string held = saverHeld ? saver : source.file("held.dcm");
        {
            ImmutableFile immutable(held);
            ASSERT_EQ(immutable.why(), "");
            errors.clear();
            EXPECT_EQ(qtx.MoveDocument(saver.c_str(), (target.path().string() + "/").c_str()), 1);
        }
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].message, "Error Moving Study:\nNot every file of the study could be handled. The file " +
                                         held +
                                         " cannot leave its folder (Operation not permitted); the study stays whole "
                                         "where it was.--\n");
        EXPECT_EQ(study_walk::StateOf({source.path().string()}, true), before);
        EXPECT_EQ(study_walk::WorkFilesIn(source.path().string()), std::vector<std::string>{});
        EXPECT_TRUE(fs::is_empty(target.path()));
        EXPECT_EQ(study_walk::Listed(source.path().string()), listed);
        EXPECT_EQ(study_walk::Listed(target.path().string()), std::vector<std::string>{});
    }
}

// The same on a Windows share (Samba through smbnetfs), where another
// process holds one image of a six-image study open: its rename and removal
// answer EBUSY.  The move to a local folder fails naming that image, and the
// study stays whole on the share, listed there once.
TEST_F(Documents, AMoveFromAShareWhileAnImageIsHeldOpenNamesItAndKeepsTheStudyWhole)
{
    SmbShare share;
    if (!share.Mounted())
        GTEST_SKIP() << "a move from a Windows share is not checked: " << share.WhyNot();
    const std::string source = share.Folder(), target = share.Local("moved_to");
    const std::string saver = MakeSeriesStudy(source, "shared", 6);
    ASSERT_NE(saver, "");
    const std::vector<std::string> listed = study_walk::Listed(source);
    const study_walk::FolderState before = study_walk::StateOf({source}, true);
    {
        HeldOpen viewer(source + "/shared3.dcm");
        ASSERT_TRUE(viewer.Holding());
        EXPECT_EQ(qtx.MoveDocument(saver.c_str(), (target + "/").c_str()), 1);
    }
    ASSERT_EQ(errors.size(), 1u);
    const std::string lead = "Error Moving Study:\nNot every file of the study could be handled. The file ";
    EXPECT_EQ(errors[0].message.substr(0, lead.size()), lead) << errors[0].message;
    EXPECT_NE(errors[0].message.find("shared3.dcm cannot leave its folder (Device or resource busy); the study stays "
                                     "whole where it was."),
              std::string::npos)
        << errors[0].message;
    EXPECT_EQ(study_walk::StateOf({source}, true), before);
    EXPECT_EQ(study_walk::WorkFilesIn(source), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_EQ(study_walk::Listed(source), listed);
    EXPECT_EQ(study_walk::Listed(target), std::vector<std::string>{});
    // Once the share has learnt that the viewer let go, the move goes through
    // whole (each attempt before it fails as above, the study left whole).
    EXPECT_TRUE(smb_share::WaitFor([&] { return qtx.MoveDocument(saver.c_str(), (target + "/").c_str()) == 0; }, 60));
    EXPECT_EQ(study_walk::Listed(target), listed);
    EXPECT_EQ(study_walk::Listed(source), std::vector<std::string>{});
    EXPECT_EQ(study_walk::WorkFilesIn(source), std::vector<std::string>{});
}

TEST_F(Documents, FailuresAreShownOnceAndGiveOne)
{
    const std::string notSaver = studies.file("not a saver but a long enough name to be cut.txt");
    WriteText(notSaver, "hello");
    struct Case {
        const char *label;
        std::function<int()> call;
        const char *leadIn;
        const char *context;
    } cases[] = {
        {"delete", [&] { return qtx.DeleteDocument(notSaver.c_str()); }, "Error Deleting Study:",
         "CQTXInterface_Private::DeleteDocument"},
        {"move", [&] { return qtx.MoveDocument(notSaver.c_str(), "/tmp/"); }, "Error Moving Study:",
         "CQTXInterface_Private::MoveDocument"},
        {"archive", [&] { return qtx.ArchiveDocument(notSaver.c_str()); }, "Error Moving Study:",
         "CQTXInterface_Private::MoveDocument"},
    };
    for (const Case &c : cases) {
        errors.clear();
        EXPECT_EQ(c.call(), 1) << c.label;
        ASSERT_EQ(errors.size(), 1u) << c.label;
        // The saver's path cut at 40 characters, then the whole path and why.
        EXPECT_EQ(errors[0].message, std::string(c.leadIn) + "\nUnable to MakeStudy [" + notSaver.substr(0, 40) +
                                         "]\n" + notSaver + ": it is no study saver that can be read--\n")
            << c.label;
        EXPECT_NE(errors[0].details.find(c.context), std::string::npos) << errors[0].details;
        EXPECT_EQ(errors[0].details.rfind("Occurs at:\n", 0), 0u) << c.label;
    }
    // The host was asked every time, and the file is still there.
    EXPECT_EQ(HostPaths(), (std::vector<std::string>{notSaver, notSaver, notSaver}));
    EXPECT_EQ(ReadText(notSaver), "hello");
}

TEST_F(Documents, AHostThatDoesNotAnswerDelaysTheDeleteOnlyUpToTheLimit)
{
    const std::string saver = MakeSaverStudy(studies.path(), "slow", 4);
    // The host answers far later than the limit; a busy machine adds at most
    // a second or two to the limit.
    g_host.delayMs = 10000;
    qtx.m_nCloseIfOpenWaitMs = 200;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qtx.DeleteDocument(saver.c_str()), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_LT(waited, std::chrono::milliseconds(8000));
    EXPECT_FALSE(fs::exists(saver));

    // Without a host window nobody is asked and nothing waits.
    const std::string other = MakeSaverStudy(studies.path(), "alone", 5);
    CQTXInterface_Private alone;
    alone.m_userConfig.m_strImageDir = qtx.m_userConfig.m_strImageDir;
    alone.m_nCloseIfOpenWaitMs = 20000;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(alone.DeleteDocument(other.c_str()), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(5000));
    EXPECT_FALSE(fs::exists(other));
    // The slow host still reads its text after the sender stopped waiting.
    for (int i = 0; i < 2000 && HostPaths().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(HostPaths(), std::vector<std::string>{saver});
}

namespace {

// The send-queue stand-in: records every argument vector (one argument a
// line, "--" after each), and fails with exit code 3 for location "B".
std::string MakeSendProgram(const TempFolder &folder, const std::string &log)
{
    const std::string path = folder.file("send queue");
    // One write: runs that overlap do not mix their lines.
    proc_testing::WritePythonProgram(
        path, "data = b''.join(os.fsencode(a) + b'\\n' for a in sys.argv[1:] + ['--'])\n"
              "fd = os.open(" + proc_testing::PythonText(log) + ", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)\n"
              "os.write(fd, data)\n"
              "os.close(fd)\n"
              "sys.exit(3 if ' '.join(sys.argv[1:]).endswith('/senddest:B') else 0)\n");
    return path;
}

std::vector<std::vector<std::string>> Runs(const std::string &log)
{
    std::vector<std::vector<std::string>> runs(1);
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line == "--")
            runs.emplace_back();
        else
            runs.back().push_back(line);
    }
    runs.pop_back();
    return runs;
}

// The "/QuitWhenEmpty" starts are not waited for: the runs once count have
// been recorded, sorted.
std::vector<std::vector<std::string>> SortedRuns(const std::string &log, size_t count)
{
    for (int i = 0; i < 3000 && Runs(log).size() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::vector<std::string>> runs = Runs(log);
    std::sort(runs.begin(), runs.end());
    return runs;
}

}  // namespace

class Sending : public Documents {
protected:
    void SetUp() override
    {
        Documents::SetUp();
        for (const char *name : {"A", "B"}) {
            CLocation location;
            location.m_strName = name;
            qtx.m_locations.push_back(location);
        }
        oldChooser = SetLocationSelectDialog([this](CQTXInterface_Private &, const CLocationSelectRequest &request,
                                                    CLocationSelectAnswer &answer, CWnd *) {
            requests.push_back(request);
            answer.chosen = chosen;
            return chosen.empty() ? IDCANCEL : IDOK;
        });
    }
    void TearDown() override
    {
        SetLocationSelectDialog(oldChooser);
        Documents::TearDown();
    }
    void ConfigureSendProgram(const std::string &path)
    {
        LibraryApp().WriteProfileStringIn(kSharedProfile, "ProgramPaths", "brondisend", path.c_str());
    }
    // Studies with savers: a, an empty slot, then b.
    CStudyList TwoStudies()
    {
        for (auto [name, n] : {std::pair{"a", 10}, std::pair{"b", 11}}) {
            const std::string saver = MakeSaverStudy(studies.path(), name, n);
            auto *made = new CStudySaver;
            owned.emplace_back(made->MakeStudy(saver.c_str(), (studies.path().string() + "/").c_str()));
        }
        CStudyList list;
        list.Add(owned[0].get());
        list.Add(nullptr);
        list.Add(owned[1].get());
        return list;
    }

    std::vector<std::string> chosen;
    std::vector<CLocationSelectRequest> requests;
    LocationSelectDialog oldChooser;
    std::vector<std::unique_ptr<CPtStdy>> owned;
};

TEST_F(Sending, EveryStudyReachesEveryChosenQueueAsItsOwnArguments)
{
    const std::string log = studies.file("runs.log");
    const std::string program = MakeSendProgram(studies, log);
    ConfigureSendProgram(program);
    CStudyList list = TwoStudies();
    chosen = {"A"};
    MessageBoxRecorder boxes;
    EXPECT_EQ(qtx.SendStudies(list), 0);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].multiSelect);
    EXPECT_FALSE(requests[0].offerOpen);
    EXPECT_TRUE(requests[0].showWriteOnly);
    EXPECT_FALSE(requests[0].showReadOnly);
    EXPECT_EQ(qtx.m_curSendLocationNames, std::vector<std::string>{"A"});
    const std::string a = owned[0]->GetSaverName(), b = owned[1]->GetSaverName();
    EXPECT_EQ(SortedRuns(log, 4), (std::vector<std::vector<std::string>>{{"/QuitWhenEmpty"},
                                                                          {"/QuitWhenEmpty"},
                                                                          {"/sendfile:" + a, "/senddest:A"},
                                                                          {"/sendfile:" + b, "/senddest:A"}}));
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Sending, AFailingQueueIsReportedAndMayBeGivenUp)
{
    const std::string log = studies.file("runs.log");
    ConfigureSendProgram(MakeSendProgram(studies, log));
    CStudyList list = TwoStudies();
    const std::string a = owned[0]->GetSaverName();
    chosen = {"B", "A"};
    MessageBoxRecorder boxes;
    boxes.answers = {IDNO};
    EXPECT_EQ(qtx.SendStudies(list), 1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Error Queueing Study");
    EXPECT_EQ(boxes.boxes[0].text, "Error queueing " + a + " to location 'B'\r\n'Error queueing study'"
                                   "\r\n\r\nDo you want to continue attempting to send studies to this queue?");
    EXPECT_EQ(boxes.boxes[0].type, MB_YESNO | MB_ICONEXCLAMATION);
    // After "No", B is left out: the first study still goes to A, the second only to A.
    std::vector<std::string> destinations;
    for (const auto &run : Runs(log))
        if (run.size() == 2)
            destinations.push_back(run[1]);
    EXPECT_EQ(destinations, (std::vector<std::string>{"/senddest:B", "/senddest:A", "/senddest:A"}));

    // The last study's failure is reported with OK only.
    chosen = {"B"};
    boxes.boxes.clear();
    boxes.answers = {IDYES};
    EXPECT_EQ(qtx.SendStudies(list), 1);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].type, MB_YESNO | MB_ICONEXCLAMATION);
    EXPECT_EQ(boxes.boxes[1].type, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_EQ(boxes.boxes[1].text.find("Do you want"), std::string::npos);
}

TEST_F(Sending, NothingToSendCancelledOrNoQueueProgram)
{
    MessageBoxRecorder boxes;
    EXPECT_EQ(qtx.SendStudies(CStudyList()), 1);
    EXPECT_TRUE(requests.empty());
    CStudyList list = TwoStudies();
    chosen = {};
    EXPECT_EQ(qtx.SendStudies(list), 0);
    EXPECT_EQ(requests.size(), 1u);

    ConfigureSendProgram("");
    chosen = {"A"};
    boxes.answers = {IDYES};
    EXPECT_EQ(qtx.SendStudies(list), 1);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_NE(boxes.boxes[0].text.find("'BrondiSend does not apear to be installed.  Please reinstall.'"),
              std::string::npos);
}

TEST_F(Sending, ChooseLocationHandsBackTheObjectsOwnNames)
{
    bool open = true;
    std::vector<std::string> names = {"A"};
    chosen = {"B"};
    EXPECT_EQ(qtx.ChooseLocation(true, true, &open, &names), 1);
    EXPECT_EQ(requests.back().preselection, std::vector<std::string>{"A"});
    EXPECT_FALSE(requests.back().multiSelect);
    EXPECT_TRUE(requests.back().showReadOnly);
    EXPECT_FALSE(open);
    EXPECT_EQ(qtx.m_nCurReadLocation, 1);
    EXPECT_EQ(names, std::vector<std::string>{"B"});

    chosen = {"B", "A"};
    EXPECT_EQ(qtx.ChooseLocation(false, false, nullptr, &names), 1);
    EXPECT_EQ(qtx.m_curSendLocations, (std::vector<int>{1, 0}));
    EXPECT_EQ(names, (std::vector<std::string>{"B", "A"}));

    // Cancel changes nothing and gives back the current names.
    chosen = {};
    names = {"x"};
    EXPECT_EQ(qtx.ChooseLocation(false, true, nullptr, &names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"B"});
    EXPECT_EQ(qtx.m_nCurReadLocation, 1);
}
