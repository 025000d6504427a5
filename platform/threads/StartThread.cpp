/*
 * Numbers thread starts with a shared atomic counter and refuses those inside a window that tests
 * set.
 */
#include "StartThread.h"

#include <atomic>

namespace threads {
namespace {
std::atomic<long> g_seen{0};
std::atomic<long> g_first{0};  // 0: no start fails
std::atomic<long> g_count{0};
}  // namespace

bool detail::StartRefused()
{
    const long n = ++g_seen;
    const long first = g_first.load();
    const long count = g_count.load();
    // With first 2 and count 3, starts 2 to 4 are refused; 5 < 5 fails.
    return first > 0 && n >= first && (count == testing::kAllStarts || n < first + count);
}

void testing::FailThreadStarts(long first, long count)
{
    g_first = 0;
    g_seen = 0;
    g_count = count;
    // Set last, so refusal turns on with the count already stored.
    g_first = first;
}

void testing::StopFailingThreadStarts()
{
    g_first = 0;
    g_seen = 0;
}

long testing::ThreadStartsSeen() { return g_seen.load(); }

}  // namespace threads
