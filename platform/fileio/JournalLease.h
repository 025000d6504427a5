// A set's journal is its writer's lease on the files it names.  While the
// writer works it touches its journals every few seconds, so that a reader
// on another computer, which cannot see that computer's processes, knows a
// dead writer within minutes: a journal of the leased kind (JournalText.h)
// untouched for the lease time has lost its writer, and any reader settles
// it as the writer's own computer would.  The time is judged by the clock of
// the disk that holds the journal (the modification time it gives a file
// made now), never by this computer's, which may differ from the server's
// by minutes.  Other work files another computer left keep the long rule
// of WriterNames.h.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace fileio {

// How long a journal of another computer may lie untouched before its
// writer counts as gone, in nanoseconds: 120 s, or the seconds (a decimal
// fraction allowed) QTX_JOURNAL_LEASE_SECONDS gives (a test's shorter lease).
long long JournalLeaseNanoseconds();

// Touches the journals it keeps, from a thread of its own, every
// twenty-fourth of the lease, until they are dropped or it ends.
class JournalLease {
public:
    JournalLease() = default;
    ~JournalLease();
    JournalLease(const JournalLease &) = delete;
    JournalLease &operator=(const JournalLease &) = delete;

    // Keeps journal fresh from now on: 0, or EAGAIN when the thread that
    // renews it cannot start (the process at its thread limit), and then
    // the journal is not kept: its set must fail before it names a file.
    int Keep(const std::string &journal);
    // Stops keeping any (their work is done), and ends the thread.
    void DropAll();

private:
    void Renew();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::set<std::string> m_journals;
    std::thread m_thread;
    bool m_stop = false;
};

// The time since the file at path was last changed or named (the later of
// its modification and change times), by the clock of its disk: false when
// it cannot be told (the file gone, its folder not writable).
bool AgeOnItsDisk(const std::string &path, long long *nanoseconds);

// True when the journal at path was left by a writer that is gone: one of
// this computer by the rule of IsAbandonedWorkFile; one of another computer
// once its lease ran out (a journal of the leased kind) or after the long
// rule (one of the previous kind).
bool IsAbandonedJournal(const std::string &path);

// True when the claim journal at path (ClaimedNames.h) was left by a writer
// that is gone: one of this computer by the rule of IsAbandonedWorkFile; one
// of another computer once it lay untouched for the lease time, as a claim
// stands only for the one rename that follows it.
bool IsAbandonedClaimJournal(const std::string &path);

}  // namespace fileio
