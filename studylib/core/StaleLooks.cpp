#include "StaleLooks.h"

#include "FolderDisk.h"
#include "GivenSpan.h"
#include "JournalLease.h"

namespace {

// Longer than any cache of those disks shows a folder as it was (a CIFS
// client 1 s by default, Windows 10 s), with room to spare; a test whose
// mounts keep the kernel's second may set it shorter.
constexpr double kStaleLookSeconds = 30;

}  // namespace

bool MayLookStale(const std::string &path)
{
    return fileio::MayBeSharedDisk(fileio::DiskOfFolder(path));
}

bool ChangedWithinStaleLook(const std::string &path)
{
    long long age = 0;
    return MayLookStale(path) && fileio::AgeOnItsDisk(path, &age)
           && age < fileio::GivenNanoseconds("QTX_STALE_LOOK_SECONDS", kStaleLookSeconds);
}
