// For tests: while it lives the process takes SIGALRM at a fixed interval
// from an interval timer, as a host with a timer or a profiler does, with or
// without SA_RESTART.  The signal goes to any thread that does not block it.
// The previous action and timer come back on destruction.
#pragma once

#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdint>

class SignalStorm {
public:
    // first: when the first signal comes (0: after one interval), so that a
    // storm of long intervals reaches work shorter than one.
    SignalStorm(std::chrono::microseconds interval, bool restart,
                std::chrono::microseconds first = std::chrono::microseconds(0))
    {
        Counter().store(0);
        struct sigaction action {};
        action.sa_handler = [](int) { Counter().fetch_add(1, std::memory_order_relaxed); };
        sigemptyset(&action.sa_mask);
        action.sa_flags = restart ? SA_RESTART : 0;
        sigaction(SIGALRM, &action, &m_oldAction);
        const long long us = interval.count() > 0 ? interval.count() : 1;
        itimerval timer{};
        timer.it_interval.tv_sec = static_cast<time_t>(us / 1000000);
        timer.it_interval.tv_usec = static_cast<suseconds_t>(us % 1000000);
        timer.it_value = timer.it_interval;
        if (first.count() > 0) {
            timer.it_value.tv_sec = static_cast<time_t>(first.count() / 1000000);
            timer.it_value.tv_usec = static_cast<suseconds_t>(first.count() % 1000000);
        }
        setitimer(ITIMER_REAL, &timer, &m_oldTimer);
    }
    ~SignalStorm()
    {
        // The timer first: no signal may find the old action missing.
        setitimer(ITIMER_REAL, &m_oldTimer, nullptr);
        sigaction(SIGALRM, &m_oldAction, nullptr);
    }
    SignalStorm(const SignalStorm &) = delete;
    SignalStorm &operator=(const SignalStorm &) = delete;

    // Signals taken since the storm began.
    uint64_t count() const { return Counter().load(); }

private:
    static std::atomic<uint64_t> &Counter()
    {
        static std::atomic<uint64_t> counter{0};
        return counter;
    }

    struct sigaction m_oldAction {};
    itimerval m_oldTimer{};
};
