// Progress of a study transfer: the location object that moves the data
// writes it on the transfer worker, the transfer dialog polls it and asks it
// to stop.  Every member below is guarded by the record's lock.
#pragma once

#include <cstdint>
#include <string>

#include "CString.h"
#include "ProgressRecord.h"

class CTransferStatus : public CProgressRecord {
public:
    // What the dialog shows, read in one go.
    struct Snapshot : ProgressSnapshot {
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

    // Clears both flags and the counts, sets the total and restarts the
    // clock; the status text stays.  Called before the worker starts.
    void Start(std::uint32_t totalBytes);
    // As Start, but a stop asked for so far stays asked: for a worker that
    // starts a new count part-way through its work.
    void Restart(std::uint32_t totalBytes);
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

private:
    // The calls below expect the lock to be held.
    void StartLocked(std::uint32_t totalBytes, bool keepStop);
    std::int32_t PercentLocked() const;
    std::int32_t ElapsedLocked() const { return static_cast<std::int32_t>(m_tLastUpdate - m_tStart); }
    std::int32_t EstimateLocked() const;
    CString TextLocked() const;

    std::uint32_t m_nTotalBytes = 0;
    std::uint32_t m_nDoneBytes = 0;
    std::string m_strStatus;
    std::int32_t m_nFileCount = 0;
    std::int32_t m_nCurrentFile = 0;
};
