// What the two progress records share: the stop-request and finished flags,
// each with one writer and atomic, and the lock and clock under which the
// records keep their times, counts and texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "RunningWork.h"

using ProgressClock = std::int64_t (*)();

inline std::int64_t ProgressClockNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Rounds a non-negative percentage the records' way: +0.5, truncated.
inline std::int32_t RoundPercent(double value) { return static_cast<std::int32_t>(value + 0.5); }

// What both records show the dialog in every snapshot.
struct ProgressSnapshot {
    bool stopRequested = false;
    bool finished = false;
    std::int64_t startTime = 0;
    std::int64_t lastUpdateTime = 0;
};

class CProgressRecord {
public:
    CProgressRecord(const CProgressRecord &) = delete;
    CProgressRecord &operator=(const CProgressRecord &) = delete;

    // The dialog's Cancel.
    void RequestStop() { m_bStopRequested.store(true, std::memory_order_release); }
    // Once the worker that was asked to stop has ended, the stop has done
    // its work: the selector's later calls (a search) must not see it.
    void ClearStop() { m_bStopRequested.store(false, std::memory_order_release); }
    // Asked here, or of the record this one follows; and once the process
    // exits, when every running work stops as at the dialog's Cancel.
    bool IsStopRequested() const
    {
        if (m_bStopRequested.load(std::memory_order_acquire) || threads::ProcessExiting())
            return true;
        const CProgressRecord *followed = m_pStopFollowed.load(std::memory_order_acquire);
        return followed && followed->IsStopRequested();
    }
    // While set, a stop asked of other counts as asked of this record too:
    // the location test's Cancel goes to its operation record, while the
    // location kinds it exercises watch their transfer record.  Null ends it.
    void FollowStopOf(const CProgressRecord *other) { m_pStopFollowed.store(other, std::memory_order_release); }
    // The worker's last act, also after a failure.
    void SetFinished() { m_bFinished.store(true, std::memory_order_release); }
    bool IsFinished() const { return m_bFinished.load(std::memory_order_acquire); }

protected:
    explicit CProgressRecord(ProgressClock clock) : m_clock(clock ? clock : ProgressClockNow) {}
    ~CProgressRecord() = default;

    // Before a worker starts: both flags off.  keepStop leaves a stop asked
    // for so far in place (one test-and-clear would lose a stop coming between).
    void ClearFlags(bool keepStop = false)
    {
        if (!keepStop)
            m_bStopRequested.store(false, std::memory_order_release);
        m_bFinished.store(false, std::memory_order_release);
    }
    std::int64_t Now() const { return m_clock(); }

    // The calls below expect the lock to be held.
    // Before a worker starts: both flags off, the clock restarted.
    void RestartLocked(bool keepStop = false)
    {
        ClearFlags(keepStop);
        m_tStart = m_tLastUpdate = Now();
    }
    void TouchLocked() { m_tLastUpdate = Now(); }
    void FillSnapshotLocked(ProgressSnapshot &s) const
    {
        s.stopRequested = IsStopRequested();
        s.finished = IsFinished();
        s.startTime = m_tStart;
        s.lastUpdateTime = m_tLastUpdate;
    }

    mutable std::mutex m_lock;
    std::int64_t m_tStart = 0;
    std::int64_t m_tLastUpdate = 0;

private:
    std::atomic<bool> m_bStopRequested{false};
    std::atomic<const CProgressRecord *> m_pStopFollowed{nullptr};
    std::atomic<bool> m_bFinished{false};
    ProgressClock m_clock;
};
