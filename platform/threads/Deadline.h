// A time limit counted by the monotonic clock, so that a wait which a signal
// (or anything else) cut short goes on with exactly the time left.
#pragma once

#include <chrono>

namespace threads {

class Deadline {
 public:
  // Negative: no limit.
  explicit Deadline(int timeout_ms)
      : unlimited_(timeout_ms < 0), end_(Clock::now() + std::chrono::milliseconds(unlimited_ ? 0 : timeout_ms)) {}

  // Milliseconds left for poll(): -1 without limit, else at least 0.  Rounded
  // up, since a truncated fraction would end the wait before the limit.
  int remaining_ms() const {
    if (unlimited_) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }

  bool passed() const { return !unlimited_ && Clock::now() >= end_; }

 private:
  using Clock = std::chrono::steady_clock;
  bool unlimited_;
  Clock::time_point end_;
};

}  // namespace threads
