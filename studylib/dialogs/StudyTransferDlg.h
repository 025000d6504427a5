// "Study Transfer": fetches the chosen rows from an opened location on a
// worker and shows its progress from the selector's transfer status every
// 500 ms; it closes itself when the worker is done.  The worker shares only
// what it owns with the dialog, so a worker left running after Ignore keeps
// the selector and its rows alive by itself; the selector is then its alone
// (no lock guards a location), and the caller opens the location again.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Dialog.h"
#include "Match.h"
#include "StoppableWorker.h"

class CQTXInterface_Private;
class CSelector;
class CTransferStatus;

class CStudyTransferDlg : public CDialog {
public:
    CStudyTransferDlg(CQTXInterface_Private &owner, std::shared_ptr<CSelector> selector, const std::vector<CMatch> &items,
                      const std::string &destination, bool openMode, CWnd *parent);
    ~CStudyTransferDlg() override;

    // IDOK when the worker finished well, kStudyTransferFailed when it failed
    // (its error was shown), IDCANCEL when the user stopped it.
    INT_PTR DoModal() override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnTimer(UINT id) override;
    void DoDataExchange(CDataExchange *dx) override;

    // The rows as the worker left them; none when it was left running.
    std::vector<CMatch> GetItems() const;
    // Ignore ended the dialog with the worker still running: the worker owns
    // the selector until it ends, and nothing else may use it.
    bool WorkerLeftRunning() const { return m_bDetached; }

    // The texts of the display.
    static CString FormatDuration(int seconds);
    static CString FormatByteText(std::uint32_t doneBytes, std::uint32_t totalBytes);

    // How long Cancel sleeps between polls, and how many polls before the
    // "Test Hung" question.
    int m_nPollMs = 500;
    int m_nPollsBeforeQuestion = 60;

    CString m_strSource, m_strElapsed, m_strEstimated, m_strDestination, m_strBytes, m_strStatus, m_strRate;

private:
    // What the worker owns with the dialog.
    struct CWork {
        std::shared_ptr<CSelector> selector;
        std::vector<CMatch> items;
        std::string destination;
        bool openMode = true;
        std::mutex lock;
        bool failed = false;
        CString errorMessage, errorDetails;
    };
    void Refresh();
    // Ends the dialog once the worker is done: its error shown first.
    bool EndIfFinished(int resultWhenFine);
    CTransferStatus &Status() const;

    CQTXInterface_Private &m_owner;
    std::shared_ptr<CWork> m_work;
    CStoppableWorker m_worker;
    UINT m_nTimer = 0;
    bool m_bEnded = false;
    bool m_bDetached = false;
};

// The dialog as the open road runs it (the Study Transfer seam): the result
// of the run, kStudyTransferLeftRunning after Ignore left the worker running
// (rows untouched then), else rows := what the worker left.  prepare, when
// given, sees the dialog before it runs.
int RunStudyTransferDlg(CQTXInterface_Private &owner, const std::shared_ptr<CSelector> &selector,
                        std::vector<CMatch> &rows, const std::string &destination, bool openMode, CWnd *parent,
                        const std::function<void(CStudyTransferDlg &)> &prepare = {});
