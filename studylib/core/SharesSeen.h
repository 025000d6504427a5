// What this computer has seen in a folder of a share whose client lists
// other computers' changes late (ListingLag.h): each file, as it was then
// (size and modification time), and when it was first seen.  Kept per user
// on the local disk ($XDG_STATE_HOME, else ~/.local/state, under
// corvane/shares-seen/, one file per share folder, written durably), so
// that a scan by a new process knows what an earlier one saw: a study held
// back once is not held again by a host started anew.  Without either
// folder the sightings last as long as the process.  A folder's file is
// written again after a week unchanged, and the files of folders not
// scanned for half a year go at the next save.
#pragma once

#include <map>
#include <set>
#include <string>

class SharesSeen {
public:
    struct Sighting {
        long long size = 0;
        long long modified = 0;  // nanoseconds
        long long first = 0;     // when first seen, by this computer's clock (ns)
    };

    // The sightings kept for folder (none when there are none, or they
    // cannot be read).
    explicit SharesSeen(const std::string &folder);

    // When the file named name, as it is now, was first seen; seen is
    // taken as that moment when it is new (or another file under that name
    // since).
    long long FirstSeen(const std::string &name, long long size, long long modified, long long seen);

    // Takes the file as seen at first unless seen earlier, for this
    // process alone (a scan's Save keeps it).
    void Remember(const std::string &name, long long size, long long modified, long long first);

    // Forgets the files not among names (gone from the folder).
    void KeepOnly(const std::set<std::string> &names);

    // Writes the sightings back when they changed, merged with those another
    // process wrote meanwhile (the earlier of two sightings of one file
    // stays): 0, or the errno of the failing step.
    int Save();

private:
    std::string m_folder;  // absolute
    std::map<std::string, Sighting> m_seen;
    bool m_changed = false;
};

// The file the sightings of folder are kept in, "" when this user has no
// state folder.
std::string SharesSeenFile(const std::string &folder);

namespace shares_seen_testing {
// Forgets what this process saw (a forked child that plays a new process).
void ForgetThisProcess();
}  // namespace shares_seen_testing
