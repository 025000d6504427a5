// The dialogs driven with QTest on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <atomic>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>
#include <vector>
#include <unistd.h>

#include "AboutDlg.h"
#include "DialogOperations.h"
#include "DlgLayout.h"
#include "ErrorDlg.h"
#include "LibraryHelp.h"
#include "LibraryMessageBox.h"
#include "ModulePath.h"
#include "PythonStandIn.h"
#include "QTXDlg.h"
#include "RunCapture.h"
#include "SelectDimDlg.h"
#include "TextDlg.h"
#include "UiThread.h"

namespace fs = std::filesystem;

namespace {
// Runs act on the modal dialog once one is up (polled by a timer).
void WhenModal(std::function<void(QWidget *)> act)
{
    // On the heap because this function returns before the caller enters DoModal; the timer first
    // fires inside that dialog's event loop. act is copied into the connection, but whatever it
    // captures by reference must live until the dialog has closed.
    auto *timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // Stopped before act runs, because act may open a further modal dialog whose event loop
        // would fire this timer again and run act on the wrong window. deleteLater is used since
        // the timer is still delivering its own signal here.
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start(10);
}

// Controls carry their id in decimal as object name, so id 1005 is found as "1005". The result is
// null when the dialog has no such control, and the callers use it without a check.
QWidget *Child(QWidget *dialog, int id) { return dialog->findChild<QWidget *>(QString::number(id)); }

// The open and mail programs run detached: their stand-ins write a part
// file and rename it into place, and a test waits (bounded) for the whole
// file.  Empty when it did not come.
std::string WaitForRecord(const fs::path &record, int seconds = 60)
{
    // Polls every 10 ms, so the default of 60 seconds gives at most 6000 looks. Existence is
    // enough to stop on, because the rename makes the finished file appear in one step.
    for (int i = 0; i < seconds * 100 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // When the file never came the stream fails to open, its iterators are at the end at once, and
    // the string comes out empty.
    std::ifstream in(record);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives each test an empty folder that also serves as the settings folder, so stored state cannot
// pass from one test to the next. Tests that change the environment, the message box handler or
// the module path put those back themselves.
class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the application object is made, since Qt picks its platform plugin
        // while constructing it.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        EnsureUiApplication();
        // The process id keeps test programs running at the same time out of each other's folder;
        // the remove below clears what an earlier process with the same id may have left.
        m_root = fs::temp_directory_path() / ("dialogs_test_" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        setenv("QTX_SETTINGS_DIR", m_root.c_str(), 1);
        InstallDialogMessageBox();
    }
    void TearDown() override { fs::remove_all(m_root); }
    fs::path m_root;
};

// Four edits of equal left edge and width, one for each anchor case, so that differences after a
// resize come from the flags alone. OK is the default button, which lets the tests close the
// dialog with Return.
const DlgItem kLayoutItems[] = {
    {101, "Edit", "", WS_CHILD | WS_VISIBLE, 10, 10, 40, 12},
    {102, "Edit", "", WS_CHILD | WS_VISIBLE, 10, 30, 40, 12},
    {103, "Edit", "", WS_CHILD | WS_VISIBLE, 10, 50, 40, 12},
    {104, "Edit", "", WS_CHILD | WS_VISIBLE, 10, 70, 40, 12},
    {IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 60, 90, 40, 14},
};

// A dialog whose initialisation each test can extend through onInit. The base class receives only
// the template id; the template itself is registered in the constructor body, which is early
// enough because the window is made later, by DoModal.
class LayoutDlg : public CQTXDlg {
public:
    LayoutDlg() : CQTXDlg(9001, nullptr) { RegisterDialogTemplate(MakeDlgTemplate(9001, "Layout", 120, 110, kLayoutItems)); }
    std::function<void(LayoutDlg &)> onInit;
    BOOL OnInitDialog() override
    {
        // The base class goes first so that the controls and the captured layout exist when onInit
        // asks for them.
        CQTXDlg::OnInitDialog();
        if (onInit)
            onInit(*this);
        return TRUE;
    }
};
}  // namespace

TEST_F(DialogsTest, ResizeToTwiceTheWidthFollowsTheAnchorFlags)
{
    // With a client width of 240 and an edit from 20 to 100, doubling to 480 gives: flags 0 scale
    // it to 40..200; flags 3 leave it at 20..100; flags 6 keep the left edge and the right gap of
    // 140, so it stretches to 20..340; flags 5 keep the width and the right gap, so it moves to
    // 260..340.
    struct Case {
        int id, flags;
    } cases[] = {{101, 0}, {102, 3}, {103, 6}, {104, 5}};
    LayoutDlg dialog;
    std::map<int, CRect> before, after;
    int width = 0;
    dialog.onInit = [&](LayoutDlg &d) {
        for (const Case &c : cases)
            EXPECT_TRUE(d.m_Layout.SetAnchor(c.id, c.flags, 3));
        // No control has id 555, so the anchor must be refused.
        EXPECT_FALSE(d.m_Layout.SetAnchor(555, 3, 3));
        // Returns 0 here, and the rectangles checked at the end still follow the flags set one by
        // one above, so this call must leave those anchors as they are.
        EXPECT_EQ(d.m_Layout.SetAnchorForClass("edit", 1, 1), 0);
        for (const Case &c : cases)
            before[c.id] = d.GetDlgItem(c.id)->GetWindowRectInParent();
        width = d.m_Layout.GetCapturedClient().Width();
    };
    WhenModal([&](QWidget *modal) {
        // Only the width changes, so the horizontal flags are tested on their own. The new
        // rectangles are read here, while the dialog is still open.
        modal->resize(width * 2, modal->height());
        for (const Case &c : cases)
            after[c.id] = dialog.GetDlgItem(c.id)->GetWindowRectInParent();
        dialog.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
    // Stops the test when the callback did not run; the map's operator[] would otherwise insert
    // empty rectangles for the comparisons below.
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[101].left, before[101].left * 2);
    EXPECT_EQ(after[101].Width(), before[101].Width() * 2);
    EXPECT_EQ(after[102], before[102]);
    EXPECT_EQ(after[103].left, before[103].left);
    EXPECT_EQ(width * 2 - after[103].right, width - before[103].right);
    EXPECT_EQ(after[104].Width(), before[104].Width());
    EXPECT_EQ(width * 2 - after[104].right, width - before[104].right);
}

TEST_F(DialogsTest, MaximisedStateRoundTripsThroughTheRegistry)
{
    // Round 0 finds nothing stored, must open at normal size, and is maximised and closed with OK.
    // Round 1 builds a new dialog object, so it can come up maximised only through what round 0
    // stored.
    for (int round = 0; round < 2; ++round) {
        LayoutDlg dialog;
        dialog.m_strStateName = "LayoutTestDlg";
        dialog.m_RegStore.SetSubKey("LayoutTestDlg");
        bool maximised = false;
        dialog.onInit = [&](LayoutDlg &d) { d.RestoreMaximized(); };
        WhenModal([&](QWidget *modal) {
            // Read before showMaximized, so it tells how the dialog opened and not what this
            // callback does to it.
            maximised = dialog.IsZoomed();
            if (round == 0)
                modal->showMaximized();
            QTest::keyClick(modal, Qt::Key_Return);
        });
        dialog.DoModal();
        EXPECT_EQ(maximised, round == 1);
    }
}

TEST_F(DialogsTest, WithoutAStateNameNothingReachesTheRegistry)
{
    LayoutDlg dialog;
    // The same maximise and OK as in the round trip test, but with no state name set.
    WhenModal([](QWidget *modal) {
        modal->showMaximized();
        QTest::keyClick(modal, Qt::Key_Return);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // The settings folder is this same folder and SetUp left it empty, so any entry in it would be
    // a stored setting.
    EXPECT_TRUE(fs::is_empty(m_root));
}

TEST_F(DialogsTest, SelectDirEndsInASlashAndCancelKeepsTheStartFolder)
{
    fs::create_directories(m_root / "studies" / "inner");
    CString start = (m_root / "studies").c_str();
    WhenModal([&](QWidget *modal) {
        auto *chooser = qobject_cast<QFileDialog *>(modal);
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(chooser->windowTitle(), "Select A Directory");
        EXPECT_EQ(chooser->directory().absolutePath().toStdString(), (m_root / "studies").string());
        chooser->selectFile((m_root / "studies" / "inner").c_str());
        // QFileDialog declares accept as protected, while QDialog has it public; the call through
        // the base pointer still reaches the chooser's override because the function is virtual.
        static_cast<QDialog *>(chooser)->accept();  // the chooser's own OK
    });
    // An accepted folder gets a closing slash. A cancel returns the start folder exactly as
    // passed, with no slash added, whereas GetTargetPath95 returns an empty string on cancel even
    // though it was given the same start.
    EXPECT_EQ(std::string(SelectDir(start, nullptr, nullptr)), (m_root / "studies" / "inner").string() + "/");
    WhenModal([](QWidget *modal) { static_cast<QDialog *>(modal)->reject(); });
    EXPECT_EQ(std::string(SelectDir(start, nullptr, nullptr)), std::string(start));
    WhenModal([](QWidget *modal) { static_cast<QDialog *>(modal)->reject(); });
    EXPECT_EQ(std::string(GetTargetPath95(start, nullptr)), "");
}

TEST_F(DialogsTest, FillComboFromTableSelectsByNameWithoutCase)
{
    // Deliberately not in alphabetical order: the sorting combo shows alpha, Beta, Gamma, so
    // "GAMMA" is expected at index 2. The end key closes the table and is not itself an entry,
    // which is why the second table counts as empty.
    static const enumLookUpStruct table[] = {{1, "Beta"}, {2, "alpha"}, {3, "Gamma"}, {KVF_KEY_TABLE_END, ""}};
    static const enumLookUpStruct empty[] = {{KVF_KEY_TABLE_END, ""}};
    const DlgItem items[] = {{200, "ComboBox", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | CBS_SORT, 5, 5, 80, 60}};
    RegisterDialogTemplate(MakeDlgTemplate(9002, "Combo", 100, 40, items));
    CQTXDlg dialog(9002, nullptr);
    // A null name selects the first entry, or -1 if there is none; a name that is not in the table
    // also selects nothing.
    struct Row {
        const enumLookUpStruct *table;
        const char *name;
        int selected;
        int count;
    } rows[] = {{table, nullptr, 0, 3}, {table, "GAMMA", 2, 3}, {table, "delta", -1, 3}, {empty, nullptr, -1, 0}};
    WhenModal([&](QWidget *) {
        auto *combo = static_cast<CComboBox *>(dialog.GetDlgItem(200));
        CQTXDlg::FillComboFromTable(combo, table, nullptr);
        EXPECT_EQ(std::string(combo->GetLBText(0)), "alpha");  // sorted without letter case
        // The same combo is filled again for each row, so a count that stays at 3 also proves that
        // old entries are cleared before new ones are added.
        for (const Row &r : rows) {
            CQTXDlg::FillComboFromTable(combo, r.table, r.name);
            EXPECT_EQ(combo->GetCurSel(), r.selected) << (r.name ? r.name : "(null)");
            EXPECT_EQ(combo->GetCount(), r.count);
        }
        dialog.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
}

TEST_F(DialogsTest, SelectDimensionGridButtonTypedNumbersAndEscape)
{
    unsigned first = 2, second = 2;
    int autoRows = 0;
    WhenModal([](QWidget *modal) {
        EXPECT_EQ(modal->windowTitle(), "Select Dimension");
        EXPECT_EQ(static_cast<QLineEdit *>(Child(modal, 1005))->text(), "2");
        // One click on a grid button both sets the pair (3, 5) and ends the dialog with success;
        // no OK follows.
        QTest::mouseClick(Child(modal, CSelectDimDlg::GridButtonId(3, 5)), Qt::LeftButton);
    });
    EXPECT_EQ(SelectDim(&first, &second, &autoRows), 1);
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(second, 5u);

    WhenModal([](QWidget *modal) {
        static_cast<QLineEdit *>(Child(modal, 1005))->setText("8");
        static_cast<QLineEdit *>(Child(modal, 1006))->setText("9");
        // Control 1074 switches the automatic rows on, seen as autoRows going from 0 to 1 below.
        // Return in the second edit then confirms the typed 8 and 9.
        QTest::mouseClick(Child(modal, 1074), Qt::LeftButton);
        QTest::keyClick(Child(modal, 1006), Qt::Key_Return);
    });
    EXPECT_EQ(SelectDim(&first, &second, &autoRows), 1);
    EXPECT_EQ(first, 8u);
    EXPECT_EQ(second, 9u);
    EXPECT_EQ(autoRows, 1);

    // Escape must return 0 and leave the caller's numbers from the previous run untouched.
    WhenModal([](QWidget *modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    EXPECT_EQ(SelectDim(&first, &second, &autoRows), 0);
    EXPECT_EQ(first, 8u);
}

TEST_F(DialogsTest, TypedTextThatIsNoNumberIsRefusedWithTheExchangeMessage)
{
    std::string seen;
    // Records the text and answers at once, so no real message box opens a nested event loop in
    // the middle of the click below.
    MessageBoxHandler old = SetLibraryMessageBoxHandler([&](CWnd *, const char *text, const char *, UINT) {
        seen = text;
        return IDOK;
    });
    unsigned first = 1, second = 1;
    int autoRows = 0;
    WhenModal([](QWidget *modal) {
        static_cast<QLineEdit *>(Child(modal, 1005))->setText("x");
        QTest::mouseClick(Child(modal, IDOK), Qt::LeftButton);
        // The refused text keeps the dialog open, so it has to be cancelled separately. Queuing
        // the key lets the OK click finish first, and with modal as context object the call is
        // dropped if the dialog is destroyed before then.
        QTimer::singleShot(0, modal, [modal] { QTest::keyClick(modal, Qt::Key_Escape); });
    });
    EXPECT_EQ(SelectDim(&first, &second, &autoRows), 0);
    EXPECT_EQ(seen, "Please enter an integer.");
    SetLibraryMessageBoxHandler(old);
}

TEST_F(DialogsTest, TextDialogShowsTheTextAndOkIsTheDefault)
{
    CString text = "abc";
    WhenModal([](QWidget *modal) {
        EXPECT_EQ(modal->windowTitle(), "Filter value");
        EXPECT_EQ(static_cast<QLineEdit *>(Child(modal, 1183))->text(), "abc");
        EXPECT_TRUE(static_cast<QPushButton *>(Child(modal, IDOK))->isDefault());
        // The key goes to the edit, not to the button, so this also shows that Return typed in the
        // field reaches the default button.
        QTest::keyClick(Child(modal, 1183), Qt::Key_Return);
    });
    EXPECT_EQ(RunTextDialog(text, "Filter value", nullptr), IDOK);
    EXPECT_EQ(std::string(text), "abc");
}

TEST_F(DialogsTest, ErrorTextsOfTheLibraryAndClassLibraryExceptions)
{
    // Contexts added later come first in both texts: "Cannot load" precedes "File missing", and
    // each part is followed by two dashes. The line number 12 is joined to its function as
    // "CReader::Open::12", while the added context already carries its 40 in the string.
    CBrondiException *e = MakeBrondiException("CReader::Open", 12, "File missing", "IO");
    e->AddContext("CLoader::Load::40", "Cannot load", "Load");
    CString message, details;
    ErrorTexts("Error opening location:", e, message, details);
    EXPECT_EQ(std::string(message), "Error opening location:\nCannot load--File missing--\n");
    EXPECT_EQ(std::string(details), "Occurs at:\nCLoader::Load::40--CReader::Open::12--");
    e->Delete();

    CException plain;
    // An empty heading adds no line of its own, so the message starts directly with the class
    // library's text.
    ErrorTexts("", &plain, message, details);
    EXPECT_EQ(std::string(message), "(MFC)\n");
    EXPECT_EQ(std::string(details), "No further information available.");
    // The casts choose the overload, as a bare nullptr would fit both. The two differ for a null
    // exception: the class library one yields a single line break, the library's own an empty
    // message.
    ErrorTexts(nullptr, static_cast<CException *>(nullptr), message, details);
    EXPECT_EQ(std::string(message), "\n");
    ErrorTexts(nullptr, static_cast<CBrondiException *>(nullptr), message, details);
    EXPECT_EQ(std::string(message), "");
    EXPECT_EQ(std::string(details), "");
}

TEST_F(DialogsTest, ErrorDialogShowsTheMessageAndTheDetailDialogMailsTheReport)
{
    fs::path record = m_root / "mail.txt";
    fs::path script = m_root / "mail.py";
    // Stands in for the mail program and writes down its arguments with a "--" line between them,
    // so the search below can check their order as well as their text.
    proc_testing::WriteArgumentRecorder(script.string(), record.string(), "\n--\n", proc_testing::RecordWrite::Whole);
    setenv("QTX_MAIL_PROGRAM", script.c_str(), 1);
    CQTXInterface_Private owner;
    std::string shown, detail;
    WhenModal([&](QWidget *modal) {
        EXPECT_EQ(modal->windowTitle(), "BrondiDLL Message");
        shown = Child(modal, 1013)->property("plainText").toString().toStdString();
        // Armed before the click on 1012, because that click does not return until the detail
        // dialog it opens has closed.
        WhenModal([&](QWidget *inner) {
            EXPECT_EQ(inner->windowTitle(), "BrondiDLL Message Details");
            EXPECT_EQ(Child(inner, 1088)->property("text").toString(), "Distribution Build 606");
            detail = Child(inner, 1014)->property("plainText").toString().toStdString();
            QTest::mouseClick(Child(inner, 1015), Qt::LeftButton);
            QTest::keyClick(inner, Qt::Key_Escape);
            // Queued so that the outer dialog gets its Return only after Escape has closed the
            // inner one and control is back in the outer event loop.
            QTimer::singleShot(0, modal, [modal] { QTest::keyClick(modal, Qt::Key_Return); });
        });
        QTest::mouseClick(Child(modal, 1012), Qt::LeftButton);
    });
    ShowErrorDlg(owner, "one\ntwo\nthree", "where");
    unsetenv("QTX_MAIL_PROGRAM");
    EXPECT_EQ(shown, "one\ntwo\nthree");  // CR LF shows as line breaks
    EXPECT_EQ(detail, "one\ntwo\nthree\nwhere");
    const std::string all = WaitForRecord(record);
    // The mailed body separates the message lines with CR LF, unlike the texts read from the two
    // dialogs above. The match stops after "two", so the rest of the report is left open.
    EXPECT_NE(all.find("--subject\n--\nError Report: BrondiDLL\n--\n--body\n--\n[Please describe your problem here]\n\n" +
                       std::string(59, '=') + "\nVersion: BrondiDLL 6.01\nDistribution: Build 606\none\r\ntwo"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("support@example.com"), std::string::npos);
}

TEST_F(DialogsTest, ErrorDialogFromAWorkerThreadShowsAndReturns)
{
    CQTXInterface_Private owner;
    std::atomic<bool> done{false};
    // The timer is created on the test's thread and therefore fires there, which is where the
    // dialog has to appear although a worker asks for it.
    WhenModal([](QWidget *modal) { QTest::keyClick(modal, Qt::Key_Return); });
    std::thread worker([&] {
        ShowErrorDlg(owner, "from a worker", "");
        done = true;
    });
    // The worker waits inside ShowErrorDlg until this thread has shown the dialog, so joining
    // straight away would block both. The loop is bounded to 3000 rounds.
    for (int i = 0; i < 3000 && !done; ++i)
        ServeUiRequests(10);
    worker.join();
    EXPECT_TRUE(done);
}

TEST_F(DialogsTest, HelpButtonOpensTheDialogsTopicOrSaysTheFileIsMissing)
{
    static const DlgItem items[] = {
        {IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 10, 20, 40, 14},
        {IDHELP, "Button", "Help", WS_CHILD | WS_VISIBLE, 60, 20, 40, 14},
    };
    RegisterDialogTemplate(MakeDlgTemplate(9003, "Helped", 110, 40, items));
    // The library as if it lay in a folder with a blank in its name.
    const fs::path folder = m_root / "lib dir";
    fs::create_directories(folder);
    // The module path is shared by the whole process; it is kept here and put back once both
    // presses are done. No library file is created at the new path, as only its folder matters for
    // finding the help.
    const std::string oldModule = TheModulePath().GetFileName();
    TheModulePath().SetFileName((folder / "libQTXInterface.so").string());
    const fs::path record = m_root / "opened.txt", opener = m_root / "open.py";
    proc_testing::WriteArgumentRecorder(opener.string(), record.string(), "|", proc_testing::RecordWrite::Whole);
    setenv("QTX_OPEN_PROGRAM", opener.c_str(), 1);
    std::vector<std::string> boxes;
    MessageBoxHandler old = SetLibraryMessageBoxHandler([&](CWnd *, const char *text, const char *caption, UINT) {
        boxes.push_back(std::string(caption) + ": " + text);
        return IDOK;
    });
    auto pressHelp = [] {
        CQTXDlg dialog(9003, nullptr);
        WhenModal([&](QWidget *modal) {
            QTest::mouseClick(Child(modal, IDHELP), Qt::LeftButton);
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        dialog.DoModal();
    };
    // The first press finds no index.html and must give the one message box expected below; the
    // second, after the file is written, must open it without a box.
    pressHelp();  // no help file yet
    fs::create_directories(folder / "help");
    std::ofstream(folder / "help" / "index.html") << "<html></html>\n";
    pressHelp();
    SetLibraryMessageBoxHandler(old);
    unsetenv("QTX_OPEN_PROGRAM");
    TheModulePath().SetFileName(oldModule);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Help: The help file \"" + (folder / "help/index.html").string() + "\" was not found.");
    // The blank in the folder name becomes %20 in the address, while the message box above shows
    // the plain path. The bar is the recorder's separator, so the whole address arrived as a
    // single argument.
    EXPECT_EQ(WaitForRecord(record), "file://" + m_root.string() + "/lib%20dir/help/index.html#0x2232B|");  // 0x20000 + 9003
}

// The open and mail programs are handed their address and left to run: a
// slow one (a browser or mail program the user keeps open) holds nothing up
// and is never ended by the library.
TEST_F(DialogsTest, SupportPageAndMailReturnAtOnceAndLeaveTheProgramRunning)
{
    // Each stand-in notes its start, stays 5 s, then notes its end.
    auto slowProgram = [&](const char *name) {
        const std::string program = (m_root / name).string();
        // The end mark is written under a ".part" name and renamed, so it exists only once the
        // program has run through its full 5 seconds.
        proc_testing::WritePythonProgram(program, "import time\n"
                                                  "open(" + proc_testing::PythonText(program + ".started") + ", 'ab').close()\n"
                                                  "time.sleep(5)\n"
                                                  "open(" + proc_testing::PythonText(program + ".part") + ", 'ab').close()\n"
                                                  "os.replace(" + proc_testing::PythonText(program + ".part") + ", "
                                                  + proc_testing::PythonText(program + ".ended") + ")\n");
        return fs::path(program);
    };
    setenv("QTX_OPEN_PROGRAM", slowProgram("open.py").c_str(), 1);
    setenv("QTX_MAIL_PROGRAM", slowProgram("mail.py").c_str(), 1);
    CQTXInterface_Private owner;
    using Clock = std::chrono::steady_clock;
    std::map<std::string, double> took;
    // Times the click alone. The button's handler runs within mouseClick, so a handler that waited
    // for its program would show up as 5 seconds or more.
    auto press = [&](QWidget *dialog, int id, const char *what) {
        const auto start = Clock::now();
        QTest::mouseClick(Child(dialog, id), Qt::LeftButton);
        took[what] = std::chrono::duration<double>(Clock::now() - start).count();
    };
    WhenModal([&](QWidget *modal) {
        WhenModal([&](QWidget *inner) {
            press(inner, 1150, "Support Web Page");
            press(inner, 1015, "Support via Email");
            QTest::keyClick(inner, Qt::Key_Escape);
            QTimer::singleShot(0, modal, [modal] { QTest::keyClick(modal, Qt::Key_Return); });
        });
        QTest::mouseClick(Child(modal, 1012), Qt::LeftButton);
    });
    ShowErrorDlg(owner, "slow programs", "where");
    unsetenv("QTX_OPEN_PROGRAM");
    unsetenv("QTX_MAIL_PROGRAM");
    // A second normally; well under the programs' 5 s on a loaded machine.
    ASSERT_EQ(took.size(), 2u);
    for (const auto &[what, seconds] : took)
        EXPECT_LT(seconds, 2.5) << what;
    // Both were started and end on their own, after the dialogs were gone.
    for (const char *name : {"open.py", "mail.py"}) {
        // These marks are empty files, so the returned text says nothing; the call serves only as
        // a bounded wait and the existence check decides.
        WaitForRecord(m_root / (std::string(name) + ".started"));
        EXPECT_TRUE(fs::exists(m_root / (std::string(name) + ".started"))) << name;
    }
    for (const char *name : {"open.py", "mail.py"}) {
        WaitForRecord(m_root / (std::string(name) + ".ended"));
        EXPECT_TRUE(fs::exists(m_root / (std::string(name) + ".ended"))) << name << " did not run to its end";
    }
}

TEST_F(DialogsTest, WebAddressesThatAreOpened)
{
    struct Row {
        const char *site, *expected;
    } rows[] = {{"www.example.com/support", "http://www.example.com/support"},
                {"https://example.com/x", "https://example.com/x"},
                {"example.com:8080/x", "http://example.com:8080/x"},
                {"example.com/a b", ""},
                {"example.com/\x01", ""},
                {"file:///etc/passwd", ""},
                {"javascript:alert(1)", ""},
                {"", ""}};
    for (const Row &r : rows)
        EXPECT_EQ(CheckedWebAddress(r.site), r.expected) << r.site;
}

// A true-colour bitmap whose header claims two thousand million colours: the
// table it implies runs past the file, so nothing is drawn and nothing faults.
TEST_F(DialogsTest, BitmapWithAnImpossibleColourCountDrawsNothing)
{
    // 88 bytes in all: 40 for the info header and 48 for the pixels, 4 rows of 12 bytes, which
    // needs no row padding. The fill value is not white, so pixel data that got drawn would stand
    // out on the target.
    std::vector<std::uint8_t> dib(40 + 4 * 4 * 3, 0x80);
    auto put32 = [&](size_t at, std::uint32_t v) {
        // Writes the low byte first, the byte order of bitmap headers, whatever the order of the
        // machine.
        for (int i = 0; i < 4; ++i)
            dib[at + i] = std::uint8_t(v >> (8 * i));
    };
    put32(0, 40);  // info header
    put32(4, 4);
    put32(8, 4);
    dib[12] = 1;   // planes
    dib[14] = 24;  // bits
    put32(16, 0);
    // At 4 bytes a colour the table would need 0x1FFFFFFF8 bytes; cut to 32 bits that is
    // 0xFFFFFFF8, or -8 as a signed number, so a size check done in 32 bits could be passed by
    // mistake.
    put32(32, 0x7FFFFFFE);  // colours used
    CDIB bitmap;
    // Loading accepts the header and the colour count is reported as written; it is drawing that
    // has to notice the table does not fit.
    ASSERT_TRUE(bitmap.SetBits(dib));
    EXPECT_EQ(bitmap.GetNumColors(), 0x7FFFFFFE);
    QImage target(8, 8, QImage::Format_RGB32);
    target.fill(Qt::white);
    {
        QPainter painter(&target);
        CDC dc(&painter);
        bitmap.Draw(&dc, 0, 0);
    }
    // Pixel (1, 1) lies inside the 4 by 4 area at the origin that the bitmap would cover, so white
    // here means nothing was painted.
    EXPECT_EQ(target.pixel(1, 1), QColor(Qt::white).rgb());
}

TEST_F(DialogsTest, ColourCountsOfBitmapsWrittenByImageMagick)
{
    if (!proc_testing::Installed("convert"))
        GTEST_SKIP() << "ImageMagick missing";
    // colours-used patched into the info header (0: as ImageMagick wrote it).
    struct Row {
        const char *source, *format;
        std::uint32_t colorsUsed;
        bool info;
        int colours;
    } rows[] = {{"-size 1x200 gradient:red-blue -type palette", "BMP2:", 0, false, 256},
                {"-size 1x200 gradient:red-blue -type palette", "BMP3:", 0, true, 256},
                {"-size 1x200 gradient:red-blue -type palette", "BMP3:", 16, true, 16},
                {"-size 1x200 gradient:red-blue -type palette", "BMP3:", 300, true, 256},
                {"-size 8x8 xc:red -type truecolor", "BMP3:", 0, true, 0}};
    int n = 0;
    for (const Row &r : rows) {
        fs::path file = m_root / ("logo" + std::to_string(n++) + ".bmp");
        std::vector<std::string> argv = {"convert"};
        // Split at blanks into separate arguments, so the program is run without a shell and no
        // quoting is needed.
        std::istringstream source(r.source);
        for (std::string word; source >> word;)
            argv.push_back(word);
        argv.push_back(r.format + file.string());
        const std::string command = testing::PrintToString(argv);
        const proc_testing::Ran made = proc_testing::RunCapture(argv);
        ASSERT_EQ(made.exit_code, 0) << command << "\n" << made.output;
        if (r.colorsUsed) {
            std::fstream patch(file, std::ios::in | std::ios::out | std::ios::binary);
            // Offset 46 is the 14-byte file header plus 32, the place of the colours-used field in
            // the info header. It is written low byte first: 300, or 0x12C, becomes 2C 01 00 00.
            patch.seekp(46);
            for (int i = 0; i < 4; ++i)
                patch.put(static_cast<char>((r.colorsUsed >> (8 * i)) & 0xFF));
        }
        CDIB dib;
        ASSERT_TRUE(dib.Load(file.string())) << command;
        EXPECT_EQ(dib.IsInfoHeader(), r.info) << command;
        EXPECT_EQ(dib.GetNumColors(), r.colours) << command << " used " << r.colorsUsed;
        CDibPalette palette;
        // A palette can be made only from a bitmap that has colours in its table, so the
        // true-colour row must fail here.
        EXPECT_EQ(palette.CreateFromDib(dib), r.colours > 0) << command;
    }    // A folder opens but cannot be read: no picture, and nothing thrown.
    CDIB folder;
    EXPECT_FALSE(folder.Load(m_root.string()));
}
