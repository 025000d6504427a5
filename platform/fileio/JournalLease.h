// A set's journal is its writer's lease on the files it names.  While the
// writer works it renews its journals every few seconds, so that a reader
// on another computer, which cannot see that computer's processes, knows a
// dead writer within minutes: a journal of the leased kind (JournalText.h)
// untouched for the lease time has lost its writer, and any reader settles
// it as the writer's own computer would.  The time is judged by the clock of
// the disk that holds the journal (the modification time it gives a file
// made now), never by this computer's, which may differ from the server's
// by minutes.  Other work files another computer left keep the long rule
// of WriterNames.h.
//
// A renewal must be dated by the disk's clock, as readers judge it.  Where
// the disk dates a time set to now by its own clock (the disk probe, asked
// once per disk), the writer sets the journal's time, as writers always
// have; readers of every version judge that.  Where it does not (KDE's
// kio-fuse answers ENOTTY to every time set, gvfs answers 0 and stores
// 1970), the writer makes a new mark beside the journal every renewal: a
// small file named from the journal's name (its ".tmp" work names), which
// the disk dates as any file made now, and removes the older ones once the
// new one stands.  The journal itself is never replaced: renamed over
// while another computer read it, on a Samba share through smbnetfs, its
// writer lost the lease, and a reader must never find it missing.  A reader
// takes the youngest of a journal and its marks by their modification times
// alone, which the disk dates: never by a change time, which a share's
// client may make up (kio-fuse gives every file the moment of the look).  After each renewal the
// writer reads that age back by the disk's clock.  A journal not seen young for half the lease
// (its renewals failing or not taking), or gone, loses the lease: the set
// fails (Holds) before any reader could take its writer for dead.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fileio {

// How long a journal of another computer may lie untouched before its
// writer counts as gone, in nanoseconds: 120 s, or the seconds (a decimal
// fraction allowed) QTX_JOURNAL_LEASE_SECONDS gives (a test's shorter lease).
long long JournalLeaseNanoseconds();

// Renews the journals it keeps, from a thread of its own, every
// twenty-fourth of the lease, until they are dropped or it ends.  A renewal
// does nothing but renew and read the lease's age back: never the disk
// probe (run apart, its answer taken once known) nor other disk work.
class JournalLease {
public:
    JournalLease() = default;
    ~JournalLease();
    JournalLease(const JournalLease &) = delete;
    JournalLease &operator=(const JournalLease &) = delete;

    // Keeps journal (just written, holding text) fresh from now on: 0, or
    // EAGAIN when the thread that renews it cannot start (the process at its
    // thread limit), and then the journal is not kept: its set must fail
    // before it names a file.
    int Keep(const std::string &journal, const std::string &text);
    // 0 while every journal kept was seen young by its disk's clock within
    // half the lease; else ENOLCK ("No locks available"): the lease cannot
    // be kept there (a renewal failing or not taking, the journal gone), and
    // the set must fail and take its work back while no reader elsewhere
    // could yet take it for dead.
    int Holds();
    // Stops keeping any (their work is done), and ends the thread: no
    // renewal runs once it returns, so a journal removed after it stays gone.
    void DropAll();

private:
    struct Kept {
        std::string text;
        // When the journal was last seen made, by this computer's steady
        // clock (its age on its disk read back, taken from the time then).
        std::chrono::steady_clock::time_point young;
        bool gone = false;
    };
    // How one journal is renewed; the renewing thread's alone (DropAll's
    // once it has ended).
    struct Renewal {
        bool decided = false;  // the disk probe's answer taken
        bool byMarks = false;
        int next = 0;
        std::vector<std::string> marks;  // oldest first
    };
    void Renew();
    void RenewOnce(const std::string &journal, const std::string &text);

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::map<std::string, Kept> m_journals;
    std::map<std::string, Renewal> m_renewals;
    std::thread m_thread;
    // The disk probe of the first journal's disk, where it was not known
    // yet: apart from the renewals, which must never wait for it.
    std::thread m_prober;
    bool m_stop = false;
};

// The time since the file at path was last written, by its modification
// time against the clock of its disk (the time it gives a folder made now),
// as a lease's age is judged: false when it cannot be told (the file gone,
// its folder not writable).  Every age that decides what a reader removes
// or waits for is told by it (a saver's claim, a saver named lately), never
// by a change time, which a share's client may make up (kio-fuse gives the
// moment of the look, so that nothing would ever age).  A file renamed or
// linked into place keeps its old modification time: what may be one is
// judged otherwise (a set's files by their journal, a saver by looking up
// the files it names).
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

// True when the work at path is a lease's own, cut short by its writer's
// end: a journal's mark (a temporary named from its journal's name), a
// look at the disk's clock (a "clock" scratch folder, made by a writer
// reading its journal's age back as by any reader judging a lease) or the
// disk probe's scratch folder (DiskAbilities.h, run beside the renewals).  One of
// this computer by the rule of IsAbandonedWorkFile; one of another computer
// once it lay untouched for the lease time (a live writer makes a new mark
// every renewal and removes the older ones), not after the long rule of
// other work files.
bool IsAbandonedLeaseWork(const std::string &path);

namespace testing {
// While set, every renewal of this process is skipped (as on a disk where
// none takes): its sets' leases run out.
void SetRenewalsRefused(bool refused);
// While set, a time set by a renewal counts as refused (as through
// kio-fuse): renewals make marks beside their journals.
void SetTimeSetsRefused(bool refused);
}  // namespace testing

}  // namespace fileio
