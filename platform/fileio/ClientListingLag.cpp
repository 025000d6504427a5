#include "ClientListingLag.h"

#include <cstdlib>

#include "FolderDisk.h"
#include "GivenSpan.h"

namespace fileio {

namespace {

// kio-fuse lists a folder again once its listing is 30 s old; a little
// more covers the listing itself on a loaded share.
constexpr double kKioFuseLagSeconds = 35;

}  // namespace

long long ClientListingLagNanoseconds(const std::string &folder)
{
    const FolderDisk disk = DiskOfFolder(folder);
    if (!MayBeSharedDisk(disk))
        return 0;
    if (const char *given = std::getenv("QTX_LISTING_LAG_SECONDS"); given && *given)
        return GivenNanoseconds("QTX_LISTING_LAG_SECONDS", 0);
    return disk.type == "fuse.kio-fuse" ? static_cast<long long>(kKioFuseLagSeconds * 1e9) : 0;
}

}  // namespace fileio
