// Select A Patient over a folder where one study is listed without a saver
// (its file names hold ';', which a saver cannot carry) beside an ordinary
// one: Open takes it as it is, a "Saver" program runs on the other study
// only, Make Mult refuses it before anything is written, Delete removes its
// files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "BrondiException.h"
#include "CompanionTestStdy.h"
#include "DialogTestStudies.h"
#include "LibraryDialogs.h"
#include "MultiStdy.h"
#include "PatSelDlg.h"
#include "PatSelRun.h"
#include "PtDirBase.h"
#include "PtStdy.h"
#include "PythonStandIn.h"
#include "QTXInterface_Private.h"
#include "StudyFactory.h"
#include "StudyInfo.h"
#include "StudyOfSaver.h"
#include "StudySaver.h"
#include "UiThread.h"

namespace fs = std::filesystem;

namespace {

// A file that can't be opened gives an empty string, not an error, so callers see a missing file
// as one without content.
std::string ReadAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives a test a fresh folder with two studies and an interface object set up on it. A test queues
// its clicks in a body, Run opens the dialog around that body, and the checks then look at the
// chosen studies, the recorded boxes and the files left in m_folder.
class PatSelSaverless : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        EnsureUiApplication();
        InstallLibraryDialogs();
        // The class name set here outlives the fixture object, so the earlier one is kept for
        // TearDown to put back.
        m_saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
        m_root = fs::temp_directory_path() / ("pat_sel_saverless_" + std::to_string(::getpid()));
        // Tests in one process share this path, as only the process id tells it apart. What a
        // failed test left behind must go first, or its files would be listed too.
        fs::remove_all(m_root);
        m_folder = m_root / "studies";
        fs::create_directories(m_folder);
        // The two studies differ in base name and patient only; the ';' is what leaves the first
        // one without a saver.
        Study("abc09;xyz", "Semi");
        Study("plain", "Plain");
        m_iface.m_strImageDir = (m_folder.string() + "/").c_str();
        // With both folders the same, savers land beside the study files, where
        // SaversNamingMissingFiles looks for them.
        m_iface.m_strSaverDir = m_iface.m_strImageDir;
        m_iface.m_userConfig.m_nDiffSaverDir = 0;
    }
    void TearDown() override
    {
        SetStudyClassName(STUDY_TYPE_IFILE, m_saved);
        // After a failure the folder stays on disk so that its files can be looked at.
        if (!HasFailure())
            fs::remove_all(m_root);
    }
    // Writes a header and the pixel file it names. Study("plain", "Plain") gives plain.cth and
    // plain.raw for patient "Plain" with ID "ID-Plain"; the pixel text holds the base name, which
    // the archive test looks for.
    void Study(const std::string &base, const std::string &patient)
    {
        CCompanionTestStdy::WriteFiles((m_folder / (base + ".cth")).string(), base + ".raw", patient, "ID-" + patient,
                                       "Stress", 2, 1, "pixels of " + base);
    }
    // Runs Select A Patient; body acts on the open dialog.  1 with the chosen
    // studies handed into chosen on Open, else 0.
    int Run(const std::function<void(CPatSelDlg &)> &body, CStudyList &chosen)
    {
        // The dialog ends with this call, but the studies put into chosen live on and are the
        // caller's to delete.
        CPatSelDlg dialog(&m_iface, true, true, m_iface.m_userDefButtons, "Open", nullptr);
        return RunPatSel(dialog, body, chosen);
    }
    // The list's row of the patient.
    static int RowOf(CPatSelDlg &d, const std::string &patient)
    {
        // Folder rows come first in the list, so the search starts behind them. The result counts
        // from the top of the whole list and can go straight to SetItemState; with equal names the
        // first row wins.
        for (int i = d.m_List.m_nFolderRows; i < d.m_List.GetItemCount(); ++i)
            if (d.m_List.GetItemText(i, 0).str() == patient)
                return i;
        return -1;
    }
    static void Select(CPatSelDlg &d, const std::vector<std::string> &patients)
    {
        // Item -1 stands for all rows. Without this the new selection would add to the old one.
        d.m_List.SetItemState(-1, 0, LVIS_SELECTED);
        for (const std::string &patient : patients) {
            const int row = RowOf(d, patient);
            // Row -1 must not reach the next call, where it would select the whole list. The
            // assertion leaves only Select; the calling body goes on.
            ASSERT_GE(row, 0) << patient;
            d.m_List.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
        }
    }
    // The saver files of the folder and the file entries none of them may
    // name: every listed file must exist.
    std::vector<std::string> SaversNamingMissingFiles()
    {
        std::vector<std::string> bad;
        for (const auto &entry : fs::directory_iterator(m_folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".qvm" && ext != ".qvt")
                continue;
            // A saver that yields no study is reported, which covers one whose listed files can't
            // be found.
            if (!MakeStudyOfSaver(entry.path().c_str(), (m_folder.string() + "/").c_str()))
                bad.push_back(entry.path().filename().string() + " (no study)");
            // Looks for the part before the ';', so a name cut off at that character is found as
            // well. A saver failing both checks is listed twice.
            if (ReadAll(entry.path()).find("abc09") != std::string::npos)
                bad.push_back(entry.path().filename().string() + " names abc09");
        }
        return bad;
    }

    fs::path m_root, m_folder;
    const char *m_saved = nullptr;
    CQTXInterface_Private m_iface;
    AnsweredBoxes m_answered;
    // Refers into m_answered and so has to be declared after it: members are initialised in the
    // order of declaration.
    std::vector<AnsweredBoxes::Box> &m_boxes = m_answered.seen;
};

}  // namespace

TEST_F(PatSelSaverless, OpenTakesTheStudyAsItIsWithoutAStaleMessage)
{
    CStudyList chosen;
    const int result = Run(
        [&](CPatSelDlg &d) {
            EXPECT_EQ(d.m_List.GetItemCount() - d.m_List.m_nFolderRows, 2);
            Select(d, {"Semi"});
            d.OnOK();
        },
        chosen);
    // The text after << is evaluated only when the check fails, so m_boxes[0] is not touched while
    // the list is empty.
    EXPECT_TRUE(m_boxes.empty()) << m_boxes[0].caption << ": " << m_boxes[0].text;
    // These two assertions stop the test before chosen[0] is read from an empty list.
    ASSERT_EQ(result, 1);
    ASSERT_EQ(chosen.GetSize(), 1);
    EXPECT_EQ(fs::path(chosen[0]->m_Path.str()).filename(), "abc09;xyz.cth");
    EXPECT_EQ(chosen[0]->GetSaverName(), nullptr);
    delete chosen[0];
}

TEST_F(PatSelSaverless, SaverProgramGetsOnlyTheStudiesWithASaver)
{
    const fs::path record = m_root / "args.txt";
    const fs::path program = m_root / "record.py";
    // Append mode makes a second run add lines instead of replacing the first ones, so the newline
    // count below covers runs and arguments together.
    proc_testing::WriteArgumentRecorder(program.string(), record.string(), "\n", proc_testing::RecordWrite::Append);
    CUserDefButtonData button;
    button.m_label = "Record";
    button.m_commandLine = program.string();
    button.m_paramType.m_value = PTYPE_SAVER;
    // Has to come before Run, which hands the button list to the dialog's constructor.
    m_iface.m_userDefButtons.push_back(button);

    CStudyList chosen;
    Run(
        [&](CPatSelDlg &d) {
            Select(d, {"Semi", "Plain"});
            d.OnUserDef();
            // Only the study without a saver: the program does not run.
            Select(d, {"Semi"});
            d.OnUserDef();
        },
        chosen);
    // One box comes from each OnUserDef call: the mixed selection still reports the study it
    // leaves out.
    ASSERT_EQ(m_boxes.size(), 2u);
    for (const AnsweredBoxes::Box &box : m_boxes) {
        EXPECT_EQ(box.caption, "Error Running Program");
        EXPECT_NE(box.text.find((m_folder / "abc09;xyz.cth").string()), std::string::npos) << box.text;
    }
    // One run, one argument: the plain study's saver.
    const std::string args = ReadAll(record);
    ASSERT_EQ(std::count(args.begin(), args.end(), '\n'), 1) << args;
    // The closing newline is cut off first; otherwise the extension would read ".qvm" plus a
    // newline.
    EXPECT_EQ(fs::path(args.substr(0, args.size() - 1)).extension(), ".qvm");
    EXPECT_EQ(args.find("abc09"), std::string::npos);
}

TEST_F(PatSelSaverless, MakeMultRefusesItAndNoSaverNamesAMissingFile)
{
    CTemplateData templ;
    templ.m_strName = "Cardiac";
    CTemplateSeries stress;
    stress.m_strName = "Stress";
    // Both studies were written with "Stress", so this one series is enough for the two of them.
    stress.m_strAutoMatch = "Stress";
    stress.m_nMaxSeries = -1;
    templ.m_Series.Add(stress);
    m_iface.m_templates.Add(templ);
    // Must equal the m_strName of the template added above.
    m_iface.m_userConfig.m_strTemplateName = "Cardiac";
    std::string shown;
    // Closes the error dialog once it is up, keeping its text.
    std::function<void()> closeError = [&] {
        // Tries again every 10 ms until the error dialog is the active one, since other windows
        // may be up before it. The function refers to itself and to shown by reference, so both
        // must outlive the timers.
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal->windowTitle() != "BrondiDLL Message") {
            QTimer::singleShot(10, closeError);
            return;
        }
        // Without the text widget, shown stays empty and the checks below fail, but Return is
        // still sent so that the dialog doesn't block the test.
        if (auto *text = modal->findChild<QWidget *>("1013"))
            shown = text->property("plainText").toString().toStdString();
        QTest::keyClick(modal, Qt::Key_Return);
    };
    CStudyList chosen;
    Run(
        [&](CPatSelDlg &d) {
            Select(d, {"Semi", "Plain"});
            // OK in Edit Multi Study (and in the patients-differ question),
            // then the error dialog's text is kept and it is closed.
            QTimer::singleShot(0, [&] {
                // Queued before OnMakeMult because that call blocks in the dialog's own event
                // loop, where this timer fires.
                QWidget *edit = QApplication::activeModalWidget();
                ASSERT_NE(edit, nullptr);
                EXPECT_EQ(edit->windowTitle().toStdString(), "Edit Multi Study");
                // Started before the click, as the click may not return until the error dialog has
                // been closed.
                QTimer::singleShot(0, closeError);
                edit->findChild<QPushButton *>("1")->click();
            });
            d.OnMakeMult();
            EXPECT_EQ(d.m_List.GetItemCount() - d.m_List.m_nFolderRows, 2);
        },
        chosen);
    EXPECT_NE(shown.find("Error Making Multi-Study:"), std::string::npos) << shown;
    // The message shows '?' where the file name has ';'.
    EXPECT_NE(shown.find("abc09?xyz.cth"), std::string::npos) << shown;
    for (const auto &entry : fs::directory_iterator(m_folder))
        EXPECT_NE(entry.path().extension(), ".qvt") << entry.path();
    EXPECT_EQ(SaversNamingMissingFiles(), std::vector<std::string>{});
    // A rescan lists both studies still.
    CPtDirBase dir;
    ASSERT_EQ(dir.ScanDir(m_folder.c_str(), "", 1), 0);
    EXPECT_EQ(dir.GetNumStudies(), 2);
    EXPECT_EQ(SaversNamingMissingFiles(), std::vector<std::string>{});
}

// The core refuses too: a study whose names a saver cannot carry gets no
// saver, alone or combined.
TEST_F(PatSelSaverless, NoSaverOrMultiStudyIsMadeNamingAFileItCannotCarry)
{
    CPtDirBase dir;
    ASSERT_EQ(dir.ScanDir(m_folder.c_str(), "", 1), 0);
    std::unique_ptr<CPtStdy> semi, plain;
    for (int i = 0; i < dir.GetNumStudies(); ++i) {
        // Sorted by whether a saver exists, so the order of the scan doesn't matter. If both fell
        // on one side, the other pointer would stay null and the assertion below would stop the
        // test.
        std::unique_ptr<CPtStdy> study(dir.GetStudyAt(i));
        (study->GetSaverName() ? plain : semi) = std::move(study);
    }
    ASSERT_TRUE(semi && plain);
    // Returns the message of the exception, or "made" when nothing was thrown; "made" lacks the
    // file name, so the check on it fails.
    auto refused = [](const std::function<void()> &make) {
        try {
            make();
        } catch (CBrondiException *e) {
            const std::string text = e->GetMessageText().str();
            // The exception is thrown as a pointer and released here, which is why its text is
            // copied first.
            e->Delete();
            return text;
        }
        return std::string("made");
    };
    const std::string folder = m_folder.string() + "/";
    EXPECT_NE(refused([&] { semi->MakeSaver(folder.c_str(), nullptr); }).find("abc09?xyz.cth"), std::string::npos);
    // semi keeps its study through the refusal, and the study is used again below; the delete is
    // reached only if a multi-study was made after all.
    EXPECT_NE(refused([&] { delete MakeMulti(semi.get(), "Cardiac", folder.c_str()); }).find("abc09?xyz.cth"),
              std::string::npos);
    std::unique_ptr<CMultiStdy> multi(MakeMulti(plain.get(), "Cardiac", folder.c_str()));
    // Released only after MakeMulti has succeeded: had it thrown, plain would still free the
    // study. Without the release it would be deleted twice.
    plain.release();  // the multi-study owns it now
    EXPECT_NE(refused([&] { multi->InsertStudy(semi.get(), -1); }).find("abc09?xyz.cth"), std::string::npos);
    // The refused insert leaves the count at the one study that was there.
    EXPECT_EQ(multi->GetNumStudies(), 1);
    EXPECT_EQ(SaversNamingMissingFiles(), std::vector<std::string>{});
}

TEST_F(PatSelSaverless, DeleteRemovesItsFiles)
{
    CStudyList chosen;
    Run(
        [&](CPatSelDlg &d) {
            Select(d, {"Semi"});
            d.OnDelete();
            // Checked while the dialog is still open, so the list itself must have dropped the
            // row.
            EXPECT_EQ(RowOf(d, "Semi"), -1);
            EXPECT_GE(RowOf(d, "Plain"), 0);
        },
        chosen);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_FALSE(fs::exists(m_folder / "abc09;xyz.cth"));
    EXPECT_FALSE(fs::exists(m_folder / "abc09;xyz.raw"));
    EXPECT_TRUE(fs::exists(m_folder / "plain.cth"));
    EXPECT_TRUE(fs::exists(m_folder / "plain.raw"));
}

TEST_F(PatSelSaverless, ArchiveMovesItsFiles)
{
    const fs::path archive = m_root / "archive";
    // Lies beside m_folder, not in it, so a moved file can't be mistaken for one that stayed.
    fs::create_directories(archive);
    m_iface.m_userConfig.m_strArchiveDir = (archive.string() + "/").c_str();
    CStudyList chosen;
    Run(
        [&](CPatSelDlg &d) {
            Select(d, {"Semi"});
            d.OnArchive();
            EXPECT_EQ(RowOf(d, "Semi"), -1);
        },
        chosen);
    EXPECT_TRUE(m_boxes.empty());
    for (const char *name : {"abc09;xyz.cth", "abc09;xyz.raw"}) {
        EXPECT_FALSE(fs::exists(m_folder / name)) << name;
        EXPECT_TRUE(fs::exists(archive / name)) << name;
    }
    // The content is compared too, as an empty file of the right name would pass the checks above.
    EXPECT_NE(ReadAll(archive / "abc09;xyz.raw").find("pixels of abc09;xyz"), std::string::npos);
}
