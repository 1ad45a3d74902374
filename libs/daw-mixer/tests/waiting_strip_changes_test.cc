// The store of waiting strip changes against the plainest store that keeps the same rules: a
// vector in frame order, searched and shifted whole at every change. Long runs of the
// mixer's own use (a change waits, or meets a full store; values for now; blocks; plans that
// end some) leave both holding the same changes in the same order, and land the same ones.

#include "daw/mixer/waiting_strip_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_set>
#include <vector>

namespace daw::mixer {
namespace {

constexpr std::size_t kCapacity = WaitingStripChanges::kCapacity;

bool same_target(const PendingParamChange& a, const PendingParamChange& b) {
  return a.node == b.node && a.kind == b.kind && (!is_send_kind(a.kind) || a.target == b.target);
}

// Every operation a pass over the whole vector.
class PlainStore {
 public:
  bool queue(const PendingParamChange& change) {
    if (changes_.size() >= kCapacity) return false;
    const auto at = std::upper_bound(
        changes_.begin(), changes_.end(), change.frame_offset,
        [](std::uint32_t frame, const PendingParamChange& c) { return frame < c.frame_offset; });
    changes_.insert(at, change);
    return true;
  }
  bool keep_last_per_target() {
    std::vector<PendingParamChange> kept;
    seen_.clear();
    for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
      const std::uint64_t bus = is_send_kind(it->kind) ? it->target : 0;
      const std::uint64_t kind = static_cast<std::uint64_t>(it->kind);
      if (seen_.insert(it->node * 1024 + kind * 64 + bus).second) kept.push_back(*it);
    }
    changes_.assign(kept.rbegin(), kept.rend());
    return changes_.size() < kCapacity;
  }
  bool end_target(const PendingParamChange& target) {
    return std::erase_if(changes_, [&](const PendingParamChange& c) {
             return same_target(c, target);
           }) != 0;
  }
  std::vector<PendingParamChange> advance(std::uint32_t frames) {
    std::vector<PendingParamChange> landed;
    std::vector<PendingParamChange> kept;
    for (PendingParamChange change : changes_) {
      if (change.frame_offset < frames) {
        landed.push_back(change);
      } else {
        change.frame_offset -= frames;
        kept.push_back(change);
      }
    }
    changes_ = kept;
    return landed;
  }
  const std::vector<PendingParamChange>& changes() const { return changes_; }

 private:
  std::vector<PendingParamChange> changes_;
  std::unordered_set<std::uint64_t> seen_ = std::unordered_set<std::uint64_t>(2 * kCapacity);
};

// How a run draws its changes.
struct Mix {
  const char* name;
  bool in_turn;                // the targets in turn, else at random
  std::uint64_t nodes;         // targets: nodes × kinds (× buses for sends)
  std::uint8_t buses;          // 0: no send kinds
  std::uint32_t spread;        // frames of a change beyond the last one drawn, at most
  std::uint32_t backwards;     // one change in this many lands before the frames drawn so far
  std::uint32_t now;           // one change in this many is for now (0: none)
  std::uint32_t now_lag;       // values for now go to the timed changes' targets in turn, at
                               // least this many behind (0: targets of their own)
  std::uint32_t block_every;   // changes between blocks of 64 frames (0: none)
};

TEST(WaitingStripChangesTest, LongRunsHoldWhatThePlainStoreHolds) {
  const Mix mixes[] = {
      {"a store of targets each waiting once, replaced in frame order", true, 1024, 0, 1, 0, 0, 0, 0},
      {"the same, values for now among them", true, 1024, 0, 1, 0, 2, 0, 0},
      {"few targets, many changes each", false, 40, 2, 2, 0, 0, 0, 0},
      {"few targets, values for now among them", false, 25, 0, 2, 0, 3, 0, 0},
      {"frames out of order", false, 1024, 0, 3, 4, 0, 0, 0},
      {"values for now among them", false, 1024, 0, 1, 0, 7, 0, 0},
      {"blocks between", false, 1024, 0, 1, 0, 0, 0, 700},
      {"blocks between, few targets", false, 64, 4, 1, 0, 0, 0, 300},
      {"new targets take the places values for now leave", false, 100000, 16, 2, 0, 3, 1, 0},
      {"frames out of order with values for now and blocks", false, 512, 2, 1, 9, 11, 0, 500},
      {"everything at once", false, 1500, 8, 4, 5, 13, 0, 900},
  };
  constexpr int kChanges = 12000;
  for (const Mix& mix : mixes) {
    SCOPED_TRACE(mix.name);
    std::mt19937 random(1234);
    WaitingStripChanges store;
    PlainStore plain;
    std::uint32_t frame = 1;
    std::vector<PendingParamChange> timed;
    std::size_t next_timed = 0;
    const auto draw = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    const auto expect_same = [&](int at) {
      const auto held = store.settle();
      ASSERT_EQ(std::vector<PendingParamChange>(held.begin(), held.end()), plain.changes())
          << "after change " << at;
    };
    for (int i = 1; i <= kChanges; ++i) {
      PendingParamChange change;
      const std::uint32_t kinds = mix.buses == 0 ? 4 : 6;
      const auto turn = static_cast<std::uint64_t>(i) % (mix.nodes * kinds);
      change.node = 1 + (mix.in_turn ? turn / kinds : draw(static_cast<std::uint32_t>(mix.nodes)));
      change.kind = static_cast<PendingParamKind>(mix.in_turn ? turn % kinds : draw(kinds));
      change.target = is_send_kind(change.kind) ? static_cast<std::uint8_t>(draw(mix.buses)) : 0;
      change.value = static_cast<float>(i);
      frame += draw(mix.spread + 1);
      change.frame_offset = mix.backwards != 0 && draw(mix.backwards) == 0 ? 1 + draw(frame)
                                                                              : frame;
      if (mix.now != 0 && draw(mix.now) == 0) {
        if (mix.now_lag != 0 && next_timed + mix.now_lag <= timed.size()) {
          const PendingParamChange& earlier = timed[next_timed++];
          change.node = earlier.node;
          change.kind = earlier.kind;
          change.target = earlier.target;
        }
        change.frame_offset = 0;
      }
      if (change.frame_offset != 0) timed.push_back(change);

      if (change.frame_offset == 0) {
        ASSERT_EQ(store.end_target(change.kind, change.node, change.target),
                  plain.end_target(change)) << i;
      } else {
        // As the mixer's setter: waits, or meets a full store; whether it waits.
        const auto waits = [&](auto& s, auto&& end_own) {
          if (s.queue(change)) return true;
          if (s.keep_last_per_target() && s.queue(change)) return true;
          return end_own(s) && s.queue(change);
        };
        const bool stored = waits(store, [&](WaitingStripChanges& s) {
          return s.end_target(change.kind, change.node, change.target);
        });
        const bool kept =
            waits(plain, [&](PlainStore& s) { return s.end_target(change); });
        ASSERT_EQ(stored, kept) << i;
      }
      ASSERT_EQ(store.size(), plain.changes().size()) << i;

      if (mix.block_every != 0 && i % mix.block_every == 0) {
        std::vector<PendingParamChange> landed;
        store.advance(64, [&](std::size_t, const PendingParamChange& c) { landed.push_back(c); });
        ASSERT_EQ(landed, plain.advance(64)) << i;
        frame = frame > 64 ? frame - 64 : 1;
      }
      if (i % 4999 == 0) {
        ASSERT_NO_FATAL_FAILURE(expect_same(i));
      }
    }
    ASSERT_NO_FATAL_FAILURE(expect_same(kChanges));
    store.clear();
    EXPECT_TRUE(store.empty());
  }
}

}  // namespace
}  // namespace daw::mixer
