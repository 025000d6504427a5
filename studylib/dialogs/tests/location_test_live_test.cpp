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
#include "UiThread.h"
#include "support/qr_test_support.h"

namespace {
struct Shown {
    std::string report, status;
    bool finished = false, okEnabled = false;
};

// Runs the dialog on the location until its test ends; what it showed then.
Shown RunTest(const CLocation &location)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EnsureUiApplication();
    InstallLibraryDialogs();
    MessageBoxRecorder boxes;
    CQTXInterface_Private owner;
    CLocationTestDlg dialog(&owner, location, nullptr);
    Shown shown;
    auto *timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
        QWidget *w = QApplication::activeModalWidget();
        if (!w)
            return;
        timer->stop();
        timer->deleteLater();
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
    timer->start(10);
    dialog.DoModal();
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    EXPECT_TRUE(shown.finished) << "the location test did not end within four minutes";
    return shown;
}
}  // namespace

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
    // Our own store receiver (the move association's acceptor) on a free loopback port.
    ::setenv("QTX_SETTINGS_DIR", work.sub("settings").c_str(), 1);
    {
        using namespace win;
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Tolvane\\QTXInterface\\DICOM", KEY_WRITE, &key),
                  ERROR_SUCCESS);
        const DWORD port = static_cast<DWORD>(qrtest::FreeLoopbackPort()), timeout = 20;
        RegSetValueEx(key, "ReceivePort", REG_DWORD, reinterpret_cast<const BYTE *>(&port), sizeof port);
        RegSetValueEx(key, "TimeoutSeconds", REG_DWORD, reinterpret_cast<const BYTE *>(&timeout), sizeof timeout);
        RegCloseKey(key);
    }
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
