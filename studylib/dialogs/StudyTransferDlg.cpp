/*
 * Runs the selector's Open or Transfer on a worker while the dialog watches it from a timer.
 * Progress comes through the selector's status record, and the outcome comes through the shared
 * CWork under its lock. Timer ticks and Cancel both go through EndIfFinished, which picks up the
 * outcome and closes the dialog once. RunStudyTransferDlg wraps a whole run and hands the rows
 * back unless the worker was left behind.
 */
#include "StudyTransferDlg.h"

#include <chrono>
#include <thread>

#include "BrondiException.h"
#include "DialogTemplates.h"
#include "ErrorTexts.h"
#include "LibraryMessageBox.h"
#include "NumberText.h"
#include "QTXInterface_Private.h"
#include "Selector.h"
#include "StudyFetchSeams.h"
#include "TextUtils.h"
#include "WinDefs.h"

namespace {
constexpr int kProgress = 1211;
constexpr int kSource = 1175, kElapsed = 1212, kEstimated = 1213, kDestination = 1214, kBytes = 1215, kStatus = 104,
              kRate = 1216;
constexpr char kLeadIn[] = "Error transfering studies:";
}  // namespace

CStudyTransferDlg::CStudyTransferDlg(CQTXInterface_Private &owner, std::shared_ptr<CSelector> selector,
                                     const std::vector<CMatch> &items, const std::string &destination, bool openMode,
                                     CWnd *parent)
    : CDialog(164, parent), m_owner(owner), m_work(std::make_shared<CWork>())
{
    RegisterLibraryDialogTemplates();
    // The selector must not be null: its location is read just below and its status record on
    // every refresh.
    m_work->selector = std::move(selector);
    m_work->items = items;
    m_work->destination = destination;
    m_work->openMode = openMode;
    m_strSource = m_work->selector->GetLocation().GetName().c_str();
    m_strDestination = destination.c_str();
}

CStudyTransferDlg::~CStudyTransferDlg()
{
    // A worker still running here was asked to stop; it is not waited for.
    if (m_worker.IsRunning())
        m_worker.Stop(std::chrono::milliseconds(0));
}

CTransferStatus &CStudyTransferDlg::Status() const { return m_work->selector->m_TransferStatus; }

void CStudyTransferDlg::DoDataExchange(CDataExchange *dx)
{
    DDX_Text(dx, kSource, m_strSource);
    DDX_Text(dx, kElapsed, m_strElapsed);
    DDX_Text(dx, kEstimated, m_strEstimated);
    DDX_Text(dx, kDestination, m_strDestination);
    DDX_Text(dx, kBytes, m_strBytes);
    DDX_Text(dx, kStatus, m_strStatus);
    DDX_Text(dx, kRate, m_strRate);
}

INT_PTR CStudyTransferDlg::DoModal() { return CDialog::DoModal(); }

// Hours appear only from 3600 seconds on: 65 gives "01:05" and 3725 gives "1:02:05".
CString CStudyTransferDlg::FormatDuration(int seconds)
{
    CString text, rest;
    if (seconds >= 3600)
        text.Format("%d:", (seconds / 3600) % 24);
    rest.Format("%02d:%02d", (seconds / 60) % 60, seconds % 60);
    return text + rest;
}

CString CStudyTransferDlg::FormatByteText(std::uint32_t doneBytes, std::uint32_t totalBytes)
{
    char done[32], total[32];
    // Dividing before the cast keeps the value in signed range: the largest 32-bit count,
    // 4294967295, becomes 4294967.
    FormatIntThousands(static_cast<std::int32_t>(doneBytes / 1000), done);
    FormatIntThousands(static_cast<std::int32_t>(totalBytes / 1000), total);
    CString text;
    text.Format("%s of %s Kbytes transfered", done, total);
    return text;
}

BOOL CStudyTransferDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (auto *bar = dynamic_cast<CProgressCtrl *>(GetDlgItem(kProgress)))
        bar->SetRange(0, 100);
    // The record starts here, before the worker: a Cancel that comes before
    // the worker first looks at it must stay asked (the kinds only restart
    // it), and a stop left from an earlier transfer of the selector must not.
    Status().Start(0);
    Refresh();
    // The worker captures this shared pointer and not the dialog, because it may still run after
    // the dialog is gone.
    std::shared_ptr<CWork> work = m_work;
    const bool started = m_worker.Start([work](const std::shared_ptr<CStoppableWorker::State> &) {
        CString message, details;
        // Starts as failed and is cleared only after the call returns, so every exception path
        // leaves it set.
        bool failed = true;
        try {
            if (work->openMode)
                work->selector->Open(work->items, work->destination.c_str());
            else
                work->selector->Transfer(work->items, work->destination.c_str());
            failed = false;
        } catch (CBrondiException *e) {
            ErrorTexts(kLeadIn, e, message, details);
            // The exception is thrown by pointer, so the handler has to delete it, and does so
            // only after the texts have been made from it.
            e->Delete();
        } catch (CException *e) {
            ErrorTexts(kLeadIn, e, message, details);
            e->Delete();
        } catch (...) {
            message = CString(kLeadIn) + "\nUnknown Problem";
            details = "No Further Information Available";
        }
        {
            // The outcome is stored before the worker ends, so EndIfFinished, which reads it only
            // once the worker has stopped running, finds it complete.
            std::lock_guard<std::mutex> guard(work->lock);
            work->failed = failed;
            work->errorMessage = message;
            work->errorDetails = details;
        }
        work->selector->m_TransferStatus.SetFinished();
    });
    if (!started) {
        // Nothing ran: the first tick ends the dialog as a failed transfer.
        std::lock_guard<std::mutex> guard(work->lock);
        work->failed = true;
        work->errorMessage = CString(kLeadIn) + "\n" + CStoppableWorker::kNotStartedText + "\n";
        work->errorDetails = "Occurs at:\nCStudyTransferDlg::OnInitDialog";
        Status().SetFinished();
    }
    m_nTimer = SetTimer(0, 500);
    return TRUE;
}

void CStudyTransferDlg::Refresh()
{
    const CTransferStatus::Snapshot s = Status().GetSnapshot();
    m_strElapsed.Empty();
    m_strEstimated.Empty();
    // Below one second there is no rate to compute, and the test also prevents a division by zero.
    // For example, 2500000 bytes in 10 seconds give 250.00 KB/Sec.
    if (s.elapsedSeconds > 0) {
        m_strElapsed = FormatDuration(s.elapsedSeconds);
        m_strEstimated = FormatDuration(s.estimatedTotalSeconds);
        m_strRate = (FormatFixed(static_cast<double>(s.doneBytes) / 1000.0 / s.elapsedSeconds, 2) + " KB/Sec").c_str();
    }
    m_strStatus = s.displayText;
    if (Status().IsStopRequested())
        m_strBytes = "Terminating Transfer...";
    else
        m_strBytes = FormatByteText(s.doneBytes, s.totalBytes);
    if (auto *bar = dynamic_cast<CProgressCtrl *>(GetDlgItem(kProgress)))
        bar->SetPos(s.percentDone);
    // Copies the texts set above into the controls; without it the display would not change.
    UpdateData(FALSE);
}

// Returns true once the dialog has ended, also on a repeated call, and false while the worker
// runs. The argument is the result for a run without error: IDOK from a tick, IDCANCEL from
// Cancel.
bool CStudyTransferDlg::EndIfFinished(int resultWhenFine)
{
    // The worker's own flag: the status record's may be left over from an
    // earlier transfer of the same selector.
    if (m_bEnded || m_worker.IsRunning())
        return m_bEnded;
    m_worker.Stop();
    // The status record belongs to the selector and outlives this dialog, so the stop request must
    // not stay in it for the next transfer.
    Status().ClearStop();
    // Set before the error is shown, so a tick or a Cancel that arrives meanwhile returns at once
    // and does not end the dialog a second time.
    m_bEnded = true;
    KillTimer(m_nTimer);
    bool failed;
    CString message, details;
    {
        // The texts are copied out so that the lock is released before the error dialog opens.
        std::lock_guard<std::mutex> guard(m_work->lock);
        failed = m_work->failed;
        message = m_work->errorMessage;
        details = m_work->errorDetails;
    }
    if (failed)
        m_owner.ShowErrorDlg(message, details);
    // A failure overrides the passed result, so a cancelled transfer that ended in an exception
    // returns kStudyTransferFailed.
    EndDialog(failed ? kStudyTransferFailed : resultWhenFine);
    return true;
}

void CStudyTransferDlg::OnTimer(UINT)
{
    if (m_bEnded)
        return;
    Refresh();
    EndIfFinished(IDOK);
}

// Asks for a stop and then polls in this call, without returning to the message loop between
// polls. With the default settings there are 59 sleeps of 500 ms, about 29.5 seconds, before the
// question appears.
void CStudyTransferDlg::OnCancel()
{
    if (m_bEnded)
        return;
    // Two requests are made: one in the selector's status record, which Refresh also reads for its
    // "Terminating" text, and one to the worker object.
    Status().RequestStop();
    m_worker.RequestStop();
    Refresh();
    for (int polls = 0;;) {
        if (EndIfFinished(IDCANCEL))
            return;
        if (++polls < m_nPollsBeforeQuestion) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_nPollMs));
            continue;
        }
        CString question;
        question.Format("The transfer from the location '%s' appears to have hung.\r\nPress 'Retry' to continue "
                        "waiting for the thread to terminate.\r\nTerminating the process forcibly may leave Brondi "
                        "in an unstable state.  It is therefore recommended that you press 'Abort' which will "
                        "terminate Brondi.  Pressing 'Ignore' will terminate the thread and allow further "
                        "transfers, but may yield undesirable results.",
                        m_strSource.GetString());
        const int answer = LibraryMessageBox(this, question, "Test Hung", MB_ABORTRETRYIGNORE | MB_ICONERROR);
        if (answer == IDRETRY) {
            // Restarts the full count, so the question returns only after another whole round of
            // polls.
            polls = 0;
            continue;
        }
        if (answer == IDIGNORE) {
            // The worker is asked to stop and left to end by itself: it owns
            // the selector and the rows it still uses, and the caller learns
            // from WorkerLeftRunning that it needs a selector of its own.
            m_bDetached = !m_worker.Stop(std::chrono::milliseconds(0));
            m_bEnded = true;
            KillTimer(m_nTimer);
            EndDialog(IDCANCEL);
            return;
        }
        // Abort: the host is asked to close; the dialog stays as it is.
        m_owner.RequestHostClose();
        return;
    }
}

std::vector<CMatch> CStudyTransferDlg::GetItems() const
{
    // A worker left running still writes its rows: nothing of them is known.
    if (m_bDetached || m_worker.IsRunning())
        return {};
    // The lock does not cover the items; reading them is correct only because the worker has ended
    // by now.
    return m_work->items;
}

int RunStudyTransferDlg(CQTXInterface_Private &owner, const std::shared_ptr<CSelector> &selector,
                        std::vector<CMatch> &rows, const std::string &destination, bool openMode, CWnd *parent,
                        const std::function<void(CStudyTransferDlg &)> &prepare)
{
    CStudyTransferDlg dialog(owner, selector, rows, destination, openMode, parent);
    if (prepare)
        prepare(dialog);
    const int result = static_cast<int>(dialog.DoModal());
    // Tested before the rows are assigned, because GetItems returns an empty list here and would
    // wipe the caller's rows.
    if (dialog.WorkerLeftRunning())
        return kStudyTransferLeftRunning;
    rows = dialog.GetItems();
    return result;
}
