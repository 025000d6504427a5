// Test helper: a steady rain of SIGALRM on this process, so that every wait
// under test meets interruptions (EINTR without SA_RESTART).  Restores the
// previous action and timer when it goes.
#pragma once

#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdint>

class SignalStorm {
 public:
  SignalStorm(std::chrono::microseconds interval, bool restart) {
    hits() = 0;
    struct sigaction action {};
    action.sa_handler = [](int) { hits().fetch_add(1, std::memory_order_relaxed); };
    sigemptyset(&action.sa_mask);
    action.sa_flags = restart ? SA_RESTART : 0;
    sigaction(SIGALRM, &action, &old_action_);
    itimerval timer{};
    timer.it_interval.tv_sec = static_cast<time_t>(interval.count() / 1000000);
    timer.it_interval.tv_usec = static_cast<suseconds_t>(interval.count() % 1000000);
    timer.it_value = timer.it_interval;
    setitimer(ITIMER_REAL, &timer, &old_timer_);
  }
  ~SignalStorm() {
    setitimer(ITIMER_REAL, &old_timer_, nullptr);
    sigaction(SIGALRM, &old_action_, nullptr);
  }
  SignalStorm(const SignalStorm &) = delete;
  SignalStorm &operator=(const SignalStorm &) = delete;

  // Signals taken so far.
  uint64_t count() const { return hits().load(std::memory_order_relaxed); }

 private:
  static std::atomic<uint64_t> &hits() {
    static std::atomic<uint64_t> n{0};
    return n;
  }
  struct sigaction old_action_ {};
  itimerval old_timer_{};
};
