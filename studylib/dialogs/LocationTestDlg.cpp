#include "LocationTestDlg.h"

#include <QGuiApplication>
#include <QWidget>

#include "BrondiException.h"
#include "DialogOperations.h"
#include "DialogTemplates.h"
#include "LibraryMessageBox.h"
#include "LocationKinds.h"
#include "QTXInterface_Private.h"
#include "Selector.h"
#include "TextRoutines.h"
#include "UiThread.h"
#include "win_messages.h"

namespace {
constexpr UINT kTimerId = 0;
constexpr char kTitle[] = "Study Test Error";

// Abort: the host window is asked to close through the X11 message layer
// (only windows of an X display have an id there).
void AskHostWindowToClose(CWnd *host)
{
    QWidget *widget = host ? host->GetSafeWidget() : nullptr;
    if (!widget || QGuiApplication::platformName() != "xcb")
        return;
    win::PostMessage(static_cast<win::HWND>(widget->winId()), WM_CLOSE, 0, 0);
}

// What the worker shows when the test fails: a plain box with no owner, so
// that it never reaches the dialog, which may be gone after Ignore.
void ReportWorkerFailure(const std::string &text)
{
    LibraryMessageBox(nullptr, text.c_str(), "", MB_OK | MB_ICONEXCLAMATION);
}
}  // namespace

CString FormatElapsed(int seconds)
{
    CString text;
    if (seconds <= 0)
        return text;
    CString clock;
    clock.Format("%02d:%02d", (seconds / 60) % 60, seconds % 60);
    if (seconds >= 3600)
        text.Format("%d:", (seconds / 3600) % 24);
    text += clock;
    return text;
}

std::string WithoutSecret(std::string text, const std::string &secret)
{
    if (secret.empty())
        return text;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 5))
        text.replace(at, secret.size(), "*****");
    return text;
}

CLocationTestDlg::CLocationTestDlg(CQTXInterface_Private *owner, const CLocation &location, CWnd *parent)
    : CQTXDlg(1544, parent), m_pOwner(owner), m_strPassword(location.m_strPassword)
{
    RegisterLibraryDialogTemplates();
    m_strName = location.m_strName;
    m_TestRoutine = [](CSelector &selector) { selector.TestLocation(); };
    auto showError = [this](const CString &message, const CString &details) {
        if (m_pOwner)
            m_pOwner->ShowErrorDlg(WithoutSecret(message.str(), m_strPassword).c_str(),
                                   WithoutSecret(details.str(), m_strPassword).c_str());
    };
    try {
        auto selector = std::make_shared<CSelector>(location, true);
        // A test selector makes no kind object: a type that has none fails here, as opening it would.
        if (!FindLocationKind(location.m_ConnectionType.m_value))
            ThrowBrondiException("CLocationTestDlg::CLocationTestDlg", __LINE__, "Location specfies unknown server type",
                                 "Sanity check");
        m_pSelector = selector;
    } catch (CBrondiException *e) {
        m_strReport = AddCarriageReturns(
            WithoutSecret("Initial Connection failed\n" + e->GetMessageText().str(), m_strPassword).c_str());
        CString where;
        where.Format("CLocationTestDlg::CLocationTestDlg::%d", __LINE__);
        e->AddContext(where, "Initial Connection failed", "");
        CString message, details;
        ErrorTexts(kTitle, e, message, details);
        e->Delete();
        showError(message, details);
    } catch (CException *e) {
        m_strReport = AddCarriageReturns("Initial Connection failed\nCause unknown.");
        CString message, details;
        ErrorTexts(kTitle, e, message, details);
        e->Delete();
        showError(message, details);
    } catch (...) {
        showError("Study Test Error:\nUnknown Problem", "CLocationTestDlg::CLocationTestDlg\nNo Further Information Available");
    }
}

CLocationTestDlg::~CLocationTestDlg()
{
    // A finished worker is joined here (it may still be leaving its thread);
    // one left after Ignore is already detached and owns the selector until it ends.
    m_worker.Stop(std::chrono::milliseconds(2000));
}

BOOL CLocationTestDlg::OnInitDialog()
{
    CQTXDlg::OnInitDialog();
    if (auto *progress = dynamic_cast<CProgressCtrl *>(GetDlgItem(1211)))
        progress->SetRange(0, 100);
    Refresh();
    CWnd *ok = GetDlgItem(IDOK);
    if (!m_pSelector) {
        ShowTexts();
        if (ok)
            ok->EnableWindow(TRUE);
        return TRUE;
    }
    std::shared_ptr<CSelector> selector = m_pSelector;
    TestRoutine routine = m_TestRoutine;
    std::string password = m_strPassword;
    selector->m_OperationStatus.Reset();
    // The worker holds only what it shares by ownership; it never touches the dialog.
    const bool started = m_worker.Start([selector, routine, password](const std::shared_ptr<CStoppableWorker::State> &) {
        try {
            routine(*selector);
        } catch (CBrondiException *e) {
            std::string text = e->GetContextText().str() + e->GetMessageText().str();
            e->Delete();
            ReportWorkerFailure(WithoutSecret(text, password));
        } catch (CException *e) {
            char buffer[1024] = "";
            e->GetErrorMessage(buffer, sizeof buffer);
            e->Delete();
            ReportWorkerFailure(WithoutSecret(std::string("The test failed: ") + buffer, password));
        } catch (const std::exception &e) {
            ReportWorkerFailure(WithoutSecret(std::string("The test failed: ") + e.what(), password));
        } catch (...) {
            ReportWorkerFailure("The test failed: unknown problem.");
        }
        selector->m_OperationStatus.SetFinished();
    });
    if (!started) {
        // Nothing ran: the test ends here as failed, with nothing to wait for.
        COperationStatus &status = selector->m_OperationStatus;
        status.AddStatusText((std::string(CStoppableWorker::kNotStartedText) + "\n").c_str());
        status.SetStatusText("Test failed.\n");
        status.SetFinished();
        Refresh();
        if (ok)
            ok->EnableWindow(TRUE);
        return TRUE;
    }
    SetTimer(kTimerId, 500);
    m_bTimerRunning = true;
    if (ok)
        ok->EnableWindow(FALSE);
    return TRUE;
}

void CLocationTestDlg::OnTimer(UINT)
{
    // "Finished" from the snapshot shown: asked afresh, a test ending in
    // between would stop the timer on a report without its last lines.
    if (Refresh()) {
        if (CWnd *ok = GetDlgItem(IDOK))
            ok->EnableWindow(TRUE);
        KillTimer(kTimerId);
        m_bTimerRunning = false;
    }
}

bool CLocationTestDlg::Refresh()
{
    if (!m_pSelector)
        return false;
    const COperationStatus::Snapshot s = m_pSelector->m_OperationStatus.GetSnapshot();
    if (!s.finished)
        m_strElapsed = FormatElapsed(s.elapsedSeconds);
    m_strStatus = AddCarriageReturns(WithoutSecret(s.stepText, m_strPassword).c_str());
    if (auto *progress = dynamic_cast<CProgressCtrl *>(GetDlgItem(1211)))
        progress->SetPos(s.percentDone);
    m_strReport = AddCarriageReturns(WithoutSecret(s.reportText, m_strPassword).c_str());
    ShowTexts();
    return s.finished;
}

void CLocationTestDlg::ShowTexts()
{
    SetDlgItemText(1175, m_strName);
    SetDlgItemText(104, m_strStatus);
    SetDlgItemText(1212, m_strElapsed);
    auto *report = dynamic_cast<CEdit *>(GetDlgItem(1221));
    if (!report)
        return;
    // Replaced only when it changed, so that an unchanged report keeps its place.
    if (m_strShownReport.str() != m_strReport.str()) {
        report->SetWindowText(m_strReport);
        m_strShownReport = m_strReport;
    }
    report->LineScroll(report->GetLineCount());
}

void CLocationTestDlg::OnCancel()
{
    if (!m_pSelector) {
        CQTXDlg::OnCancel();
        return;
    }
    if (m_bCancelling)
        return;  // a Cancel that arrives while this one waits
    m_bCancelling = true;
    CWaitCursor wait;
    COperationStatus &status = m_pSelector->m_OperationStatus;
    status.RequestStop();
    Refresh();
    int polls = 0;
    for (;;) {
        if (status.IsFinished()) {
            EndDialog(IDCANCEL);
            break;
        }
        if (++polls < m_nPollLimit) {
            ServeUiRequests(m_nPollMs);  // events flow, so the worker's message box can show
            continue;
        }
        CString text;
        text.Format("The test of the location '%s' appears to have hung.\r\nPress 'Retry' to continue waiting for the "
                    "thread to terminate.\r\nTerminating the process forcibly may leave Brondi in an unstable state.  "
                    "It is therefore recommended that you press 'Abort' which will terminate Brondi.  Pressing "
                    "'Ignore' will terminate the thread and allow further testing, but may yield undesirable results.",
                    m_pSelector->m_Location.m_strName.c_str());
        const int answer = LibraryMessageBox(this, text, "Test Hung", MB_ABORTRETRYIGNORE | MB_ICONERROR);
        if (answer == IDABORT) {
            AskHostWindowToClose(m_pOwner ? m_pOwner->m_pMainWnd : nullptr);
            break;
        }
        if (answer == IDIGNORE) {
            // Never killed: the worker is left to end on its own, owning what it uses.
            m_worker.Stop(std::chrono::milliseconds(0));
            EndDialog(IDCANCEL);
            break;
        }
        polls = 0;  // Retry
    }
    m_bCancelling = false;
}

void CLocationTestDlg::OnDestroy()
{
    if (m_bTimerRunning) {
        KillTimer(kTimerId);
        m_bTimerRunning = false;
    }
    CQTXDlg::OnDestroy();
}
