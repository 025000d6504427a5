// The Study Transfer dialog driven with QTest on the offscreen platform, over
// a scripted location: the display texts, the close at the worker's end, a
// failing worker, Cancel and the hung-worker question.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "LibraryMessageBox.h"
#include "QTXInterface_Private.h"
#include "ScriptedLocation.h"
#include "SettingsEditSeams.h"
#include "StartThread.h"
#include "StudyFetchSeams.h"
#include "StudyTransferDlg.h"
#include "UiThread.h"
#include "Wnd.h"
#include "win_messages.h"

namespace {
QWidget *ControlById(QWidget *dialog, int id) { return dialog->findChild<QWidget *>(QString::number(id)); }

// Runs act every 10 ms on the modal dialog until it returns true.
void WhileModal(std::function<bool(QWidget *)> act)
{
    auto *timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && act(modal)) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

struct ShownError {
    std::string message, details;
    std::thread::id thread;
};

class StudyTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        EnsureUiApplication();
        m_location.m_strName = "Cardiac Store";
        m_oldError = SetErrorDialog([this](CQTXInterface_Private &, const char *message, const char *details, CWnd *) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_errors.push_back({message, details, std::this_thread::get_id()});
        });
        m_oldBox = SetLibraryMessageBoxHandler([this](CWnd *, const char *text, const char *caption, UINT type) {
            m_questions.push_back({caption, text, type});
            int answer = IDIGNORE;
            if (!m_answers.empty()) {
                answer = m_answers.front();
                m_answers.erase(m_answers.begin());
            }
            return answer;
        });
    }
    void TearDown() override
    {
        SetErrorDialog(m_oldError);
        SetLibraryMessageBoxHandler(m_oldBox);
    }
    std::shared_ptr<CSelector> Selector() { return MakeScriptedSelector(m_location, m_script); }

    struct Question {
        std::string caption, text;
        UINT type;
    };
    CQTXInterface_Private m_owner;
    CLocation m_location;
    std::shared_ptr<CFetchScript> m_script = std::make_shared<CFetchScript>();
    std::mutex m_lock;
    std::vector<ShownError> m_errors;
    std::vector<Question> m_questions;
    std::vector<int> m_answers;
    ErrorDialog m_oldError;
    MessageBoxHandler m_oldBox;
};

TEST(StudyTransferTexts, DurationsAndByteCounts)
{
    const struct {
        int seconds;
        const char *shown;
    } durations[] = {{0, "00:00"}, {125, "02:05"}, {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"},
                     {25 * 3600 + 61, "1:01:01"}};
    for (const auto &d : durations)
        EXPECT_EQ(CStudyTransferDlg::FormatDuration(d.seconds).str(), d.shown) << d.seconds;
    const struct {
        std::uint32_t done, total;
        const char *shown;
    } bytes[] = {{1234567, 9876543, "1,234 of 9,876 Kbytes transfered"},
                 {999, 1000, "0 of 1 Kbytes transfered"},
                 {4000000000u, 4000000000u, "4,000,000 of 4,000,000 Kbytes transfered"}};
    for (const auto &b : bytes)
        EXPECT_EQ(CStudyTransferDlg::FormatByteText(b.done, b.total).str(), b.shown) << b.done;
}

TEST_F(StudyTransferTest, FastFetchClosesWithOkAndHandsBackTheFetchedRows)
{
    m_script->fetched = {{"/tmp/a/1.sav", "/tmp/a/2.sav"}, {"/tmp/b/1.sav"}};
    CStudyTransferDlg dialog(m_owner, Selector(), {RemoteRow("P1"), RemoteRow("P2")}, "/tmp/dest", true, nullptr);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    const std::vector<CMatch> rows = dialog.GetItems();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].GetNumStdys(), 2);
    EXPECT_EQ(rows[0].GetStdyAt(1), "/tmp/a/2.sav");
    EXPECT_EQ(rows[1].GetStdyAt(0), "/tmp/b/1.sav");
    EXPECT_EQ(dialog.m_strSource.str(), "Cardiac Store");
    EXPECT_EQ(dialog.m_strDestination.str(), "/tmp/dest");
    EXPECT_TRUE(m_errors.empty());
    EXPECT_TRUE(m_questions.empty());
}

TEST_F(StudyTransferTest, ProgressIsShownFromTheStatusWhileTheWorkerRuns)
{
    m_script->fetched = {{"/tmp/a.sav"}};
    m_script->totalBytes = 9876543;
    m_script->doneBytes = 1234567;
    m_script->waitForRelease = true;
    std::string bytes, status, source;
    int percent = -1;
    WhileModal([&](QWidget *modal) {
        auto *label = qobject_cast<QLabel *>(ControlById(modal, 1215));
        if (!label || label->text() != "1,234 of 9,876 Kbytes transfered")
            return false;
        bytes = label->text().toStdString();
        status = qobject_cast<QLabel *>(ControlById(modal, 104))->text().toStdString();
        source = qobject_cast<QLabel *>(ControlById(modal, 1175))->text().toStdString();
        percent = qobject_cast<QProgressBar *>(ControlById(modal, 1211))->value();
        m_script->release = true;
        return true;
    });
    std::shared_ptr<CSelector> selector = Selector();
    CStudyTransferDlg dialog(m_owner, selector, {RemoteRow("P1")}, "/tmp/dest", true, nullptr);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(bytes, "1,234 of 9,876 Kbytes transfered");
    EXPECT_EQ(status, "Fetching");
    EXPECT_EQ(source, "Cardiac Store");
    EXPECT_EQ(percent, 12);
    // The worker's start and its byte count usually fall in one second: no
    // time has passed and the time texts stay empty (a busy machine may put a
    // second boundary between them).
    const int elapsed = selector->m_TransferStatus.GetElapsedSeconds();
    EXPECT_EQ(dialog.m_strElapsed.str(), elapsed > 0 ? CStudyTransferDlg::FormatDuration(elapsed).str() : "");
}

TEST_F(StudyTransferTest, FailedWorkerIsShownOnTheUiThreadAndReportedAsFailure)
{
    m_script->fetched = {{"/tmp/a.sav"}, {"/tmp/b.sav"}, {"/tmp/c.sav"}};
    m_script->failAtRow = 1;
    CStudyTransferDlg dialog(m_owner, Selector(), {RemoteRow("P1"), RemoteRow("P2"), RemoteRow("P3")}, "/tmp/d",
                             true, nullptr);
    EXPECT_EQ(dialog.DoModal(), kStudyTransferFailed);
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0].message, "Error transfering studies:\nThe peer went away--\n");
    EXPECT_EQ(m_errors[0].thread, std::this_thread::get_id());
    // What arrived before the failure is handed back; the rest as it was.
    const std::vector<CMatch> rows = dialog.GetItems();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].GetStdyAt(0), "/tmp/a.sav");
    EXPECT_EQ(rows[1].GetStdyAt(0), "P2");
}

// At the process's thread limit nothing is fetched: the transfer ends as
// failed at the first tick, with its error shown and the rows as they were.
TEST_F(StudyTransferTest, AWorkerThatCannotStartEndsTheTransferAsFailed)
{
    m_script->fetched = {{"/tmp/a.sav"}};
    CStudyTransferDlg dialog(m_owner, Selector(), {RemoteRow("P1")}, "/tmp/d", true, nullptr);
    {
        threads::testing::FailingThreadStarts failing(1);
        EXPECT_EQ(dialog.DoModal(), kStudyTransferFailed);
        EXPECT_GE(threads::testing::ThreadStartsSeen(), 1);
    }
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0].message,
              std::string("Error transfering studies:\n") + CStoppableWorker::kNotStartedText + "\n");
    EXPECT_EQ(m_errors[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(m_questions.empty());
    const std::vector<CMatch> rows = dialog.GetItems();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].GetStdyAt(0), "P1");
}

TEST_F(StudyTransferTest, CancelStopsAWorkerThatListensWithoutTheQuestion)
{
    // The worker already fetching when Cancel comes, and one the machine has
    // not let run yet: it first looks at the record after the Cancel, which
    // must still stop it (before, the record's start cleared that stop and the
    // dialog asked "Test Hung" after 30 s).
    for (const bool slowToStart : {false, true}) {
        SCOPED_TRACE(slowToStart ? "worker slow to start" : "worker fetching");
        m_script = std::make_shared<CFetchScript>();
        m_script->fetched = {{"/tmp/a.sav"}, {"/tmp/b.sav"}};
        m_script->rowDelayMs = 60000;
        m_script->slowToStart = slowToStart;
        m_questions.clear();
        WhileModal([slowToStart](QWidget *modal) {
            auto *status = qobject_cast<QLabel *>(ControlById(modal, 104));
            if (!slowToStart && (!status || status->text() != "Fetching"))
                return false;
            QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
            return true;
        });
        const std::shared_ptr<CSelector> selector = Selector();
        CStudyTransferDlg dialog(m_owner, selector, {RemoteRow("P1"), RemoteRow("P2")}, "/tmp/d", true, nullptr);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        // The worker has ended: the selector's next search is not stopped.
        EXPECT_FALSE(selector->m_TransferStatus.IsStopRequested());
        // One poll of Cancel is 500 ms and the question would come after 30 s;
        // a fetch that missed the stop would run for minutes.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        EXPECT_EQ(dialog.m_strBytes.str(), "Terminating Transfer...");
        EXPECT_TRUE(m_questions.empty());
        EXPECT_TRUE(m_errors.empty());
        EXPECT_FALSE(dialog.WorkerLeftRunning());
        // Stopped before its first row: the rows are as they were.
        const std::vector<CMatch> rows = dialog.GetItems();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].GetStdyAt(0), "P1");
    }
}

TEST_F(StudyTransferTest, AStopLeftFromAnEarlierTransferDoesNotStopTheNext)
{
    m_script->fetched = {{"/tmp/a.sav"}};
    m_script->rowDelayMs = 5;  // the row loop looks at the stop
    std::shared_ptr<CSelector> selector = Selector();
    selector->m_TransferStatus.RequestStop();  // as a cancelled transfer leaves it
    CStudyTransferDlg dialog(m_owner, selector, {RemoteRow("P1")}, "/tmp/d", true, nullptr);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    const std::vector<CMatch> rows = dialog.GetItems();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].GetStdyAt(0), "/tmp/a.sav");
}

TEST_F(StudyTransferTest, HungWorkerAsksRetryThenIgnoreAndIsLeftOwningItsSelector)
{
    m_script->fetched = {{"/tmp/a.sav"}};
    m_script->waitForRelease = true;
    m_script->ignoreStop = true;
    m_answers = {IDRETRY, IDIGNORE};
    WhileModal([](QWidget *modal) {
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
        return true;
    });
    {
        CStudyTransferDlg dialog(m_owner, Selector(), {RemoteRow("P1")}, "/tmp/d", true, nullptr);
        dialog.m_nPollMs = 2;
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_TRUE(dialog.WorkerLeftRunning());
        EXPECT_TRUE(dialog.GetItems().empty());
    }
    ASSERT_EQ(m_questions.size(), 2u);
    EXPECT_EQ(m_questions[0].caption, "Test Hung");
    EXPECT_EQ(m_questions[0].type, MB_ABORTRETRYIGNORE | MB_ICONERROR);
    EXPECT_EQ(m_questions[0].text.rfind("The transfer from the location 'Cardiac Store' appears to have hung.\r\n", 0),
              0u);
    // The dialog and every reference of the test are gone; the worker still
    // finishes on its own selector and rows.
    m_script->release = true;
    for (int i = 0; i < 4000 && m_script.use_count() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(m_script.use_count(), 1);
    EXPECT_TRUE(m_errors.empty());
}

std::atomic<int> g_hostCloses{0};

intptr_t HostProc(win::HWND, uint32_t msg, uintptr_t, intptr_t)
{
    if (msg == 0x0010)  // the window message that asks a window to close
        ++g_hostCloses;
    return 0;
}

TEST_F(StudyTransferTest, AbortAsksTheHostToCloseAndLeavesTheDialogUntilTheWorkerEnds)
{
    CWnd host;
    host.m_hWnd = win::CreateWindow("QTXTransferHost", "host", 0, HostProc);
    ASSERT_NE(host.m_hWnd, 0u) << "needs a display";
    m_owner.SetMainWnd(&host);
    g_hostCloses = 0;
    m_script->fetched = {{"/tmp/a.sav"}};
    m_script->waitForRelease = true;
    m_script->ignoreStop = true;
    m_answers = {IDABORT};
    bool cancelled = false, stayed = false;
    WhileModal([&](QWidget *modal) {
        if (!cancelled) {
            cancelled = true;
            QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
            return false;
        }
        if (m_questions.empty())
            return false;
        // After Abort the dialog is still up and the worker still runs.
        stayed = modal->isVisible();
        m_script->release = true;
        return true;
    });
    CStudyTransferDlg dialog(m_owner, Selector(), {RemoteRow("P1")}, "/tmp/d", true, nullptr);
    dialog.m_nPollMs = 2;
    EXPECT_EQ(dialog.DoModal(), IDOK);  // closed by the worker's end
    EXPECT_TRUE(stayed);
    ASSERT_EQ(m_questions.size(), 1u);
    EXPECT_EQ(m_questions[0].caption, "Test Hung");
    ASSERT_EQ(dialog.GetItems().size(), 1u);
    EXPECT_EQ(dialog.GetItems()[0].GetStdyAt(0), "/tmp/a.sav");
    for (int i = 0; i < 2000 && g_hostCloses == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_hostCloses, 1);
    m_owner.SetMainWnd(nullptr);
    win::DestroyWindow(host.m_hWnd);
    EXPECT_TRUE(m_errors.empty());
}
}  // namespace
