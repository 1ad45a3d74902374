// Changes queued for many nodes at once reach each node's strip at their own frames: the mix
// of a crowded queue is the sum of each node mixed alone with only its own changes.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mixer_test_support.h"

namespace daw::mixer {
namespace {

constexpr std::size_t kFrames = 256;

struct Change {
  std::size_t node_index;
  float db;
  std::uint32_t frame;
};

// Ids of both kinds the engine uses: small fixed ones and hashed track ids.
std::vector<std::uint64_t> node_ids(std::size_t count) {
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < count; ++i) {
    ids.push_back(i % 2 == 0 ? 1 + i : testing::track_node("track-" + std::to_string(i)));
  }
  return ids;
}

std::vector<float> render(const std::vector<std::uint64_t>& ids, const std::vector<bool>& present,
                          const std::vector<Change>& changes) {
  Mixer mixer = testing::engine_mixer(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!present[i]) continue;
    (void)mixer.insert_source(ids[i], std::make_unique<testing::TestSource>(
                                          0, false, 0.01f * static_cast<float>(i + 1)));
    mixer.set_pan_now(ids[i], -0.5f + 0.05f * static_cast<float>(i));
  }
  mixer.prepare_render_plan();
  std::vector<float> out(2 * kFrames);
  std::vector<float> all;
  for (std::uint64_t block = 0; block < 3; ++block) {
    for (const Change& change : changes) {
      if (present[change.node_index]) {
        mixer.set_volume_db(ids[change.node_index], change.db + static_cast<float>(block),
                            change.frame);
      }
    }
    mixer.process(block * kFrames, 48000, out, Mixer::TransportPhase::kPlaying);
    all.insert(all.end(), out.begin(), out.end());
  }
  return all;
}

TEST(MixerPendingIndexTest, ACrowdedQueueGivesEveryNodeItsOwnChangesInFrameOrder) {
  constexpr std::size_t kNodes = 40;
  const std::vector<std::uint64_t> ids = node_ids(kNodes);
  // Frames arrive out of order across nodes and in bursts on one frame.
  std::vector<Change> changes;
  for (std::size_t k = 0; k < 600; ++k) {
    const std::size_t node = (k * 7) % kNodes;
    const auto frame = static_cast<std::uint32_t>(1 + (k * 37) % (kFrames - 1));
    changes.push_back({node, -1.0f - static_cast<float>(k % 13), frame});
  }
  const std::vector<float> together = render(ids, std::vector<bool>(kNodes, true), changes);
  std::vector<float> summed(together.size(), 0.0f);
  for (std::size_t i = 0; i < kNodes; ++i) {
    std::vector<bool> alone(kNodes, false);
    alone[i] = true;
    const std::vector<float> part = render(ids, alone, changes);
    for (std::size_t s = 0; s < part.size(); ++s) summed[s] += part[s];
  }
  for (std::size_t s = 0; s < together.size(); ++s) {
    ASSERT_NEAR(together[s], summed[s], 1e-5f) << "sample " << s;
  }
}

}  // namespace
}  // namespace daw::mixer
