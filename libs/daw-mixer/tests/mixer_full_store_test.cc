// A store of waiting changes full of targets each waiting once, met by thousands more changes:
// every target's values land in the order they were sent and it ends on its last, a target
// with nothing waiting takes its value at once, and nothing allocates.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "mixer_test_support.h"
#include "realtime_guard.h"

namespace daw::mixer {
namespace {

using testing::engine_mixer;
using testing::render_offline_blocks;
using testing::source;

constexpr std::size_t kKindsPerNode = 4;
constexpr std::size_t kNodes = Mixer::kPendingCapacity / kKindsPerNode;  // fills the store
constexpr std::size_t kSpareNodes = 4;  // their targets never wait
constexpr std::size_t kStored = kNodes * kKindsPerNode;
constexpr std::size_t kTargets = (kNodes + kSpareNodes) * kKindsPerNode;
constexpr std::uint32_t kBlock = 64;
constexpr std::uint8_t kBus = 1;
constexpr std::array<PendingParamKind, kKindsPerNode> kKinds = {
    PendingParamKind::kVolume, PendingParamKind::kPan, PendingParamKind::kTrim,
    PendingParamKind::kSendLevel};

// 1,024 strips with a fader, pan, trim and a send to return 1 each (4,096 targets) and a few
// more. Every value sent is larger than the one sent before it, so a target's value never
// falls unless an older value landed after a newer one.
class FullStore {
 public:
  FullStore() : last_(kTargets), heard_(kTargets) {
    for (std::size_t n = 0; n < kNodes + kSpareNodes; ++n) {
      (void)mixer_.insert_source(node_of(n * kKindsPerNode), source());
      (void)mixer_.set_track_sends(node_of(n * kKindsPerNode),
                                   SendList{SendEntry{0.0f, 1.0f, kBus, false}});
    }
    mixer_.prepare_render_plan();
    for (std::size_t t = 0; t < kTargets; ++t) set(t, 0);
    for (std::size_t t = 0; t < kTargets; ++t) heard_[t] = heard(t);
  }

  // Each stored target waits once, on frames from `first` (counted from the next block) on.
  void fill(std::uint32_t first) {
    for (std::size_t t = 0; t < kStored; ++t) set(t, first + static_cast<std::uint32_t>(t));
    ASSERT_EQ(mixer_.pending_changes().size(), Mixer::kPendingCapacity);
  }
  // The target's next value, `frame` frames from the next block (0: now). A value for now,
  // and one for a target that never waits while the store is full, is heard at once.
  void set(std::size_t target, std::uint32_t frame) {
    const PendingParamKind kind = kind_of(target);
    const float value = value_of(kind, ++step_);
    last_[target] = value;
    mixer_.set_param(kind, node_of(target), value, frame, kBus);
    if (frame == 0 || target >= kStored) {
      EXPECT_EQ(heard(target), expected(kind, value)) << "target " << target;
    }
  }
  // The same at an absolute frame, counted from the first block.
  void set_at(std::size_t target, std::uint64_t frame) {
    ASSERT_GT(frame, position_);
    set(target, static_cast<std::uint32_t>(frame - position_));
  }
  // One block; no target's value fell.
  void block() {
    mixer_.process(position_, 48000, out_, Mixer::TransportPhase::kPlaying);
    position_ += kBlock;
    for (std::size_t t = 0; t < kTargets; ++t) {
      const float now = heard(t);
      ASSERT_GE(now, heard_[t]) << "target " << t << " went back, at frame " << position_;
      heard_[t] = now;
    }
  }
  // Blocks until nothing waits; every target ends on the last value sent to it.
  void finish() {
    while (!mixer_.pending_changes().empty()) ASSERT_NO_FATAL_FAILURE(block());
    for (std::size_t t = 0; t < kTargets; ++t) {
      ASSERT_EQ(heard(t), expected(kind_of(t), last_[t])) << "target " << t;
    }
  }
  std::uint64_t position() const { return position_; }

 private:
  static std::uint64_t node_of(std::size_t target) { return 1 + target / kKindsPerNode; }
  static PendingParamKind kind_of(std::size_t target) { return kKinds[target % kKindsPerNode]; }
  static float value_of(PendingParamKind kind, std::uint32_t step) {
    const float s = static_cast<float>(step);
    switch (kind) {
      case PendingParamKind::kPan:
        return -1.0f + s / 32768.0f;
      case PendingParamKind::kSendLevel:
        return s / 16384.0f;
      default:
        return -60.0f + s / 1024.0f;  // dB
    }
  }
  static float expected(PendingParamKind kind, float value) {
    switch (kind) {
      case PendingParamKind::kPan:
        return clamp_pan(value);
      case PendingParamKind::kSendLevel:
        return value;
      default:
        return gain_from_db(value);
    }
  }
  float heard(std::size_t target) {
    const StripState& strip = *mixer_.strip(node_of(target));
    switch (kind_of(target)) {
      case PendingParamKind::kVolume:
        return strip.volume;
      case PendingParamKind::kPan:
        return strip.pan;
      case PendingParamKind::kTrim:
        return strip.trim;
      default:
        return mixer_.sends_of(node_of(target))->front().gain;
    }
  }

  Mixer mixer_ = engine_mixer(kNodes + kSpareNodes);
  std::vector<float> last_;
  std::vector<float> heard_;
  std::vector<float> out_ = std::vector<float>(2 * kBlock);
  std::uint32_t step_ = 0;
  std::uint64_t position_ = 0;
};

TEST(MixerFullStoreTest, ThousandsOfChangesMeetingAFullStoreKeepEveryTargetInOrder) {
  struct Row {
    const char* name;
    std::function<void(FullStore&)> changes;
  };
  constexpr std::size_t kMany = 3 * kStored;
  // Round the stored targets, so that each target's changes lie a store's length apart.
  const auto far = [](std::size_t k) { return std::uint64_t{2 * kStored + k}; };
  const std::vector<Row> rows = {
      {"each replaces its target's waiting change, frames rising",
       [&](FullStore& s) {
         for (std::size_t k = 0; k < kMany; ++k) s.set_at(k % kStored, far(k));
       }},
      {"each replaces its target's waiting change, frames falling",
       [&](FullStore& s) {
         for (std::size_t k = 0; k < kMany; ++k) s.set_at(k % kStored, far(kMany - k));
       }},
      {"values for now among them",
       [&](FullStore& s) {
         for (std::size_t k = 0; k < kMany; ++k) {
           if (k % 3 == 0) {
             s.set(k % kStored, 0);
           } else {
             s.set_at(k % kStored, far(k));
           }
         }
       }},
      {"targets with nothing waiting among them",
       [&](FullStore& s) {
         for (std::size_t k = 0; k < kMany; ++k) {
           s.set_at(k % 5 == 0 ? kStored + k % (kTargets - kStored) : k % kStored, far(k));
         }
       }},
      {"blocks land a few between bursts, so that targets wait twice",
       [&](FullStore& s) {
         // From the other end of the store, so that each block lands changes of the fill.
         for (std::size_t burst = 0; burst < 8; ++burst) {
           for (std::size_t k = burst * kStored / 8; k < (burst + 1) * kStored / 8; ++k) {
             s.set_at(kStored - 1 - k % kStored, s.position() + far(k));
           }
           s.block();
         }
       }},
      {"targets waiting twice, ended by values for now",
       [&](FullStore& s) {
         for (std::size_t k = 0; k < kMany; ++k) {
           const std::size_t target = (7 * k) % kStored;
           s.set(target, 0);
           s.set((7 * k + 1) % kStored, 0);
           s.set_at(target, far(k));
           s.set_at(target, far(k) + kBlock);
         }
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FullStore store;
    ASSERT_NO_FATAL_FAILURE(store.fill(kBlock - 4));  // a block lands the first four
    {
      korvanel::testing::RealtimeGuard guard;
      row.changes(store);
      EXPECT_EQ(guard.violations(), 0u) << guard.report();
    }
    ASSERT_NO_FATAL_FAILURE(store.finish());
  }
}

// A full store where one target waits twice: the next change keeps each target's last
// waiting change and waits for its frame; the target's earlier change never lands.
TEST(MixerFullStoreTest, AFullStoreFirstKeepsEachTargetsLastChange) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(1, source());
  (void)mixer.insert_source(2, source());
  render_offline_blocks(mixer, 0, kBlock, kBlock);
  mixer.set_volume_db(1, -20.0f, 100);
  mixer.set_volume_db(1, -10.0f, 200);
  mixer.set_volume_db(2, -20.0f, 150);
  for (std::uint64_t node = 1000; mixer.pending_changes().size() < Mixer::kPendingCapacity;
       ++node) {
    mixer.set_pan(node, 0.0f, 300);
  }
  mixer.set_volume_db(2, -10.0f, 250);
  const auto pending = mixer.pending_changes();
  ASSERT_EQ(pending.size(), Mixer::kPendingCapacity);
  EXPECT_EQ(pending[0], (PendingParamChange{PendingParamKind::kVolume, -20.0f, 2, 150}));
  EXPECT_EQ(pending[1], (PendingParamChange{PendingParamKind::kVolume, -10.0f, 1, 200}));
  EXPECT_EQ(pending[2], (PendingParamChange{PendingParamKind::kVolume, -10.0f, 2, 250}));
}

}  // namespace
}  // namespace daw::mixer
