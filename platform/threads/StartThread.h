// Every thread the system starts goes through here.  A process at its
// thread limit (a container's pid limit, ulimit -u) cannot start another:
// std::thread then throws, and a throw at the wrong moment ends the whole
// host program.  StartThread turns that into an empty result, so that each
// caller does the work another way or reports a clear failure.
#pragma once

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace threads {

namespace detail {
// True when the test seam refuses this start (counts every start).
bool StartRefused();
}  // namespace detail

// fn on a new thread, or nothing when no thread could be started.
template <class Fn>
std::optional<std::thread> StartThread(Fn &&fn)
{
    if (detail::StartRefused())
        return std::nullopt;
    try {
        return std::thread(std::forward<Fn>(fn));
    } catch (const std::system_error &) {
        return std::nullopt;
    }
}

namespace testing {

inline constexpr long kAllStarts = -1;

// Makes thread starts fail as at the process's thread limit: counting the
// starts from this call (the first is 1), starts first .. first+count-1
// fail (count kAllStarts: every start from first on).  Replaces an earlier
// setting.
void FailThreadStarts(long first, long count = 1);
void StopFailingThreadStarts();
// The starts asked for since the last FailThreadStarts or
// StopFailingThreadStarts, refused or not.
long ThreadStartsSeen();

// FailThreadStarts for a scope.
class FailingThreadStarts {
public:
    explicit FailingThreadStarts(long first, long count = 1) { FailThreadStarts(first, count); }
    ~FailingThreadStarts() { StopFailingThreadStarts(); }
    FailingThreadStarts(const FailingThreadStarts &) = delete;
    FailingThreadStarts &operator=(const FailingThreadStarts &) = delete;
};

}  // namespace testing
}  // namespace threads
