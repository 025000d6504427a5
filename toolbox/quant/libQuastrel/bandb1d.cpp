// bandb1d: best-first branch and bound that picks one of 17 levels per item
// for the greatest mean score, where the level may stay or fall by one or
// two from one item to the next.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <vector>

#include "arguments.h"
#include "guarded_routine.h"

namespace quastrel {
namespace {

constexpr int kLevels = 17;
constexpr int kScoresPerItem = 18;
constexpr int kMaxItems = 15;
constexpr int kDefaultLevel = 5;
constexpr int kListLimit = 55000;
constexpr float kUnreached = -10000;

// One (item, level) choice; an assignment is the chain back to item 0.
struct Choice {
  int item, level, parent;
};

class Search {
 public:
  Search(const float *scores, int items) : scores_(scores), items_(items) {
    for (auto &row : best_) row.fill(kUnreached);
  }

  // Index of the chosen assignment's last choice.
  int run() {
    for (int level = 0; level < kLevels; ++level) insert(score(0, level), {0, level, -1});
    count_ = 9;
    float best_seen = -std::numeric_limits<float>::infinity();
    float best_complete = kUnreached;
    int partial = -1, complete = -1;
    while (!open_.empty()) {
      const auto first = open_.begin();
      const float x = first->first;
      const int node = first->second;
      open_.erase(first);
      --count_;
      if (x > best_seen) best_seen = x, partial = node;
      const Choice c = choices_[node];
      if (c.item == items_ - 1) {
        if (x > best_complete) best_complete = x, complete = node;
        continue;
      }
      expand(c, node, x);
    }
    return complete >= 0 ? complete : partial;
  }

  const Choice &choice(int node) const { return choices_[node]; }

 private:
  float score(int item, int level) const { return scores_[item * kScoresPerItem + level]; }

  // A new entry goes before entries of equal score.
  void insert(float s, Choice c) {
    choices_.push_back(c);
    open_.emplace_hint(open_.lower_bound(s), s, static_cast<int>(choices_.size()) - 1);
    if (s < list_min_) list_min_ = s;
  }

  void expand(const Choice &c, int node, float x) {
    const int next = c.item + 1;
    for (int level = c.level - 2; level <= c.level; ++level) {
      if (level < 0) continue;
      const float s = (score(next, level) + next * x) / (next + 1);  // running mean
      if (!(s > best_[next][level])) continue;
      if (s < list_min_ && count_ > kListLimit) continue;
      best_[next][level] = s;
      insert(s, {next, level, node});
      if (++count_ > kListLimit) {
        open_.erase(std::prev(open_.end()));
        list_min_ = std::prev(open_.end())->first;
        --count_;
      }
    }
  }

  const float *scores_;
  int items_;
  std::array<std::array<float, kLevels>, kMaxItems> best_;
  std::multimap<float, int, std::greater<float>> open_;  // score -> choice, highest first
  std::vector<Choice> choices_;
  float list_min_ = 1000000;
  int count_ = 0;
};

}  // namespace
}  // namespace quastrel

GUARDED_CALL_EXTERNAL(bandb1d, -1, idl::message)(int32_t argc, void *argv[]) {
  using namespace quastrel;
  if (argc < 3 || !arguments_present(argv, 0, 3)) return -1;
  const auto *scores = static_cast<const float *>(argv[0]);
  auto *levels = static_cast<int16_t *>(argv[1]);
  const int items = *static_cast<int16_t *>(argv[2]);
  if (items < 1 || items > kMaxItems) return -1;
  // Scores that are not numbers cannot be ordered.
  for (int i = 0; i < items; ++i)
    for (int level = 0; level < kLevels; ++level)
      if (!std::isfinite(scores[i * kScoresPerItem + level])) return -1;

  // The search grows its lists as it goes: the levels reach the caller only
  // once it is done, so a search short of memory leaves them as they were.
  std::array<int16_t, kMaxItems> found;
  found.fill(kDefaultLevel);
  Search search(scores, items);
  for (int node = search.run(); node >= 0; node = search.choice(node).parent)
    found[search.choice(node).item] = static_cast<int16_t>(search.choice(node).level);
  std::copy_n(found.begin(), items, levels);
  return 0;
}
