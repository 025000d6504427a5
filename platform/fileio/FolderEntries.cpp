#include "FolderEntries.h"

#include <atomic>

#include "BusyRetry.h"

namespace fileio {

namespace {

std::atomic<long> g_failingOpenings{0};
std::atomic<int> g_openingError{0};

// The error a test has an opening fail with, or 0.
int ArmedOpeningFailure()
{
    long left = g_failingOpenings.load();
    while (left > 0)
        if (g_failingOpenings.compare_exchange_weak(left, left - 1))
            return g_openingError.load();
    return 0;
}

}  // namespace

FolderListing OpenFolderListing(const char *folder)
{
    DIR *dir = nullptr;
    const int err = RetriedWhileUnreadable([&] {
        if (const int armed = ArmedOpeningFailure())
            return armed;
        dir = ::opendir(folder);
        return dir ? 0 : errno;
    });
    errno = err;
    return FolderListing(dir);
}

namespace testing {

void FailFolderOpenings(int error, long times)
{
    g_openingError = error;
    g_failingOpenings = times;
}

}  // namespace testing

}  // namespace fileio
