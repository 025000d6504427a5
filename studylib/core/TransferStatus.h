// Progress of a study transfer, shared between the transfer worker (through
// the location object that moves the data) and the transfer dialog.  The
// two flags each have one writer and are atomic; times, counts and texts are
// only touched under the record's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "CString.h"
#include "ProgressClock.h"

class CTransferStatus {
public:
    // What the dialog shows, read in one go.
    struct Snapshot {
        bool stopRequested = false;
        bool finished = false;
        std::int64_t startTime = 0;
        std::int64_t lastUpdateTime = 0;
        std::uint32_t totalBytes = 0;
        std::uint32_t doneBytes = 0;
        std::string statusText;      // the bare text
        std::int32_t fileCount = 0;
        std::int32_t currentFile = 0;
        std::int32_t percentDone = 0;
        std::int32_t elapsedSeconds = 0;
        std::int32_t estimatedTotalSeconds = 0;
        CString displayText;         // GetStatusText
    };

    explicit CTransferStatus(ProgressClock clock = ProgressClockNow);
    CTransferStatus(const CTransferStatus &) = delete;
    CTransferStatus &operator=(const CTransferStatus &) = delete;

    // Clears both flags and the counts, sets the total and restarts the
    // clock; the status text stays.  Called before the worker starts.
    void Start(std::uint32_t totalBytes);
    // Done bytes; a total below them is raised so the percentage stays <= 100.
    void SetBytesDone(std::uint32_t bytes);
    void SetTotalBytes(std::uint32_t bytes);
    void SetStatusText(const char *text);
    void SetFileCount(std::int32_t count);
    void SetCurrentFile(std::int32_t current);

    std::uint32_t GetTotalBytes() const;
    std::uint32_t GetBytesDone() const;
    std::int32_t GetFileCount() const;
    std::int32_t GetCurrentFile() const;
    std::int32_t GetElapsedSeconds() const;
    std::int32_t GetPercentDone() const;
    std::int32_t GetEstimatedTotalSeconds() const;
    // The status text, with " On <current> of <count>." while files are counted.
    CString GetStatusText() const;
    Snapshot GetSnapshot() const;

    // The dialog's Cancel; the location code polls it between blocks and files.
    void RequestStop() { m_bStopRequested.store(true, std::memory_order_release); }
    bool IsStopRequested() const { return m_bStopRequested.load(std::memory_order_acquire); }
    // The worker's last act, also after a failure.
    void SetFinished() { m_bFinished.store(true, std::memory_order_release); }
    bool IsFinished() const { return m_bFinished.load(std::memory_order_acquire); }

private:
    // The computations below expect the lock to be held.
    std::int32_t PercentLocked() const;
    std::int32_t ElapsedLocked() const { return static_cast<std::int32_t>(m_tLastUpdate - m_tStart); }
    std::int32_t EstimateLocked() const;
    CString TextLocked() const;

    std::atomic<bool> m_bStopRequested{false};
    std::atomic<bool> m_bFinished{false};
    mutable std::mutex m_lock;
    ProgressClock m_clock;
    std::int64_t m_tStart = 0;
    std::uint32_t m_nTotalBytes = 0;
    std::int64_t m_tLastUpdate = 0;
    std::uint32_t m_nDoneBytes = 0;
    std::string m_strStatus;
    std::int32_t m_nFileCount = 0;
    std::int32_t m_nCurrentFile = 0;
};
