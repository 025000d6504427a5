// "Testing Location": runs the location test on a worker thread and shows
// its elapsed time, progress, current step and growing report.  The worker
// and the dialog share only the selector (with its progress record), which
// they own together: a worker left running after Ignore keeps it alive.
#pragma once

#include <functional>
#include <memory>

#include "Location.h"
#include "QTXDlg.h"
#include "StoppableWorker.h"

class CQTXInterface_Private;
class CSelector;

class CLocationTestDlg : public CQTXDlg {
public:
    using TestRoutine = std::function<void(CSelector &selector)>;

    // Makes the selector in test mode; when that fails the report says why
    // and the Error dialog has shown the failure.
    CLocationTestDlg(CQTXInterface_Private *owner, const CLocation &location, CWnd *parent);
    ~CLocationTestDlg() override;

    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnTimer(UINT id) override;
    void OnDestroy() override;
    // Shows the record as one snapshot; true when that snapshot has the
    // test finished, so its report and verdict are the ones on screen.
    bool Refresh();

    // What the worker runs (the selector's own test unless a caller sets another).
    TestRoutine m_TestRoutine;
    // Cancel's wait: a poll every m_nPollMs, the question at the m_nPollLimit-th.
    int m_nPollMs = 500;
    int m_nPollLimit = 60;
    bool m_bTimerRunning = false;

    CString m_strName, m_strStatus, m_strReport, m_strElapsed;
    CQTXInterface_Private *m_pOwner;
    std::shared_ptr<CSelector> m_pSelector;  // null when it could not be made

private:
    void ShowTexts();
    CStoppableWorker m_worker;
    CString m_strShownReport;
    std::string m_strPassword;  // kept out of every text the dialog shows
    bool m_bCancelling = false;
};

// The elapsed time as the dialog shows it: empty at 0, "mm:ss", and
// "h:mm:ss" (hours modulo 24) from one hour on.
CString FormatElapsed(int seconds);
// text with every occurrence of secret replaced (nothing when secret is empty).
std::string WithoutSecret(std::string text, const std::string &secret);
