/*
 * Replaces the global operator new and delete so that a test can make one chosen allocation fail.
 * Every form of new goes through allocate, which asks refuse first and otherwise takes memory from
 * the C heap. arm sets the shared atomic counters that refuse reads, and disarm and refused report
 * what happened. Until arm is called, requests are neither counted nor refused.
 */
#include "refusing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace refusing_new {
namespace {

std::atomic<bool> armed{false};
std::atomic<long> counted{0};
std::atomic<long> target{0};
std::atomic<std::size_t> threshold{1};
std::atomic<bool> done{false};

// True when this request is the one to refuse.
bool refuse(std::size_t bytes) {
  // Requests below the threshold are not counted. After arm(2, 100), requests of 50, 200, 80 and
  // 300 bytes count only 200 as 1 and 300 as 2, and the last is refused.
  if (!armed.load(std::memory_order_relaxed) || bytes < threshold.load(std::memory_order_relaxed)) return false;
  const long n = ++counted;
  // Counting starts at 1, so a target of 0 refuses nothing and merely counts. The exchange on done
  // limits an arming to one refusal.
  if (n != target.load() || done.exchange(true)) return false;
  return true;
}

void *allocate(std::size_t bytes, std::size_t alignment) {
  if (refuse(bytes)) return nullptr;
  // malloc(0) may return null, which the throwing forms would take for exhausted memory.
  if (bytes == 0) bytes = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(bytes);
  // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at 64 become 128.
  return std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
}

void *allocate_or_throw(std::size_t bytes, std::size_t alignment) {
  void *p = allocate(bytes, alignment);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void arm(long nth, std::size_t min_bytes) {
  counted = 0;
  target = nth;
  threshold = min_bytes;
  done = false;
  armed = true;
}

// The count includes the refused request and later ones, and stays readable until the next arm, as
// does refused.
long disarm() {
  armed = false;
  return counted.load();
}

bool refused() { return done.load(); }

}  // namespace refusing_new

using refusing_new::allocate;
using refusing_new::allocate_or_throw;
constexpr std::size_t kPlain = alignof(std::max_align_t);

// Seen by the modules the host opens, whatever the build's default visibility.
#define SEAM __attribute__((visibility("default")))

SEAM void *operator new(std::size_t n) { return allocate_or_throw(n, kPlain); }
SEAM void *operator new[](std::size_t n) { return allocate_or_throw(n, kPlain); }
SEAM void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return allocate(n, kPlain); }
SEAM void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return allocate(n, kPlain); }
SEAM void *operator new(std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
SEAM void *operator new[](std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
SEAM void *operator new(std::size_t n, std::align_val_t a, const std::nothrow_t &) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
SEAM void *operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t &) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
// Memory from malloc and aligned_alloc is both released by free, so no delete form needs the size
// or alignment.
SEAM void operator delete(void *p) noexcept { std::free(p); }
SEAM void operator delete[](void *p) noexcept { std::free(p); }
SEAM void operator delete(void *p, std::size_t) noexcept { std::free(p); }
SEAM void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
SEAM void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
SEAM void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
SEAM void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
SEAM void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
SEAM void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
SEAM void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
SEAM void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
SEAM void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
