// The Testing Location dialog running the location layer's own test: a disk
// folder, and a DICOM node (dcmqrscp on a free loopback port, started and
// stopped by the test), each showing its report and verdict.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

#include "InterfaceTestSupport.h"
#include "LibraryDialogs.h"
#include "LocationTestDlg.h"
#include "QTXInterface_Private.h"
#include "Registry.h"
#include "Selector.h"
#include "StreamSocket.h"
#include "UiThread.h"
#include "support/qr_test_support.h"

namespace {
struct Shown {
    std::string report, status;
    bool finished = false, okEnabled = false;
};

// Runs the Testing Location dialog on the location; onModal acts on it once
// it is up.  Gives the dialog's result and, in record, its final record.
int RunDialog(const CLocation &location, const std::function<void(QWidget *, CLocationTestDlg &)> &onModal,
              COperationStatus::Snapshot *record = nullptr)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EnsureUiApplication();
    InstallLibraryDialogs();
    CQTXInterface_Private owner;
    CLocationTestDlg dialog(&owner, location, nullptr);
    auto *timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
        QWidget *w = QApplication::activeModalWidget();
        if (!w)
            return;
        timer->stop();
        timer->deleteLater();
        onModal(w, dialog);
    });
    timer->start(10);
    const int result = static_cast<int>(dialog.DoModal());
    if (record && dialog.m_pSelector)
        *record = dialog.m_pSelector->m_OperationStatus.GetSnapshot();
    return result;
}

// Runs the dialog on the location until its test ends; what it showed then.
Shown RunTest(const CLocation &location)
{
    MessageBoxRecorder boxes;
    Shown shown;
    RunDialog(location, [&](QWidget *w, CLocationTestDlg &dialog) {
        auto *ok = w->findChild<QPushButton *>("1");
        // The test's own steps each have a time-out of 20 s; a loaded machine
        // can take a while for the lot, so the wait is long and its end checked.
        QDeadlineTimer deadline(std::chrono::minutes(4));
        while ((!ok->isEnabled() || dialog.m_bTimerRunning) && !deadline.hasExpired())
            QTest::qWait(10);
        shown.finished = !dialog.m_bTimerRunning;
        shown.okEnabled = ok->isEnabled();
        shown.report = w->findChild<QPlainTextEdit *>("1221")->toPlainText().toStdString();
        shown.status = w->findChild<QLabel *>("104")->text().toStdString();
        ok->click();
    });
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    EXPECT_TRUE(shown.finished) << "the location test did not end within four minutes";
    return shown;
}

// A fresh settings root in work: our own store receiver (the move
// association's acceptor) on a free loopback port, and the DICOM time-out.
void UseSettingsIn(qrtest::TempDir &work, DWORD timeoutSeconds)
{
    ::setenv("QTX_SETTINGS_DIR", work.sub("settings").c_str(), 1);
    using namespace win;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Tolvane\\QTXInterface\\DICOM", KEY_WRITE, &key),
              ERROR_SUCCESS);
    const DWORD port = static_cast<DWORD>(qrtest::FreeLoopbackPort());
    RegSetValueEx(key, "ReceivePort", REG_DWORD, reinterpret_cast<const BYTE *>(&port), sizeof port);
    RegSetValueEx(key, "TimeoutSeconds", REG_DWORD, reinterpret_cast<const BYTE *>(&timeoutSeconds),
                  sizeof timeoutSeconds);
    RegCloseKey(key);
}

struct Cancelled {
    int result = -1;
    std::chrono::milliseconds cancelTook{0};
    COperationStatus::Snapshot record;
    std::size_t hungQuestions = 0;
};

// Runs the dialog on the location, presses Cancel once the kind's exercise
// has begun (it then waits on the server), and tells how that ended.
Cancelled CancelTest(const CLocation &location)
{
    MessageBoxRecorder boxes;
    Cancelled cancelled;
    cancelled.result = RunDialog(
        location,
        [&](QWidget *w, CLocationTestDlg &dialog) {
            QDeadlineTimer deadline(std::chrono::minutes(2));
            while (dialog.m_pSelector->m_OperationStatus.GetReportText().str().find("Created.") == std::string::npos &&
                   !deadline.hasExpired())
                QTest::qWait(10);
            QTest::qWait(1000);  // well into the wait on the silent server
            const auto start = std::chrono::steady_clock::now();
            w->findChild<QPushButton *>("2")->click();  // Cancel waits for the worker
            cancelled.cancelTook =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        },
        &cancelled.record);
    for (const RecordedBox &box : boxes.boxes)
        cancelled.hungQuestions += box.caption == "Test Hung";
    EXPECT_EQ(boxes.boxes.size(), cancelled.hungQuestions) << boxes.boxes[0].text;
    return cancelled;
}
}  // namespace

// Cancel a second into each kind's wait on a server that accepts the
// connection and never says a word: every network wait looks at the stop,
// so the test ends within about a second (its own time-outs are 30 s),
// failed, and says it was stopped.
TEST(LocationTestLive, CancelEndsATestOnASilentServerOfEveryKind)
{
    qrtest::TempDir work;
    UseSettingsIn(work, 30);
    net::CStreamSocket silent;
    silent.Listen("127.0.0.1", 0, 64);  // connections complete, nobody speaks
    const struct {
        const char *kind;
        int type;
        const char *step;
    } cases[] = {{"FTP folder", CONTYPE_FTP_SERVER, "Testing FTP Client:"},
                 {"FTP study store", CONTYPE_BRONDI_FTP_SERVER, "Testing Brondi FTP Server:"},
                 {"HTTP transfer service", CONTYPE_BRONDI_SERVER, "Testing Brondi Server:"},
                 {"DICOM node", CONTYPE_DICOM_QR, "Testing DICOM Query/Retrieve Client:"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        CLocation l;
        l.m_strName = "Silent";
        l.m_ConnectionType.m_value = c.type;
        l.m_strHostName = "127.0.0.1";
        l.m_nPort = silent.LocalAddress().port;
        l.m_strUser = "bob";
        l.m_strPassword = "secret";
        l.m_strPath = c.type == CONTYPE_BRONDI_SERVER ? "/cgi-bin/qtxp" : "";
        l.m_strTheirAET = "ANYSCP";
        l.m_strMyAET = "BRONDI";
        l.m_QueryRoot.m_value = QRROOT_STUDY;
        l.m_strLevelStatus = "QQBBX";
        const Cancelled cancelled = CancelTest(l);
        EXPECT_EQ(cancelled.result, IDCANCEL);
        EXPECT_EQ(cancelled.hungQuestions, 0u);
        // About a second: the stop is looked at every 100 ms or so, Cancel
        // polls every 500 ms; the margin is for a loaded machine.
        EXPECT_LT(cancelled.cancelTook, std::chrono::seconds(8));
        EXPECT_TRUE(cancelled.record.finished);
        EXPECT_EQ(cancelled.record.stepText, "Test failed.\n");
        EXPECT_NE(cancelled.record.reportText.find(c.step), std::string::npos) << cancelled.record.reportText;
        EXPECT_NE(cancelled.record.reportText.find("Test stopped by the user."), std::string::npos)
            << cancelled.record.reportText;
    }
    ::unsetenv("QTX_SETTINGS_DIR");
}

TEST(LocationTestLive, DiskFolderShowsItsReport)
{
    TempFolder folder("live_disk");
    CLocation l;
    l.m_strName = "Disk";
    l.m_ConnectionType.m_value = CONTYPE_DISK_DIRECTORY;
    l.m_strPath = folder.path().string() + "/";
    Shown shown = RunTest(l);
    EXPECT_TRUE(shown.okEnabled);
    EXPECT_NE(shown.report.find("Testing Disk Folder:"), std::string::npos) << shown.report;
    EXPECT_NE(shown.status.find("Test PASSED."), std::string::npos) << shown.status << shown.report;
}

TEST(LocationTestLive, DicomNodeOnLoopbackShowsItsReport)
{
    if (qrtest::FindProgram("dcmqrscp").empty())
        GTEST_SKIP() << "dcmqrscp is not installed";
    qrtest::TempDir work;
    qrtest::QrNode node(work.sub("node"));
    ASSERT_TRUE(node.ok());
    UseSettingsIn(work, 20);
    CLocation l;
    l.m_strName = "Node";
    l.m_ConnectionType.m_value = CONTYPE_DICOM_QR;
    l.m_strHostName = "127.0.0.1";
    l.m_nPort = node.port();
    l.m_strTheirAET = "STORAGE";
    l.m_strMyAET = "BRONDI";
    l.m_QueryRoot.m_value = QRROOT_STUDY;
    l.m_strLevelStatus = "QQBBX";
    Shown shown = RunTest(l);
    EXPECT_TRUE(shown.okEnabled);
    EXPECT_NE(shown.report.find("Do DICOM Echo test:  Passed."), std::string::npos) << shown.report;
    EXPECT_NE(shown.status.find("Test PASSED."), std::string::npos) << shown.status << shown.report;

    // No node on the port: the same test fails and says so.
    l.m_nPort = qrtest::FreeLoopbackPort();
    shown = RunTest(l);
    EXPECT_TRUE(shown.okEnabled);
    EXPECT_NE(shown.status.find("Test failed."), std::string::npos) << shown.status << shown.report;
    ::unsetenv("QTX_SETTINGS_DIR");
}
