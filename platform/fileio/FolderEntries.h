// Reading a folder's entries to its end: readdir's end of the folder and its
// failure look alike (a null entry) but for errno, and a listing cut short
// by a failure must never pass for a whole one.
#pragma once

#include <cerrno>
#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

struct stat;

namespace fileio {

// An open folder that is closed however the reading ends: a name that cannot
// be copied for want of memory must not leave the folder open.
struct CloseListing {
    void operator()(DIR *dir) const { ::closedir(dir); }
};
using FolderListing = std::unique_ptr<DIR, CloseListing>;

// The folder opened for reading its entries; null, with errno set, when it
// cannot be.  An I/O error is tried again for a while: a share's client
// under load answers one for moments while other computers change the folder.
FolderListing OpenFolderListing(const char *folder);

namespace testing {
// The next `times` openings by OpenFolderListing fail with error, as a
// share's client does now and then (0 times: none).
void FailFolderOpenings(int error, long times);
// The next `times` readings by ReadFolderNames fail with error once the
// folder is read, as if cut short (0 times: none).
void FailFolderReadings(int error, long times);
}  // namespace testing

// Calls visit(name) for every entry of the open folder ("." and ".." too)
// until it returns false.  0 when the folder was read to its end or visit
// stopped; else the errno that cut the listing short.
template <class Visit>
int ReadFolderEntries(DIR *dir, Visit visit)
{
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry)
            return errno;
        if (!visit(static_cast<const char *>(entry->d_name)))
            return 0;
    }
}

// The names of every entry of folder ("." and ".." too), read whole; 0, or
// the errno of the look or the reading that failed (names then empty).  A
// share's client may answer a look or a reading part way with an I/O error
// for moments: the folder is then looked at and read again from its start,
// for a while.  self, when given, gets the folder's own stat first.
int ReadFolderNames(const std::string &folder, std::vector<std::string> &names, struct stat *self = nullptr);

}  // namespace fileio
