// Two stations scanning one shared folder at once each find the same new
// studies without savers; were each to write one, every study would end
// with two.  Before a scan names a new saver on a disk other computers may
// write (a network or FUSE disk), it claims the study: it makes a hidden
// folder in the saver folder named from the study's first file,
// ".<file>~qtx.saver".  Making a folder is exclusive between computers on
// every client (an exclusive create is not, through smbnetfs), so while one
// scan holds the claim the other finds it made and leaves the study out of
// its list this time.  The claim goes once the saver is named; a scan that
// claims the study after that looks at the folder's names again before it
// names its own saver, finds the first's (a saver its listing did not show
// that names the study's first file) and names none.  A claim left by a
// killed scan goes once it is older than a lease (120 s) by the disk's
// clock.  A local folder, written only by this computer, takes no claims.
#pragma once

#include <string>
#include <vector>

enum class SaverClaim {
    Taken,    // this scan may write the saver (claimed now, or no claim needed)
    Another,  // another scan claimed the study lately: no saver, no listing
};

// Claims the study whose first file is named firstFile (a bare name) in
// saverFolder; *made is the claim's path when one was made now or earlier
// by this process, else "".
SaverClaim ClaimNewSaver(const std::string &saverFolder, const std::string &firstFile, std::string *made);

// Gives back a claim this process made (its saver is named, or could not be).
void ReleaseSaverClaim(const std::string &claim);

// True when name (a bare name) is a saver claim's.
bool IsSaverClaimName(const std::string &name);

// Removes the claims among names (bare names in folder) that are older than
// the lease by the disk's clock.
void RemoveOldSaverClaims(const std::string &folder, const std::vector<std::string> &names);
