// Progress of a location test: the worker that runs the test writes it, the
// test dialog polls it.  Every member below is guarded by the record's lock.
#pragma once

#include <cstdint>
#include <string>

#include "CString.h"
#include "ProgressRecord.h"

class COperationStatus : public CProgressRecord {
public:
    // What the dialog shows, read in one go.
    struct Snapshot : ProgressSnapshot {
        std::string stepText;
        std::string reportText;
        std::int32_t totalCount = 0;
        std::int32_t doneCount = 0;
        std::int32_t elapsedSeconds = 0;  // GetElapsedSeconds at the snapshot
        std::int32_t percentDone = 0;     // GetPercentDone at the snapshot
    };

    explicit COperationStatus(ProgressClock clock = ProgressClockNow);

    // Clears both flags, restarts the clock, zeroes the counts and empties
    // the report; the step text stays.  Called before the worker starts.
    // keepStop leaves a stop asked for so far in place: the test itself
    // restarts the record, and a Cancel pressed before that must hold.
    void Reset(bool keepStop = false);

    void SetStatusText(const char *text);
    void AddStatusText(const char *text);
    void SetTotalCount(std::int32_t total);
    void SetDoneCount(std::int32_t done);

    CString GetStatusText() const;
    CString GetReportText() const;
    std::int32_t GetElapsedSeconds() const;
    std::int32_t GetPercentDone() const;
    Snapshot GetSnapshot() const;

private:
    std::int32_t PercentDoneLocked() const;
    std::string m_strStep;
    std::string m_strReport;
    std::int32_t m_nTotal = 0;
    std::int32_t m_nDone = 0;
};
