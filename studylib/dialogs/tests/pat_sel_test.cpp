// Select A Patient on the offscreen platform over a folder of DICOM studies
// written by pydicom: the listing order, Print List to a PDF read back by
// Ghostscript, Open handing the chosen studies over, Delete and its question.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QByteArray>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "DialogOperations.h"
#include "LibraryDialogs.h"
#include "LibraryMessageBox.h"
#include "ModulePath.h"
#include "PatSelDlg.h"
#include "PatSelRun.h"
#include "PrinterDC.h"
#include "PtStdy.h"
#include "PythonStandIn.h"
#include "QTXInterface_Private.h"
#include "StudyInfo.h"
#include "DialogTestStudies.h"
#include "UiThread.h"

namespace fs = std::filesystem;

namespace {

// Sets up four DICOM studies in a fresh folder and an interface object that reads them. Tests pass
// Run a body that works on the open dialog, put answers for coming message boxes into m_answers
// beforehand, and read from m_boxes which boxes were shown.
class PatSel : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        EnsureUiApplication();
        m_root = fs::temp_directory_path() / ("pat_sel_" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "studies");
        // Two files hold the same patient and ID, differing in case and date, to test the sorting:
        // c.dcm (2026) has to come before b.dcm (2024). The assertion ends SetUp if the files
        // can't be written.
        ASSERT_TRUE(MakeDicomStudies((m_root / "studies").string(), R"([{"file": "a.dcm", "patient": "zeta^zoe", "id": "1", "description": "Rest", "date": "20250101"},
                    {"file": "b.dcm", "patient": "ADAMS^AL", "id": "2", "description": "Rest", "date": "20240101"},
                    {"file": "c.dcm", "patient": "adams^al", "id": "2", "description": "Stress", "date": "20260101"},
                    {"file": "d.dcm", "patient": "Miller^Mo", "id": "3", "description": "Gated", "date": "20230101"}])"));
        m_iface.m_strImageDir = (m_root / "studies").string().c_str();
        m_iface.m_strSaverDir = m_iface.m_strImageDir;
        m_iface.m_userConfig.m_nDiffSaverDir = 0;
    }
    void TearDown() override
    {
        // The answer set by a test refers to that test's local variables, so it must not stay in
        // place for the next one.
        SetPrintDialogAnswer(nullptr);
        if (!HasFailure())
            fs::remove_all(m_root);
    }
    // Runs Select A Patient as the interface does; body acts on the open
    // dialog; on Open the chosen studies are handed over into chosen.
    int Run(std::function<void(CPatSelDlg &)> body, CStudyList &chosen)
    {
        // "Take" is the label for the OK button, which the first test reads back.
        CPatSelDlg dialog(&m_iface, true, false, m_iface.m_userDefButtons, "Take", nullptr);
        return RunPatSel(dialog, body, chosen);
    }
    static std::vector<std::string> Names(CPatSelDlg &d)
    {
        std::vector<std::string> names;
        // Starts behind the folder rows, so index 0 of the result is the first study, matching the
        // row numbers SelectRows takes.
        for (int i = d.m_List.m_nFolderRows; i < d.m_List.GetItemCount(); ++i)
            names.push_back(d.m_List.GetItemText(i, 0).GetString());
        return names;
    }
    static void SelectRows(CPatSelDlg &d, const std::vector<int> &rows)
    {
        d.m_List.SetItemState(-1, 0, LVIS_SELECTED);
        // Rows count from the first study: with one folder row, row 2 would be list item 3. The
        // selection is cleared above, so only the given rows end up selected.
        for (int row : rows)
            d.m_List.SetItemState(d.m_List.m_nFolderRows + row, LVIS_SELECTED, LVIS_SELECTED);
    }

    fs::path m_root;
    CQTXInterface_Private m_iface;
    AnsweredBoxes m_answered;
    // Both references point into m_answered and must stay declared below it, as members are
    // initialised in the order of declaration.
    std::vector<AnsweredBoxes::Box> &m_boxes = m_answered.seen;
    std::vector<int> &m_answers = m_answered.answers;
};

}  // namespace

TEST_F(PatSel, ListsByNameWithoutCaseNewestFirstPrintsAndOpens)
{
    CStudyList chosen;
    const fs::path pdf = m_root / "list.pdf";
    // Stands in for the print dialog by returning the PDF's path. It holds pdf by reference, and
    // TearDown removes it.
    SetPrintDialogAnswer([&](DWORD) { return pdf.string(); });
    const int result = Run(
        [&](CPatSelDlg &d) {
            EXPECT_EQ(std::string(d.GetDlgItemText(IDOK).GetString()), "Take");
            EXPECT_EQ(std::string(d.m_strStudyCount.GetString()), "4");
            // The two Adams entries are equal without case, so the date decides and the 2026 study
            // leads. A plain byte order would put "ADAMS AL" first and "adams al" behind "Miller
            // Mo".
            EXPECT_EQ(Names(d), (std::vector<std::string>{"adams al", "ADAMS AL", "Miller Mo", "zeta zoe"}));
            d.OnPrintList();
            // Rows 0 and 2 are "adams al" and "Miller Mo"; the check on chosen[1] below shows that
            // the studies are handed over in list order.
            SelectRows(d, {0, 2});
            d.OnOK();
        },
        chosen);
    ASSERT_EQ(result, 1);
    ASSERT_EQ(chosen.GetSize(), 2);
    StudyInfo info{};
    chosen[1]->GetStdyInfo(&info);
    EXPECT_EQ(std::string(info.patientName), "Miller Mo");
    // The studies belong to the test once the dialog has handed them over.
    for (CPtStdy *study : chosen)
        delete study;
    ASSERT_TRUE(fs::exists(pdf));
    // Ghostscript's txtwrite device turns the PDF back into text on standard output. Looking for
    // single words keeps the check independent of the column spacing.
    const std::string text = CommandOutput({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=txtwrite", "-sOutputFile=-", pdf.string()});
    for (const char *name : {"adams", "ADAMS", "Miller", "zeta", "Directory:", "PATIENT"})
        EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
}

TEST_F(PatSel, DeleteOfOneAsksNothingOfTwoAsksFirst)
{
    CStudyList chosen;
    const int result = Run(
        [&](CPatSelDlg &d) {
            SelectRows(d, {0, 1});
            // Must be set before OnDelete, which asks its question and takes the answer within the
            // call.
            m_answers = {IDNO};
            d.OnDelete();
            ASSERT_EQ(m_boxes.size(), 1u);
            EXPECT_EQ(m_boxes[0].caption + ": " + m_boxes[0].text, "Delete: Are you sure?");
            // After the No, all four studies are still listed.
            EXPECT_EQ(d.m_List.GetItemCount() - d.m_List.m_nFolderRows, 4);
            // Row 3 is "zeta zoe", stored in a.dcm, the file looked for below.
            SelectRows(d, {3});
            d.OnDelete();
            // Still the one box from before, so deleting a single study asked nothing.
            EXPECT_EQ(m_boxes.size(), 1u);
            EXPECT_EQ(Names(d), (std::vector<std::string>{"adams al", "ADAMS AL", "Miller Mo"}));
            EXPECT_FALSE(fs::exists(m_root / "studies" / "a.dcm"));
            // Open without a chosen study does nothing.
            d.m_List.SetItemState(-1, 0, LVIS_SELECTED);
            d.OnOK();
            // The window is still open after OnOK, so Run ends without a choice and returns 0.
            EXPECT_TRUE(d.GetSafeWidget()->isVisible());
        },
        chosen);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(chosen.GetSize(), 0);
}

TEST_F(PatSel, CancelledSelectStudiesLeavesTheArrayEmpty)
{
    InstallLibraryDialogs();
    CStudyList chosen;
    // An entry is put in first, so that the size of 0 below shows the call emptied the array.
    chosen.Add(nullptr);
    // Any value would do; it only has to be recognisable afterwards, to show that a cancelled call
    // leaves status alone.
    int status = 7;
    // Queued beforehand because SelectStudies doesn't return until its dialog closes; the timer
    // fires inside that dialog's event loop.
    QTimer::singleShot(0, [] {
        QWidget *modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    EXPECT_EQ(m_iface.SelectStudies(&chosen, &status, false, false, "Open"), 0);
    EXPECT_EQ(chosen.GetSize(), 0);
    EXPECT_EQ(status, 7);
}

TEST_F(PatSel, MakeMultCombinesTheChosenStudiesIntoOneMultiStudy)
{
    CTemplateData templ;
    templ.m_strName = "Cardiac";
    CTemplateSeries rest;
    rest.m_strName = "Rest";
    // The two series match the descriptions "Rest" and "Gated" of the studies chosen below, so
    // both find a place in the template.
    rest.m_strAutoMatch = "Rest";
    rest.m_nMaxSeries = -1;
    templ.m_Series.Add(rest);
    CTemplateSeries gated;
    gated.m_strName = "Gated";
    gated.m_strAutoMatch = "Gated";
    gated.m_nMaxSeries = -1;
    templ.m_Series.Add(gated);
    m_iface.m_templates.Add(templ);
    // Picks the template just added, by its name.
    m_iface.m_userConfig.m_strTemplateName = "Cardiac";
    CStudyList chosen;
    Run(
        [&](CPatSelDlg &d) {
            const int before = d.m_List.GetItemCount() - d.m_List.m_nFolderRows;
            ASSERT_EQ(before, 4);
            SelectRows(d, {2, 3});  // Miller's Gated study and zeta's Rest study
            // OK in the Edit Multi Study dialog once it is up; the patients
            // differ, so the question comes and is answered OK.
            QTimer::singleShot(0, [] {
                // Runs inside OnMakeMult, which blocks while Edit Multi Study is open, so the
                // timer is set before that call.
                QWidget *edit = QApplication::activeModalWidget();
                ASSERT_NE(edit, nullptr);
                EXPECT_EQ(edit->windowTitle().toStdString(), "Edit Multi Study");
                // The button's object name is its control ID as text; 1 is IDOK.
                auto *ok = edit->findChild<QPushButton *>("1");
                ASSERT_NE(ok, nullptr);
                ok->click();
            });
            d.OnMakeMult();
            EXPECT_EQ(m_boxes.size(), 1u);
            // Two of the four studies are replaced by one multi-study: 4 - 2 + 1 = 3.
            EXPECT_EQ(d.m_List.GetItemCount() - d.m_List.m_nFolderRows, 3);
            // The new multi-study is selected.
            EXPECT_EQ(d.m_List.GetSelectedCount(), 1);
        },
        chosen);
    // One multi-study saver names the template, with the template's name as its study id.
    int multiSavers = 0;
    for (const auto &entry : fs::directory_iterator(m_root / "studies"))
        if (entry.path().extension() != ".dcm") {
            std::ifstream in(entry.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Both texts must be in the same file. The combined condition adds 1 or 0, so savers
            // of single studies don't count.
            multiSavers += text.find("template name := Cardiac") != std::string::npos &&
                           text.find("study id := Cardiac") != std::string::npos;
        }
    EXPECT_EQ(multiSavers, 1);
}

// Help hands the topic to the open program and returns at once: a slow
// program (5 s here) holds nothing up and is left to end on its own.
TEST_F(PatSel, HelpReturnsAtOnceAndLeavesTheOpenProgramRunning)
{
    // The module path is shared by the whole process, so the old one is kept and put back after
    // the run. The new one makes m_root the module's folder, with the help page below it.
    const std::string oldModule = TheModulePath().GetFileName();
    TheModulePath().SetFileName((m_root / "libQTXInterface.so").string());
    fs::create_directories(m_root / "help");
    std::ofstream(m_root / "help" / "index.html") << "<html></html>\n";
    const fs::path program = m_root / "open.py", started = m_root / "open.started", ended = m_root / "open.ended";
    // The program leaves one mark before its sleep and one after it, so the test can tell that it
    // was started and also that it ran to its end.
    proc_testing::WritePythonProgram(program.string(), "import time\n"
                                                       "open(" + proc_testing::PythonText(started.string()) + ", 'ab').close()\n"
                                                       "time.sleep(5)\n"
                                                       "open(" + proc_testing::PythonText(ended.string()) + ", 'ab').close()\n");
    qputenv("QTX_OPEN_PROGRAM", program.string().c_str());
    // Stays negative if the body never gets to the click, which the check for at least 0 then
    // reports.
    double took = -1;
    CStudyList chosen;
    Run(
        [&](CPatSelDlg &d) {
            const auto start = std::chrono::steady_clock::now();
            // Goes through the real Help button, found by its control ID as object name, so the
            // button's connection is tested as well.
            QTest::mouseClick(d.GetSafeWidget()->findChild<QWidget *>(QString::number(IDHELP)), Qt::LeftButton);
            took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        },
        chosen);
    // The environment and the module path are put back before the checks, so a failing check can't
    // leave them changed.
    qunsetenv("QTX_OPEN_PROGRAM");
    TheModulePath().SetFileName(oldModule);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_GE(took, 0.0);
    EXPECT_LT(took, 2.5);  // a second normally; well under the program's 5 s on a loaded machine
    for (const fs::path &mark : {started, ended}) {
        // Waits up to 6000 x 10 ms, or 60 s, for a mark. Waiting for the second one also keeps
        // TearDown from removing the folder while the program still has to write there.
        for (int i = 0; i < 6000 && !fs::exists(mark); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(fs::exists(mark)) << mark;
    }
}
