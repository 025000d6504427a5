// Walks an operation through every step at which a full disk, a failing
// disk or a killed process can stop it (FileSteps' fault seam).
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "FileSteps.h"
#include "WalkSample.h"

namespace fileio::testing {

// The three ways a folder may name a file without replacing one: the file
// system's own rename; the link-and-unlink fallback of a file system
// without it (NFS, SMB); and the claim-and-rename of one with neither such a
// rename nor hard links (exFAT through FUSE: the rename answers EINVAL, the
// link EPERM).  A walk runs once each way.
enum class RenameWay { NoReplaceRename, LinkAndUnlink, ClaimAndRename };
inline constexpr RenameWay kRenameWays[] = {RenameWay::NoReplaceRename, RenameWay::LinkAndUnlink,
                                            RenameWay::ClaimAndRename};

inline const char *RenameKind(RenameWay way)
{
    switch (way) {
    case RenameWay::NoReplaceRename: return "no-replace rename";
    case RenameWay::LinkAndUnlink: return "link and unlink";
    case RenameWay::ClaimAndRename: return "claim and rename";
    }
    return "";
}

// For one scope, RenameNoReplace and Link act as on a folder that names
// files that way; the way before comes back at the end.
class RenameWayScope {
public:
    explicit RenameWayScope(RenameWay way) : m_renameMissing(NoReplaceRenameMissing()), m_linksMissing(HardLinksMissing())
    {
        SetNoReplaceRenameMissing(way != RenameWay::NoReplaceRename);
        SetHardLinksMissing(way == RenameWay::ClaimAndRename);
    }
    ~RenameWayScope()
    {
        SetNoReplaceRenameMissing(m_renameMissing);
        SetHardLinksMissing(m_linksMissing);
    }
    RenameWayScope(const RenameWayScope &) = delete;
    RenameWayScope &operator=(const RenameWayScope &) = delete;

private:
    bool m_renameMissing, m_linksMissing;
};

// Runs op with its Nth file step failing with error, for N = 1, 2, ...,
// calling after(n, fired) after each run (fired: the fault was hit, so op
// met a failure), until a run completes without reaching the fault.
// Returns the number of steps the whole operation takes.  prepare runs
// before each attempt (a fresh fixture).  Inside a SampledWalks scope under
// AddressSanitizer, only a sample of the steps (WalkSample.h).
inline long WalkFailures(int error, const std::function<void()> &prepare, const std::function<void()> &op,
                         const std::function<void(long n, bool fired)> &after, long limit = 100000)
{
    const WalkPoints points(prepare, op, error);
    for (long n = points.next(0); n <= limit; n = points.next(n)) {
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
// then looks at what the child left.  A child that completes exits 0.  Sampled
// as WalkFailures.
inline long WalkKills(const std::function<void()> &prepare, const std::function<void()> &op,
                      const std::function<void(long n, bool killed)> &after, long limit = 100000)
{
    constexpr int kKilledStatus = 77;
    const WalkPoints points(prepare, op, kSampleEvery - 1);
    for (long n = points.next(0); n <= limit; n = points.next(n)) {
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
