// Rendering independent nodes on helper threads gives the same mix, sample for sample, as
// rendering every node on the calling thread.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "daw/core/thread_role.h"
#include "daw/mixer/strip_render_pool.h"
#include "mixer_test_support.h"
#include "realtime_guard.h"

namespace daw::mixer {
namespace {

// A sine per node whose phase is the source's own state, so that a render on the wrong node
// or twice in a block shows.
class SineSource final : public MixerSource {
 public:
  SineSource(float hz, bool follows_transport) : hz_(hz), follows_(follows_transport) {}
  void render_at(std::uint64_t, std::uint32_t rate, std::span<float> out) override {
    for (std::size_t j = 0; j + 1 < out.size(); j += 2) {
      const float value = 0.3f * std::sin(phase_);
      out[j] += value;
      out[j + 1] += 0.7f * value;
      phase_ += 6.2831853f * hz_ / static_cast<float>(rate);
      if (phase_ > 6.2831853f) phase_ -= 6.2831853f;
    }
  }
  std::string_view name() const override { return "sine"; }
  bool follows_transport() const override { return follows_; }

 private:
  float hz_;
  bool follows_;
  float phase_ = 0.0f;
};

struct Case {
  const char* name;
  std::size_t tracks;
  std::size_t frames;
  bool folders;      // half the tracks into a folder bus routed to another
  bool latency;      // one node's chain reports latency: compensation on every node
  bool automation;   // volume and pan changes inside the block
  std::size_t helpers;
};

Mixer scene(const Case& c) {
  Mixer mixer = testing::engine_mixer(c.tracks + 4);
  for (std::size_t t = 0; t < c.tracks; ++t) {
    const std::uint64_t node = 1 + t;
    auto chain = std::make_unique<engine::PluginEffectChain>(Mixer::kEffectBlockFrames);
    for (std::size_t e = 0; e < 3; ++e) {
      chain->append(std::make_unique<korvanel::testing::BiquadGainEffect>(
          300.0 * static_cast<double>(e + 1) + static_cast<double>(t), 48000.0,
          e % 2 == 0 ? 0.9f : 1.1f));
    }
    if (c.latency && t == 3) {
      chain->append(std::make_unique<korvanel::testing::GainEffect>(1.0f, 37));
    }
    NodeParts parts = NodeParts::complete();
    parts.effects = std::move(chain);
    (void)mixer.insert_source(
        node, std::make_unique<SineSource>(110.0f + 17.0f * static_cast<float>(t), t % 2 == 0),
        std::move(parts));
    mixer.set_volume_db_now(node, -3.0f - static_cast<float>(t % 4));
    mixer.set_pan_now(node, -0.7f + 0.1f * static_cast<float>(t % 15));
    (void)mixer.set_track_sends(node, SendList{{0.3f, 1.0f, 0, true}, {0.2f, 1.0f, 1, false}});
    if (c.folders && t % 2 == 1) mixer.set_node_output(node, 1, static_cast<std::uint8_t>(t % 3));
  }
  if (c.folders) {
    mixer.set_bus_route(0, true, 1);
    mixer.set_bus_route(2, true, 1);
  }
  mixer.prepare_render_plan();
  return mixer;
}

std::vector<float> render(const Case& c, StripRenderPool* pool) {
  Mixer mixer = scene(c);
  if (pool != nullptr) mixer.set_render_pool(pool, 2);
  std::vector<float> all;
  std::vector<float> block(2 * c.frames);
  std::uint64_t position = 0;
  for (int b = 0; b < 120; ++b) {
    if (c.automation && b % 3 == 0) {
      for (std::size_t t = 0; t < c.tracks; ++t) {
        mixer.set_volume_db(1 + t, -1.0f - static_cast<float>((b + t) % 9),
                            static_cast<std::uint32_t>(1 + (t * 7) % c.frames));
        mixer.set_pan(1 + t, 0.05f * static_cast<float>(b % 11), static_cast<std::uint32_t>(c.frames / 2));
      }
    }
    // A stop, a silent stretch and a restart after a jump, as the transport makes them.
    auto phase = Mixer::TransportPhase::kPlaying;
    if (b == 60) phase = Mixer::TransportPhase::kStopping;
    if (b > 60 && b < 70) phase = Mixer::TransportPhase::kStopped;
    if (b == 70) position += 10000;
    mixer.process(position, 48000, block, phase);
    all.insert(all.end(), block.begin(), block.end());
    if (phase == Mixer::TransportPhase::kPlaying) position += c.frames;
  }
  mixer.teardown_effects();
  return all;
}

class MixerRenderPoolTest : public ::testing::TestWithParam<Case> {};

TEST_P(MixerRenderPoolTest, HelperThreadsRenderTheSameSamplesAsOneThread) {
  const Case& c = GetParam();
  const daw::AudioThreadScope audio_role;
  const std::vector<float> alone = render(c, nullptr);
  StripRenderPool pool(c.helpers, 64, 2 * 512);
  const std::vector<float> shared = render(c, &pool);
  ASSERT_EQ(alone.size(), shared.size());
  EXPECT_EQ(std::memcmp(alone.data(), shared.data(), alone.size() * sizeof(float)), 0);
  double energy = 0.0;
  for (const float sample : alone) energy += double{sample} * sample;
  EXPECT_GT(energy, 1.0);
}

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
  const auto job = [](void* context, std::size_t index) noexcept {
    auto& counts = *static_cast<std::vector<int>*>(context);
    ++counts[index];
  };
  korvanel::testing::RealtimeGuard guard;
  for (int round = 0; round < 2000; ++round) pool.run(32, job, &hits);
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
  mixer.process(0, 48000, block, Mixer::TransportPhase::kPlaying);
  korvanel::testing::RealtimeGuard guard;
  for (std::uint64_t b = 1; b < 200; ++b) {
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
