// Rendering independent nodes on helper threads gives the same mix, sample for sample, as
// rendering every node on the calling thread.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "daw/core/float_mode.h"
#include "daw/core/thread_role.h"
#include "daw/mixer/strip_render_pool.h"
#include "mixer_scene.h"
#include "realtime_guard.h"

namespace daw::mixer {
namespace {

using testing::Case;
using testing::scene;

// Renders on the calling thread alone when pool is null; otherwise the pool is installed before
// the first block, so every block can use it.
std::vector<float> render(const Case& c, StripRenderPool* pool) {
  return testing::render_scene(c, [&](Mixer& mixer) {
    if (pool != nullptr) mixer.set_render_pool(pool, 2);
  });
}

class MixerRenderPoolTest : public ::testing::TestWithParam<Case> {};

TEST_P(MixerRenderPoolTest, HelperThreadsRenderTheSameSamplesAsOneThread) {
  const Case& c = GetParam();
  // Both renders run inside one audio-thread scope, so the caller's floating-point mode is the
  // same for each.
  const daw::AudioThreadScope audio_role;
  const std::vector<float> alone = render(c, nullptr);
  StripRenderPool pool(c.helpers, 64, 2 * 512);
  const std::vector<float> shared = render(c, &pool);
  ASSERT_EQ(alone.size(), shared.size());
  // A byte comparison rather than a tolerance, so any change in the order floating-point sums are
  // taken across threads shows as a differing bit.
  EXPECT_EQ(std::memcmp(alone.data(), shared.data(), alone.size() * sizeof(float)), 0);
  double energy = 0.0;
  // Stops two identical silent renders from passing.
  for (const float sample : alone) energy += double{sample} * sample;
  EXPECT_GT(energy, 1.0);
}

// odd37 gives blocks of 37 frames, no_helpers builds a pool with zero threads, and
// more_nodes_than_slots sets 80 tracks against the 64 the pool is built with.
INSTANTIATE_TEST_SUITE_P(
    Cases, MixerRenderPoolTest,
    ::testing::Values(Case{"plain64", 24, 64, false, false, false, 3},
                      Case{"odd37", 24, 37, false, false, false, 2},
                      Case{"folders", 24, 128, true, false, false, 3},
                      Case{"latency", 16, 64, false, true, false, 3},
                      Case{"automation", 24, 64, false, false, true, 3},
                      Case{"everything", 40, 256, true, true, true, 1},
                      Case{"no_helpers", 12, 64, true, false, true, 0},
                      Case{"more_nodes_than_slots", 80, 64, false, false, true, 3}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(StripRenderPoolTest, RunsEveryJobOnceWithoutAllocating) {
  StripRenderPool pool(3, 32, 16);
  std::vector<int> hits(32, 0);
  // Each job increments only its own index, so after 2000 rounds every counter reads 2000 when
  // each job runs once per round.
  const auto job = [](void* context, std::size_t index) noexcept {
    auto& counts = *static_cast<std::vector<int>*>(context);
    ++counts[index];
  };
  korvanel::testing::RealtimeGuard guard;
  for (int round = 0; round < 2000; ++round) pool.run(32, job, &hits);
  // Read before the expectations, so gtest's own allocations stay out of the count.
  const auto violations = guard.violations();
  for (const int count : hits) EXPECT_EQ(count, 2000);
  EXPECT_EQ(violations, 0u);
}

TEST(StripRenderPoolTest, MixingOnHelpersNeitherAllocatesNorLocks) {
  const Case c{"guarded", 24, 64, true, false, true, 3};
  Mixer mixer = scene(c);
  StripRenderPool pool(3, 64, 2 * 512);
  mixer.set_render_pool(&pool, 2);
  std::vector<float> block(2 * c.frames);
  const daw::AudioThreadScope audio_role;
  // This first block runs before the guard starts, so only the next 199 blocks are checked.
  mixer.process(0, 48000, block, Mixer::TransportPhase::kPlaying);
  korvanel::testing::RealtimeGuard guard;
  for (std::uint64_t b = 1; b < 200; ++b) {
    // Cycles a timed fader change at frame 5 through nodes 1 to 24, one per block.
    mixer.set_volume_db(1 + b % c.tracks, -2.0f, 5);
    mixer.process(b * c.frames, 48000, block, Mixer::TransportPhase::kPlaying);
  }
  const auto violations = guard.violations();
  EXPECT_EQ(violations, 0u) << guard.report();
  mixer.teardown_effects();
}

TEST(StripRenderPoolTest, HelpersComputeInTheCallersFloatingPointMode) {
  StripRenderPool pool(2, 64, 4);
  struct Seen {
    std::uint64_t caller = 0;
    std::vector<std::uint64_t> modes = std::vector<std::uint64_t>(64, 0);
  } seen;
  const daw::AudioThreadScope audio_role;  // flush-to-zero on, unlike a fresh thread
  seen.caller = daw::current_float_mode();
  pool.run(64, [](void* context, std::size_t index) noexcept {
    static_cast<Seen*>(context)->modes[index] = daw::current_float_mode();
  }, &seen);
  for (const std::uint64_t mode : seen.modes) EXPECT_EQ(mode, seen.caller);
}

}  // namespace
}  // namespace daw::mixer
