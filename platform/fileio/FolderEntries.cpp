/*
 * Reads a folder's names whole, or gives the errno that stopped it. ReadFolderNames opens through
 * OpenFolderListing, which retries by itself, inside a retry of the whole reading. Both draw on
 * process-wide counters of failures armed by tests.
 */
#include "FolderEntries.h"

#include <sys/stat.h>

#include <atomic>

#include "BusyRetry.h"

namespace fileio {

namespace {

// Failures a test arms: how many are left, and their error.
struct ArmedFailures {
    std::atomic<long> left{0};
    std::atomic<int> error{0};

    // The error the next armed failure has, or 0.
    int Take()
    {
        long now = left.load();
        // A failed exchange reloads now, so racing threads cannot both take the last failure:
        // armed with 2, two calls get the error and a third gets 0.
        while (now > 0)
            if (left.compare_exchange_weak(now, now - 1))
                return error.load();
        return 0;
    }
    void Arm(int err, long times)
    {
        // Stored before left, so a Take that sees the new count finds its error.
        error = err;
        left = times;
    }
};

ArmedFailures g_openings, g_readings;

}  // namespace

FolderListing OpenFolderListing(const char *folder)
{
    DIR *dir = nullptr;
    const int err = RetriedWhileUnreadable([&] {
        if (const int armed = g_openings.Take())
            return armed;
        dir = ::opendir(folder);
        return dir ? 0 : errno;
    });
    // Set last, because callers read errno when the listing is null.
    errno = err;
    return FolderListing(dir);
}

int ReadFolderNames(const std::string &folder, std::vector<std::string> &names, struct stat *self)
{
    const char *opened = folder.empty() ? "." : folder.c_str();
    const int err = RetriedWhileUnreadable([&] {
        // Each try starts empty, or names from a reading cut short would be listed twice.
        names.clear();
        if (self && ::stat(opened, self) != 0)
            return errno;
        const FolderListing dir = OpenFolderListing(opened);
        if (!dir)
            return errno;
        const int cut = ReadFolderEntries(dir.get(), [&](const char *name) {
            names.emplace_back(name);
            return true;
        });
        // (A test's failure cuts a whole reading short.)
        return cut ? cut : g_readings.Take();
    });
    if (err)
        names.clear();
    return err;
}

namespace testing {

void FailFolderOpenings(int error, long times) { g_openings.Arm(error, times); }

void FailFolderReadings(int error, long times) { g_readings.Arm(error, times); }

}  // namespace testing

}  // namespace fileio
