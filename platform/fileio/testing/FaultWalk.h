// Walks an operation through every step at which a full disk, a failing
// disk or a killed process can stop it (FileSteps' fault seam).
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "FileSteps.h"

namespace fileio::testing {

// Both ways a folder may name a file without replacing one: the file
// system's own rename, and (true) the link-and-unlink fallback of a file
// system without it.  A walk runs once each way.
inline constexpr bool kRenameFallbacks[] = {false, true};

inline const char *RenameKind(bool fallback) { return fallback ? "link and unlink" : "no-replace rename"; }

// For one scope, RenameNoReplace takes the fallback (or not); the way before
// comes back at the end.
class RenameFallbackScope {
public:
    explicit RenameFallbackScope(bool fallback) : m_before(NoReplaceRenameMissing())
    {
        SetNoReplaceRenameMissing(fallback);
    }
    ~RenameFallbackScope() { SetNoReplaceRenameMissing(m_before); }
    RenameFallbackScope(const RenameFallbackScope &) = delete;
    RenameFallbackScope &operator=(const RenameFallbackScope &) = delete;

private:
    bool m_before;
};

// Runs op with its Nth file step failing with error, for N = 1, 2, ...,
// calling after(n, fired) after each run (fired: the fault was hit, so op
// met a failure), until a run completes without reaching the fault.
// Returns the number of steps the whole operation takes.  prepare runs
// before each attempt (a fresh fixture).
inline long WalkFailures(int error, const std::function<void()> &prepare, const std::function<void()> &op,
                         const std::function<void(long n, bool fired)> &after, long limit = 100000)
{
    for (long n = 1; n <= limit; ++n) {
        if (prepare)
            prepare();
        ArmFailure(n, error);
        op();
        const bool fired = Fired();
        Disarm();
        after(n, fired);
        if (!fired)
            return n - 1;
    }
    return -1;
}

// As WalkFailures, but op runs in a child process that ends itself (_exit)
// just before its Nth file step, as a killed writer would; after(n, killed)
// then looks at what the child left.  A child that completes exits 0.
inline long WalkKills(const std::function<void()> &prepare, const std::function<void()> &op,
                      const std::function<void(long n, bool killed)> &after, long limit = 100000)
{
    constexpr int kKilledStatus = 77;
    for (long n = 1; n <= limit; ++n) {
        if (prepare)
            prepare();
        const pid_t child = ::fork();
        if (child == 0) {
            ArmExit(n, kKilledStatus);
            try {
                op();
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0) {
        }
        const bool killed = WIFEXITED(status) && WEXITSTATUS(status) == kKilledStatus;
        after(n, killed);
        if (!killed)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? n - 1 : -1;
    }
    return -1;
}

}  // namespace fileio::testing
