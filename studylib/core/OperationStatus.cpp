/*
 * Keeps a running test's counts, step text and report under one lock, so that one thread can write
 * them while another polls. Each public method holds the lock for its whole body, and helpers
 * named Locked rely on their caller holding it. Changing a text also moves the last-update time;
 * setting a count does not. GetSnapshot reads everything under a single lock, so its fields belong
 * to the same moment, which separate getter calls cannot promise.
 */
#include "OperationStatus.h"

COperationStatus::COperationStatus(ProgressClock clock) : CProgressRecord(clock) { Reset(); }

void COperationStatus::Reset(bool keepStop)
{
    std::lock_guard<std::mutex> guard(m_lock);
    RestartLocked(keepStop);
    m_nTotal = m_nDone = 0;
    m_strReport.clear();
}

void COperationStatus::SetStatusText(const char *text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_strStep = text ? text : "";
    TouchLocked();
}

void COperationStatus::AddStatusText(const char *text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (text)
        m_strReport += text;
    TouchLocked();
}

void COperationStatus::SetTotalCount(std::int32_t total)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_nTotal = total;
}

void COperationStatus::SetDoneCount(std::int32_t done)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_nDone = done;
}

CString COperationStatus::GetStatusText() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return CString(m_strStep);
}

CString COperationStatus::GetReportText() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return CString(m_strReport);
}

std::int32_t COperationStatus::GetElapsedSeconds() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<std::int32_t>(Now() - m_tStart);
}

std::int32_t COperationStatus::GetPercentDone() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return PercentDoneLocked();
}

std::int32_t COperationStatus::PercentDoneLocked() const
{
    // The two counts are set by separate calls, so a poll may see a done count beyond a newly
    // lowered total; that reads as 0.
    if (m_nTotal <= 0 || m_nDone < 0 || m_nDone > m_nTotal)
        return 0;
    // 100.0 makes this floating point, so large counts do not overflow. 1 of 3 gives 33; 199 of
    // 200 gives 99.5 and already shows 100.
    return RoundPercent(m_nDone * 100.0 / m_nTotal);
}

COperationStatus::Snapshot COperationStatus::GetSnapshot() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    Snapshot s;
    FillSnapshotLocked(s);
    s.stepText = m_strStep;
    s.reportText = m_strReport;
    s.totalCount = m_nTotal;
    s.doneCount = m_nDone;
    s.elapsedSeconds = static_cast<std::int32_t>(Now() - m_tStart);
    // GetPercentDone would lock m_lock again, which std::mutex does not allow.
    s.percentDone = PercentDoneLocked();
    return s;
}
