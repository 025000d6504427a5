/*
 * Keeps messages in a map keyed by token, under one mutex. store_message files a copy and returns
 * its token; take_message copies the entry out and erases it, so a second take finds nothing.
 */
#include "stub_messages.h"

#include <map>
#include <mutex>

namespace vornstub {
namespace {

constexpr size_t kMaxPending = 4096;

std::mutex lock;
std::map<int32_t, StubMessage> pending;
int32_t last_token = 0;

}  // namespace

int32_t store_message(const StubMessage &m) {
  std::lock_guard guard(lock);
  // Steps from INT32_MAX to 1, so tokens stay positive, and skips those still pending.
  do last_token = last_token == INT32_MAX ? 1 : last_token + 1;
  while (pending.count(last_token));
  pending[last_token] = m;
  if (pending.size() > kMaxPending) {
    // Oldest first: the smallest token after the current one.
    auto oldest = pending.upper_bound(last_token);
    pending.erase(oldest != pending.end() ? oldest : pending.begin());
  }
  return last_token;
}

bool take_message(int32_t token, StubMessage &out) {
  std::lock_guard guard(lock);
  auto it = pending.find(token);
  if (it == pending.end()) return false;
  out = it->second;
  pending.erase(it);
  return true;
}

}  // namespace vornstub
