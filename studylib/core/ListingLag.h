// Some share clients list a folder as it was a while ago: kio-fuse (KDE's
// share mount) lists a folder from the server when it was not listed in
// the last 30 s, and otherwise shows that picture again, plus every name
// this computer looked up or made there since (a stat, an open, a failed
// rename onto it).  Such a listing can hold one image of a study another
// computer has just copied whole, without its saver or the other images.
//
// What decides is the picture, not how long this process has known a file:
// kio-fuse shows a folder's change time as the moment it last listed it
// from the server.  A scan looks at it before it starts and once it has
// listed the folder: moved on by less than the lag (or from a picture older
// than the lag), the client listed the folder for this scan, every name is
// the server's as it is, and nothing is held but a name the client dates
// well after that listing (looked up or made since, while the scan ran).  Otherwise the listing is the
// picture of that moment plus names looked up since, and a study made of
// files without a saver is listed only when each of its files was seen by
// this computer before the picture was taken (SharesSeen.h, kept across
// processes): such a file was in the picture, whole with its set, or its
// writer's saver or journal shows.  The rest is held, with a note, until
// the client lists the folder again.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

class SharesSeen;

// How late the client of the disk holding folder may list another
// computer's changes, in nanoseconds: 35 s through kio-fuse (its 30 s and a
// little for the listing itself), 0 elsewhere (smbnetfs, gvfs and the
// kernel's clients list a folder as the server has it); on any network or
// FUSE disk the seconds QTX_LISTING_LAG_SECONDS gives (a test's).
long long ListingLagNanoseconds(const std::string &folder);

// One scan's listing of a folder on a lagging client.
class LaggingClientListing {
public:
    // Looks at the folder before the scan lists it (nothing on a disk
    // without lag).
    explicit LaggingClientListing(const std::string &folder);
    ~LaggingClientListing();

    // After the folder's listing, names being all it showed standing, read
    // every name it read (some gone when looked at by name).
    void Listed(const std::set<std::string> &names, const std::set<std::string> &read);

    // True when the study of these files (of the folder) is held back this
    // time; remembers them as seen.  Also when a name the listing showed is
    // gone when asked by name: the listing is then an older picture while
    // another computer takes a set away (a move, its journal a name the
    // picture lacks), and these files may be what is left of a study whose
    // saver and other images are gone already.
    bool Holds(const std::vector<std::string> &paths);

    // True when the saver of a study names files at paths that this
    // listing read in the folder but found gone by name: the listing is an
    // older picture while another computer takes the set away, and the
    // study is held back whole (its saver left as it is); counted as held.
    bool HoldsForGone(const std::vector<std::string> &paths);

    // Notes that the file at path, which the listing showed, opened but
    // could not be read (its client showing a file another computer moved
    // away): the listing is then stale, as when a name it read is gone
    // (Holds).  Not once the same file could not be read in an earlier
    // picture of the folder either (this process's look): the server's own
    // file cannot be read, and the client's newer picture is not stale for
    // it (a damaged file would otherwise hold the folder's studies for good).
    void ShownButUnreadable(const std::string &path);

    // Studies held so far, and the seconds after which a new scan lists
    // them.
    int Held() const { return m_held; }
    int SecondsUntilListed() const;

    // Keeps what was seen for later processes (once a scan).
    void Save();

private:
    // True when a name the listing read but found gone, or a saver it
    // showed, is gone by name now (a writer's work file aside: it goes when
    // its write ends); looked at once a scan.
    bool ShowsNamesGone();
    // True when the listing read name but it is gone by name now.
    bool ReadButGone(const std::string &name) const;

    std::string m_folder;
    long long m_lag = 0;
    long long m_started = 0;    // this computer's clock, before the scan
    long long m_before = -1;    // the folder's change time then
    long long m_picture = 0;    // when the client listed the folder last
    bool m_fresh = false;       // listed from the server for this scan
    std::unique_ptr<SharesSeen> m_seen;
    std::set<std::string> m_looked;  // names read but gone when listed, and savers shown
    int m_namesGone = -1;           // ShowsNamesGone's answer, -1 before it is asked
    int m_held = 0;
};

// Notes that this process itself named the file at path whole (a set it
// published): it counts as seen long ago.
void NoteNamedByThisProcess(const std::string &path);
