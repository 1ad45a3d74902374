// Mutes and sends waiting for their frames, a full store of waiting changes, and plans that
// stamp a strip without setting its fader or mute.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "daw/mixer/render_plan_compiler.h"
#include "mixer_test_support.h"
#include "realtime_guard.h"

namespace daw::mixer {
namespace {

using testing::engine_mixer;
using testing::render_offline_blocks;
using testing::source;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kCentre = 0.70710677f;  // the constant-power law's centre

// Node 1 (a constant 1.0) muted or unmuted at frame 100 of the second block of 256: the strip
// leaves its level from that very frame, and not before, even from a settled silence.
TEST(MixerTimedSwitchesTest, AMuteSwitchesOnItsFrame) {
  for (const bool mutes : {true, false}) {
    SCOPED_TRACE(mutes ? "muted at its frame" : "unmuted at its frame");
    Mixer mixer = engine_mixer();
    (void)mixer.insert_source(1, source());
    mixer.set_mute(1, !mutes);
    render_offline_blocks(mixer, 0, 8192, 256);  // settled
    mixer.set_param(PendingParamKind::kMute, 1, mutes ? 1.0f : 0.0f, 256 + 100);
    const auto out = render_offline_blocks(mixer, 8192, 512, 256);
    const float before = mutes ? 1.0f : 0.0f;
    for (std::size_t j = 0; j < 356; ++j) ASSERT_EQ(out[2 * j], before) << j;
    if (mutes) {
      EXPECT_LT(out[2 * 356], 1.0f);
    } else {
      EXPECT_GT(out[2 * 356], 0.0f);
    }
    EXPECT_EQ(mixer.strip(1)->muted, mutes);
    EXPECT_TRUE(mixer.pending_changes().empty());
  }
}

// A send's level or trim, or the strip's mute, changes at frame 100 of a block: the return
// hears the send's new amount from that frame (a pre-fader send with the fader down, so that
// only the send sounds), and not before.
TEST(MixerTimedSwitchesTest, ASendMovesOnItsFrame) {
  struct Case {
    const char* what;
    PendingParamKind kind;
    float value;
    float after;  // the output from frame 100 on, once the mute's ramp has settled
  };
  const Case cases[] = {
      {"send level", PendingParamKind::kSendLevel, 1.0f, kCentre},
      {"send trim", PendingParamKind::kSendTrim, 0.5f, 0.25f * kCentre},
      {"mute", PendingParamKind::kMute, 1.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Mixer mixer = engine_mixer();
    (void)mixer.insert_source(1, source());
    mixer.set_volume_db_now(1, -kInf);
    (void)mixer.set_track_sends(1, SendList{SendEntry{0.5f, 1.0f, 2, false}});
    render_offline_blocks(mixer, 0, 8192, 256);
    mixer.set_param(c.kind, 1, c.value, 100, 2);
    mixer.set_param(PendingParamKind::kSendLevel, 1, 1.0f, 100, 3);  // no such send: nothing
    const auto out = render_offline_blocks(mixer, 8192, 8192, 256);
    for (std::size_t j = 0; j < 100; ++j) ASSERT_FLOAT_EQ(out[2 * j], 0.5f * kCentre) << j;
    if (c.kind == PendingParamKind::kMute) {
      EXPECT_LT(out[2 * 100], 0.5f * kCentre);
      EXPECT_EQ(out[2 * 8191], c.after);
    } else {
      // A send's amount steps, as the send command's does: the ramp is the strip's.
      EXPECT_FLOAT_EQ(out[2 * 100], c.after);
      EXPECT_FLOAT_EQ(out[2 * 8191], c.after);
    }
    EXPECT_TRUE(mixer.pending_changes().empty());
  }
}

// A send changed by the page (for now) ends the send's own waiting changes; another target's
// stay.
TEST(MixerTimedSwitchesTest, ASendLevelForNowEndsItsWaitingChanges) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(1, source());
  (void)mixer.set_track_sends(1, SendList{SendEntry{0.5f, 1.0f, 2, false},
                                          SendEntry{0.5f, 1.0f, 3, false}});
  mixer.set_param(PendingParamKind::kSendLevel, 1, 0.1f, 500, 2);
  mixer.set_param(PendingParamKind::kSendLevel, 1, 0.1f, 500, 3);
  mixer.set_param(PendingParamKind::kSendTrim, 1, 0.1f, 500, 2);
  mixer.set_send_level(1, 2, 0.75f);
  ASSERT_EQ(mixer.pending_changes().size(), 2u);
  EXPECT_EQ(mixer.pending_changes()[0].target, 3u);
  EXPECT_EQ(mixer.pending_changes()[1].kind, PendingParamKind::kSendTrim);
  EXPECT_EQ((*mixer.sends_of(1))[0].gain, 0.75f);
}

// With the store of waiting changes full, a fade still plays in order and ends on its last
// value: the store keeps each target's last waiting value, or when every waiting change is a
// target of its own, a newer value replaces its target's. A target with nothing waiting takes
// its value at once (nothing older can land after it). Nothing allocates.
TEST(MixerTimedSwitchesTest, AFullStoreNeverPlaysATargetOutOfOrder) {
  for (const bool distinct : {false, true}) {
    SCOPED_TRACE(distinct ? "the store full of targets of their own" : "another lane fills it");
    Mixer mixer = engine_mixer();
    (void)mixer.insert_source(1, source());
    (void)mixer.insert_source(2, source());
    mixer.set_mute(2, true);  // heard: node 1 alone
    render_offline_blocks(mixer, 0, 256, 256);
    // The fade's first half waits; then the store fills.
    for (int step = 1; step <= 5; ++step) {
      mixer.set_volume_db(1, -2.0f * static_cast<float>(step),
                          static_cast<std::uint32_t>(100 * step));
    }
    for (std::uint64_t filler = 0; mixer.pending_changes().size() < Mixer::kPendingCapacity;
         ++filler) {
      const std::uint64_t node = distinct ? 1000 + filler : 2;
      mixer.set_pan(node, 0.0f, 2000 + static_cast<std::uint32_t>(filler));
    }
    {
      korvanel::testing::RealtimeGuard guard;
      for (int step = 6; step <= 10; ++step) {
        mixer.set_volume_db(1, -2.0f * static_cast<float>(step),
                            static_cast<std::uint32_t>(100 * step));
      }
      mixer.set_volume_db(7, -6.0f, 100);  // nothing waiting, no strip: nothing happens
      EXPECT_EQ(guard.violations(), 0u) << guard.report();
    }
    const auto out = render_offline_blocks(mixer, 256, 16384, 256);
    for (std::size_t j = 1; j < 16384; ++j) {
      ASSERT_LE(out[2 * j], out[2 * (j - 1)] + 1e-7f) << j;
    }
    EXPECT_NEAR(20.0 * std::log10(out[2 * 16383] / kCentre), -20.0, 0.01);
    EXPECT_FLOAT_EQ(mixer.strip(1)->volume, std::pow(10.0f, -1.0f));
  }
}

// A plan carries the compiler's copy of a strip (which may be older than what the page's
// commands and automation set on the strip) and the solo: the strip takes the solo alone, and
// its fader, pan and mute stay, with their waiting changes, whatever the plan's copy says.
TEST(MixerTimedSwitchesTest, APlanMovesOnlyTheSolo) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(1, source());
  render_offline_blocks(mixer, 0, 256, 256);
  RenderPlanCompiler compiler = RenderPlanCompiler::from_mixer(mixer);
  compiler.add_track_node(1, 0, false);
  // The page set the fader to 0 dB; automation moved the strip to -12 dB and hands out a mute
  // and a fader step.
  audio_graph::NodeParams page = compiler.node_params(1);
  page.gain = 1.0f;
  compiler.apply_params(1, page);
  mixer.set_volume_db(1, 0.0f, 0);
  mixer.set_volume_db(1, -12.0f, 0);
  mixer.set_param(PendingParamKind::kMute, 1, 1.0f, 1000);
  mixer.set_volume_db(1, -20.0f, 1000);

  for (const bool soloed : {true, false}) {
    SCOPED_TRACE(soloed ? "a solo" : "a copy with another fader, pan and mute");
    compiler.bump_generation();
    audio_graph::NodeParams stamp = compiler.node_params(1);
    stamp.solo = soloed;
    if (!soloed) {
      stamp.gain = 2.0f;
      stamp.pan = 0.5f;
      stamp.mute = true;
    }
    compiler.apply_params_stamped(1, stamp);
    (void)mixer.install_render_plan(compiler.build_plan());
    EXPECT_EQ(mixer.pending_changes().size(), 2u) << "the plan leaves the waiting changes";
    render_offline_blocks(mixer, 256, 256, 256);
    EXPECT_FLOAT_EQ(mixer.strip(1)->volume, std::pow(10.0f, -12.0f / 20.0f));
    EXPECT_FLOAT_EQ(mixer.strip(1)->pan, 0.0f);
    EXPECT_FALSE(mixer.strip(1)->muted);
    EXPECT_EQ(mixer.strip(1)->soloed, soloed);
  }
}

}  // namespace
}  // namespace daw::mixer
