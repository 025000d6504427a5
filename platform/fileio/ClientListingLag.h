// How late a share's client may list another computer's changes: kio-fuse
// (KDE's share mount) shows a folder as the server had it up to 30 s ago,
// plus the names this computer looked up or made there since.  Whatever
// judges another computer's work from what such a listing shows (a
// writer's lease marks, a study's files) allows for it.
#pragma once

#include <string>

namespace fileio {

// How late the client of the disk holding folder may list another
// computer's changes, in nanoseconds: 35 s through kio-fuse (its 30 s and a
// little for the listing itself), 0 elsewhere (smbnetfs, gvfs and the
// kernel's clients list a folder as the server has it); on any network or
// FUSE disk the seconds QTX_LISTING_LAG_SECONDS gives (a test's).
long long ClientListingLagNanoseconds(const std::string &folder);

}  // namespace fileio
