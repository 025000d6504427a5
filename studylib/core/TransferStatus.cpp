/*
 * Keeps the byte count, file count and text of a transfer and derives percentage, estimate and
 * display text from them on request. Public methods take m_lock and then work on the fields or
 * through the Locked helpers, which must not call back into the public ones: std::mutex is not
 * recursive. A transfer begins with Start or Restart, the setters then feed it, and GetSnapshot
 * reads everything under one lock.
 */
#include "TransferStatus.h"

#include <algorithm>

CTransferStatus::CTransferStatus(ProgressClock clock) : CProgressRecord(clock) { Start(0); }

void CTransferStatus::Start(std::uint32_t totalBytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    StartLocked(totalBytes, false);
}

void CTransferStatus::Restart(std::uint32_t totalBytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    StartLocked(totalBytes, true);
}

void CTransferStatus::StartLocked(std::uint32_t totalBytes, bool keepStop)
{
    // The base record and the counts are reset under the same lock, so a reader never sees the new
    // total beside old counts.
    RestartLocked(keepStop);
    m_nTotalBytes = totalBytes;
    m_nDoneBytes = 0;
    m_nFileCount = m_nCurrentFile = 0;
}

void CTransferStatus::SetBytesDone(std::uint32_t bytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_nDoneBytes = bytes;
    if (bytes > m_nTotalBytes)
        m_nTotalBytes = bytes;
    // The other setters make no such call. Elapsed time is m_tLastUpdate minus m_tStart, so it
    // does not advance by being read.
    TouchLocked();
}

void CTransferStatus::SetTotalBytes(std::uint32_t bytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The total may be set below the done bytes here; PercentLocked then counts the byte share as
    // 0.
    m_nTotalBytes = bytes;
}

void CTransferStatus::SetStatusText(const char *text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_strStatus = text ? text : "";
}

void CTransferStatus::SetFileCount(std::int32_t count)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_nFileCount = count;
}

void CTransferStatus::SetCurrentFile(std::int32_t current)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_nCurrentFile = current;
}

std::uint32_t CTransferStatus::GetTotalBytes() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nTotalBytes;
}

std::uint32_t CTransferStatus::GetBytesDone() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nDoneBytes;
}

std::int32_t CTransferStatus::GetFileCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nFileCount;
}

std::int32_t CTransferStatus::GetCurrentFile() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nCurrentFile;
}

std::int32_t CTransferStatus::GetElapsedSeconds() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return ElapsedLocked();
}

std::int32_t CTransferStatus::GetPercentDone() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return PercentLocked();
}

std::int32_t CTransferStatus::GetEstimatedTotalSeconds() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return EstimateLocked();
}

CString CTransferStatus::GetStatusText() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return TextLocked();
}

CTransferStatus::Snapshot CTransferStatus::GetSnapshot() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    Snapshot s;
    FillSnapshotLocked(s);
    s.totalBytes = m_nTotalBytes;
    s.doneBytes = m_nDoneBytes;
    s.statusText = m_strStatus;
    s.fileCount = m_nFileCount;
    s.currentFile = m_nCurrentFile;
    // The Locked helpers are used because the public getters would lock m_lock a second time.
    s.percentDone = PercentLocked();
    s.elapsedSeconds = ElapsedLocked();
    s.estimatedTotalSeconds = EstimateLocked();
    s.displayText = TextLocked();
    return s;
}

std::int32_t CTransferStatus::PercentLocked() const
{
    std::int32_t bytes = 0;
    // The factor 100.0 moves the product to double, where it cannot overflow 32 bits.
    if (m_nTotalBytes != 0 && m_nDoneBytes <= m_nTotalBytes)
        bytes = RoundPercent(m_nDoneBytes * 100.0 / m_nTotalBytes);
    // With a file count the percentage stays within the current file's share:
    // at least its lower bound, at most its upper bound.
    std::int32_t lower = 0;
    const std::int32_t n = m_nFileCount, k = m_nCurrentFile;
    if (n >= 1 && k <= n) {
        std::int32_t upper = static_cast<std::int32_t>(k * 100.0 / n + 0.5);
        lower = static_cast<std::int32_t>((k - 1) * 100.0 / n + 0.5);
        // For file 2 of 4 the share runs from 25 to 50: a byte percentage of 90 becomes 50, one of
        // 10 becomes 25. With a byte percentage of 0 the upper bound itself is taken. The test
        // upper > 0 keeps the byte percentage when the current file is 0.
        if (upper > 0 && (bytes == 0 || upper < bytes))
            bytes = upper;
    }
    return std::max(bytes, lower);
}

std::int32_t CTransferStatus::EstimateLocked() const
{
    std::int32_t percent = PercentLocked();
    if (percent <= 0)
        return 0;
    // Scales the elapsed time to the whole: 30 seconds at 25 percent give 120. This is the total,
    // not the time left, and 0 stands for no estimate yet.
    return static_cast<std::int32_t>(ElapsedLocked() * 100.0 / percent + 0.5);
}

CString CTransferStatus::TextLocked() const
{
    CString text(m_strStatus);
    // A current file beyond the count leaves the text bare, matching the range test in
    // PercentLocked.
    if (m_nFileCount > 0 && m_nFileCount >= m_nCurrentFile)
        text.AppendFormat(" On %d of %d.", m_nCurrentFile, m_nFileCount);
    return text;
}
