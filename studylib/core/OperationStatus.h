// Progress of a location test, shared between the worker that runs the test
// and the dialog that shows it.  The two flags each have one writer and are
// atomic; times, counts and texts are only touched under the record's lock,
// so the dialog always reads a consistent state while the worker writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "CString.h"
#include "ProgressClock.h"

class COperationStatus {
public:
    // What the dialog shows, read in one go.
    struct Snapshot {
        bool stopRequested = false;
        bool finished = false;
        std::int64_t startTime = 0;
        std::int64_t lastUpdateTime = 0;
        std::string stepText;
        std::string reportText;
        std::int32_t totalCount = 0;
        std::int32_t doneCount = 0;
    };

    explicit COperationStatus(ProgressClock clock = ProgressClockNow);
    COperationStatus(const COperationStatus &) = delete;
    COperationStatus &operator=(const COperationStatus &) = delete;

    // Clears both flags, restarts the clock, zeroes the counts and empties
    // the report; the step text stays.  Called before the worker starts.
    void Reset();

    void SetStatusText(const char *text);
    void AddStatusText(const char *text);
    void SetTotalCount(std::int32_t total);
    void SetDoneCount(std::int32_t done);

    CString GetStatusText() const;
    CString GetReportText() const;
    std::int32_t GetElapsedSeconds() const;
    std::int32_t GetPercentDone() const;
    Snapshot GetSnapshot() const;

    // The dialog's Cancel.
    void RequestStop() { m_bStopRequested.store(true, std::memory_order_release); }
    bool IsStopRequested() const { return m_bStopRequested.load(std::memory_order_acquire); }
    // The worker's last act, also after a failure.
    void SetFinished() { m_bFinished.store(true, std::memory_order_release); }
    bool IsFinished() const { return m_bFinished.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_bStopRequested{false};
    std::atomic<bool> m_bFinished{false};
    mutable std::mutex m_lock;
    ProgressClock m_clock;
    std::int64_t m_tStart = 0;
    std::int64_t m_tLastUpdate = 0;
    std::string m_strStep;
    std::string m_strReport;
    std::int32_t m_nTotal = 0;
    std::int32_t m_nDone = 0;
};
