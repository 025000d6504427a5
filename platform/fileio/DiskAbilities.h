// What a folder's disk does with the calls a writer relies on, learnt by
// trying them once per disk and process rather than read from the error
// numbers one client gives: each desktop's share client refuses other calls
// in its own words (gvfs ENOTSUP, smbnetfs EBUSY and EIO, kio-fuse ENOTTY to
// every mode and time set, with statvfs all zeros), and some answer 0 to a
// call that changed nothing (gvfs keeps 1970 for a time set to now).  As Git
// sets a mode and looks whether it stuck, the probe sets modes and times and
// reads them back, makes a hard and a symbolic link, creates exclusively over
// an existing name, renames without replacing, removes a file it holds open,
// looks a name up in other letters and asks statvfs.
//
// The probe writes only where a writer is about to write (it is asked
// lazily, by writers): a scratch folder of this process in the folder
// (ScratchFolders.h) with a few files in it, all removed again; a killed
// probe's scratch is cleared by the next reader as a lease's passing work
// (JournalLease.h: another computer's once untouched for the lease, which
// each of the probe's steps touches).  No file of
// it may look like a long-dead writer's to another computer (whose scan
// would remove it under the probe): its files lie in that folder only,
// which they keep recent, and a time it sets lies hours back, not decades.
// A probe whose file or folder changed or went under it (another
// computer's doing) keeps none of its answers and is made again.  Its own calls are plain
// system calls, outside the file steps and their faults.  Answers are kept
// per disk (its device number and mount point) for the life of the process;
// a probe that cannot run (the folder cannot be written) is not kept, and
// its caller keeps to what it did without one.
#pragma once

#include <functional>
#include <string>

namespace fileio {

// The stem of the probe's scratch folders' names.
inline constexpr char kDiskProbeStem[] = "DiskProbe";

struct DiskAbilities {
    // False: the probe could not run; every other field is then unknown
    // (left at its default) and callers keep to their ways without it.
    bool probed = false;
    // A mode set answers 0 and reads back (two modes in turn).
    bool keepsModes = true;
    // A time set to a given past moment answers 0 and reads back.
    bool setsTimes = true;
    // A time set to now (utimensat with no times) answers 0 and reads back
    // near the time the disk gives a file made now (its own clock).
    bool setsTimeToNow = true;
    bool hardLinks = true;
    bool symbolicLinks = true;
    // An exclusive create (O_EXCL) of an existing name answers EEXIST.
    bool exclusiveCreate = true;
    // renameat2 RENAME_NOREPLACE renames to a new name and answers EEXIST
    // for a taken one (leaving it).
    bool noReplaceRename = true;
    // A file held open can be removed (a Windows server answers EBUSY).
    bool removesOpenFiles = true;
    // A name looked up in other letters finds the same file.
    bool foldsCase = false;
    // statvfs reports the disk's size (blocks > 0); where it does not, its
    // free space tells nothing.
    bool reportsSpace = true;
    // The errno of the failing call, per ability that is missing, for
    // messages and tests (0 where the call answered 0 but did not hold).
    int modeError = 0, timeError = 0, hardLinkError = 0, symbolicLinkError = 0;
};

// What the disk of folder (an existing folder a writer is about to write
// in) does: probed there the first time this process asks about that disk,
// then kept.  Thread-safe; callers asking at once wait for one probe.
DiskAbilities AbilitiesOfDisk(const std::string &folder);

// The abilities of path's disk where this process has probed it already;
// probed false otherwise.  Never writes, and never waits for a probe under
// way (a lease's renewal asks it).
DiskAbilities KnownAbilitiesOfDisk(const std::string &path);

// The folder a path names, for AbilitiesOfDisk: the path itself when it is
// a folder, else the folder part of it.
std::string FolderForAbilities(const std::string &path);

// For a writer whose call failed with err (not EEXIST or ENOENT, which
// keep their meaning) on the file at path: true when the disk, asked, has
// no hard links (or no rename that refuses to replace), so that the writer
// takes its way for such disks whatever errno the disk chose.
bool FailedForWantOfHardLinks(const std::string &path, int err);
bool FailedForWantOfNoReplaceRename(const std::string &path, int err);

namespace testing {
// How many probes this process has made (each writes in a folder).
long DiskProbesMade();
// Forgets every answer kept, so that the next question probes again.
void ForgetDiskAbilities();
// Runs midway through every probe of this process (its modes and times
// tried, its other calls not yet) with the path of the probe's file, as
// another computer's work would come between; empty stops it.
void SetProbeMidway(std::function<void(const std::string &file)> midway);
}  // namespace testing

}  // namespace fileio
