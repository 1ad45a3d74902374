/*
 * Tests of the mixer's block loop and plan installation. Each test builds a fresh mixer through
 * engine_mixer and inserts test sources. It then renders with render_offline_blocks, or calls
 * prepare_render_plan before process. Changes queued with a frame are checked against the rendered
 * samples and against pending_changes(), which holds only what still waits. Buffers hold two
 * samples per frame, so sample 2*j is frame j's first channel. RealtimeGuard scopes count
 * allocations, frees and locks inside the block path and inside installs, and the Install tests
 * check what the install calls hand back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "daw/mixer/render_plan_compiler.h"
#include "mixer_test_support.h"
#include "realtime_guard.h"

namespace daw::mixer {
namespace {

using audio_graph::folder_bus_node_id;
using audio_graph::return_bus_node_id;
using testing::engine_mixer;
using testing::first_sound;
using testing::ImpulseSource;
using testing::render_offline_blocks;
using testing::source;
using testing::TestSource;

// Negated and passed as dB, it asks a strip for silence, which the ramp tests expect to end at
// exactly 0.0.
constexpr float kInf = std::numeric_limits<float>::infinity();
using Phase = Mixer::TransportPhase;

TEST(MixerProcessTest, ZeroRateAndOddLengths) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(1, source());
  mixer.prepare_render_plan();
  // The 5.0 fill makes any sample the mixer leaves unwritten show up in the comparison.
  std::vector<float> out(64, 5.0f);
  // A sample rate of 0 still overwrites the whole buffer, here with zeros.
  mixer.process(0, 0, out, Phase::kPlaying);
  EXPECT_EQ(out, std::vector<float>(64, 0.0f));

  std::vector<float> odd(65, 5.0f);
  // 65 samples hold 32 whole frames (samples 0..63) and one stray sample.
  mixer.process(0, 48000, odd, Phase::kPlaying);
  // Sample 63 is the second channel of frame 31, the last whole frame, so it carries the source's
  // 1.0.
  EXPECT_EQ(odd[63], 1.0f);
  EXPECT_EQ(odd[64], 0.0f) << "the odd final sample is cleared and never mixed";
}

TEST(MixerProcessTest, AFreshStripAndTheMasterPassTheSourceThroughAtUnity) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(1, source());
  // 1024 frames in blocks of 256 give 2048 samples, and unity strips leave every one at the
  // source's 1.0.
  const auto out = render_offline_blocks(mixer, 0, 1024, 256);
  EXPECT_EQ(out, std::vector<float>(2048, 1.0f));
}

TEST(MixerProcessTest, AVolumeChangeRampsAndSettlesAtItsTarget) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(1, source());
  // The first 512 frames play at unity, so the ramp below starts from a settled strip.
  render_offline_blocks(mixer, 0, 512, 512);
  mixer.set_volume_db_now(1, -kInf);
  const auto out = render_offline_blocks(mixer, 512, 8192, 512);
  // The ramp has begun by the block's first frame but has taken only a small step: between 0.99
  // and 1.0.
  EXPECT_LT(out[0], 1.0f);
  EXPECT_GT(out[0], 0.99f);
  // Each frame's first channel is at most the one before it, so the fade never climbs back.
  for (std::size_t i = 2; i < out.size(); i += 2) ASSERT_LE(out[i], out[i - 2]) << i;
  EXPECT_EQ(out[2 * 4095], 0.0f) << "snapped to silence well within 4096 frames";
}

TEST(MixerProcessTest, ARampBackToUnityArrivesExactly) {
  // Near 1 a step of the ramp's curve stops moving the value 7e-6 short of it: a strip or the
  // master that came back to 0 dB from below must play as one set to 0 dB from the start.
  for (const std::uint64_t strip : {std::uint64_t{1}, audio_graph::kMasterNodeId}) {
    Mixer settled = engine_mixer();
    (void)settled.insert_source(1, source());
    settled.set_volume_db_now(strip, 0.0f);
    // The reference: the first 256 frames of a strip that was at 0 dB from the start.
    const std::vector<float> due = render_offline_blocks(settled, 0, 256, 256);
    for (const float from_db : {-6.0f, -kInf}) {
      SCOPED_TRACE(::testing::Message() << "strip " << strip << " from " << from_db << " dB");
      Mixer mixer = engine_mixer();
      (void)mixer.insert_source(1, source());
      // Frames 0..511, then 24000 frames at from_db, then 48000 frames back at 0 dB, so the
      // compared block starts at 512 + 24000 + 48000 = 72512.
      render_offline_blocks(mixer, 0, 512, 256);
      mixer.set_volume_db_now(strip, from_db);
      render_offline_blocks(mixer, 512, 24000, 256);
      mixer.set_volume_db_now(strip, 0.0f);
      render_offline_blocks(mixer, 24512, 48000, 256);
      // An exact comparison, not a tolerance: the returned ramp must land on unity itself.
      EXPECT_EQ(render_offline_blocks(mixer, 72512, 256, 256), due);
    }
  }
}

TEST(MixerProcessTest, AQueuedPanTakesEffectAtItsFrame) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(1, source());
  render_offline_blocks(mixer, 0, 64, 64);
  // The frame is counted from the start of the next block, which covers frames 64..127.
  mixer.set_pan(1, 1.0f, 10);
  const auto out = render_offline_blocks(mixer, 64, 64, 64);
  // Frames 0..9 of that block still play unpanned.
  for (std::size_t j = 0; j < 10; ++j) ASSERT_EQ(out[2 * j], 1.0f) << j;
  EXPECT_LT(out[2 * 10], 1.0f);
  // A change that has been applied leaves the queue.
  EXPECT_TRUE(mixer.pending_changes().empty());
}

TEST(MixerProcessTest, ChangesNoStripReachedTakeEffectAtTheBlocksEnd) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(1, source());
  render_offline_blocks(mixer, 0, 64, 64);
  mixer.set_volume_db(audio_graph::kMasterNodeId, -kInf, 5);
  const auto block = render_offline_blocks(mixer, 64, 64, 64);
  // The master's change applies after the node pass: the master ramps from there.
  EXPECT_LT(block[2 * 63], block[0]);
  // -inf dB is held as a linear volume of exactly 0.0 once the block has run.
  EXPECT_EQ(mixer.master_strip().volume, 0.0f);
  EXPECT_TRUE(mixer.pending_changes().empty());
}

TEST(MixerProcessTest, AChangePastTheBlockTakesEffectAtItsFrameInALaterBlock) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(1, source());
  render_offline_blocks(mixer, 0, 64, 64);
  mixer.set_pan(1, 1.0f, 1000);  // frame 1000 from here: the 16th block of 64, frame 40
  const auto first = render_offline_blocks(mixer, 64, 64, 64);
  EXPECT_EQ(first, std::vector<float>(128, 1.0f)) << "nothing changes before its frame";
  ASSERT_EQ(mixer.pending_changes().size(), 1u);
  // After one 64-frame block the waiting change is rebased: 1000 - 64 = 936 frames from the next
  // block.
  EXPECT_EQ(mixer.pending_changes()[0].frame_offset, 1000u - 64u);
  // These 1024 frames start at 128, so the pan lands at index 936 of them, the absolute frame 64 +
  // 1000 = 1064.
  const auto rest = render_offline_blocks(mixer, 128, 1024, 64);
  const std::size_t at = 1000 - 64;
  for (std::size_t j = 0; j < at; ++j) ASSERT_EQ(rest[2 * j], 1.0f) << j;
  EXPECT_LT(rest[2 * at], 1.0f);
  EXPECT_TRUE(mixer.pending_changes().empty());
}

// At a transport jump every change waiting for a frame belongs to the old position, whether it
// already waited through a block or came with the block's commands; the new position's
// changes come after the jump.
TEST(MixerProcessTest, AJumpDropsEveryChangeWaitingForAFrame) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(1, source());
  // Queued before any block, this pan waits through the first block.
  mixer.set_pan(1, 1.0f, 1000);
  render_offline_blocks(mixer, 0, 64, 64);
  // Queued with no block after it, this change never waited through one; the drop below still
  // clears it.
  mixer.set_volume_db(1, -6.0f, 100);
  mixer.drop_waiting_changes();
  EXPECT_TRUE(mixer.pending_changes().empty());
  mixer.set_gain_trim_db(1, -6.0f, 200);  // the new position's window
  const auto out = render_offline_blocks(mixer, 64, 2048, 64);
  EXPECT_EQ(out[2 * 199], 1.0f) << "nothing changed before the trim's frame";
  EXPECT_LT(out[2 * 1500], 1.0f) << "the trim came";
  // An unpanned source gives equal channels, while the pan to 1.0 would have split them.
  EXPECT_FLOAT_EQ(out[2 * 1500], out[2 * 1500 + 1]) << "the dropped pan never came";
}

TEST(MixerProcessTest, PathsOfDifferentLatencyArriveTogether) {
  Mixer mixer = engine_mixer();
  // The second source is late by its own latency; the first is held back to meet it.
  (void)mixer.insert_source(1, std::make_unique<ImpulseSource>(1000, 1.0f, 0));
  (void)mixer.insert_source(2, std::make_unique<ImpulseSource>(1064, 1.0f, 64));
  // Blocks of 300 put frame 1064 in the middle of the fourth block (900..1199), so the delay is
  // not aligned to a block edge.
  const auto out = render_offline_blocks(mixer, 0, 2048, 300);
  // The first impulse, at 1000, is held back by the plan's 64-frame latency to meet the second at
  // 1064, and together they sum to 2.0.
  EXPECT_EQ(first_sound(out), 1064);
  EXPECT_EQ(out[2 * 1064], 2.0f);
  EXPECT_EQ(mixer.installed_plan().max_latency(), 64u);
}

TEST(MixerProcessTest, ChunkedOfflineRenderEqualsBlockByBlock) {
  // Both renders need the same starting mixer, so one lambda builds each.
  const auto build = [] {
    Mixer mixer = engine_mixer();
    (void)mixer.insert_source(1, std::make_unique<ImpulseSource>(3000, 0.5f));
    (void)mixer.insert_source(2, source());
    mixer.set_volume_db_now(2, -6.0f);
    (void)mixer.set_track_sends(1, SendList{SendEntry{1.0f, 1.0f, 0, true}});
    return mixer;
  };
  // The chunked render starts at frame 100 at 48000 Hz.
  OfflineRenderState state{build(), 100, 48000};
  // 20000 samples are 10000 frames, which is why the position ends at 100 + 10000.
  std::vector<float> chunked(20000);
  render_offline_chunked(state, chunked);
  EXPECT_EQ(state.position, 100u + 10000u);
  Mixer blockwise = build();
  EXPECT_EQ(chunked, render_offline_blocks(blockwise, 100, 10000, 4096));
}

TEST(MixerProcessTest, SoloKeepsTracksInsideASoloedFolderChainAudible) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(1, source());  // into folder 3, which feeds folder 7
  (void)mixer.insert_source(2, source());  // straight to the master
  mixer.set_node_output(1, 1, 3);
  mixer.set_bus_route(3, true, 7);
  mixer.set_solo(folder_bus_node_id(7), true);
  EXPECT_TRUE(mixer.any_solo());
  const auto out = render_offline_blocks(mixer, 0, 256, 256);
  // Track 2 alone would add 1.0, so 1.0 rather than 2.0 shows it was silenced by the solo.
  EXPECT_EQ(out[0], 1.0f) << "only the track inside the soloed folder chain sounds";
}

TEST(MixerProcessTest, PreFaderSendsFollowThePanButNotTheFaderOrMute) {
  struct Case {
    const char* what;
    bool post_fader;
    bool muted;
    float expected;
  };
  // The pre-fader expectation is the send's 0.5 times the centre's 0.70710677, about 0.35355.
  const Case cases[] = {
      // Any setter applies the constant-power law: centre is 0.7071 on each side.
      {"pre-fader with the fader down", false, false, 0.5f * 0.70710677f},
      {"post-fader with the fader down", true, false, 0.0f},
      {"pre-fader muted", false, true, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Mixer mixer = engine_mixer();
    (void)mixer.insert_source(1, source());
    mixer.set_volume_db_now(1, -kInf);
    mixer.set_mute(1, c.muted);
    (void)mixer.set_track_sends(1, SendList{SendEntry{0.5f, 1.0f, 2, c.post_fader}});
    const auto out = render_offline_blocks(mixer, 0, 256, 256);
    EXPECT_NEAR(out[2 * 255], c.expected, 1e-6f);
  }
}

TEST(MixerProcessTest, TransportFollowingSourcesFadeOutThenStopRendering) {
  Mixer mixer = engine_mixer();
  auto clip = std::make_unique<TestSource>(0, /*follows_transport=*/true);
  (void)mixer.insert_source(1, std::move(clip));
  (void)mixer.insert_source(2, std::make_unique<TestSource>(0, false, 0.0f));  // silent, always on
  mixer.prepare_render_plan();
  // 512 samples are 256 frames, hence the positions 0, 256 and 512 of the three blocks.
  std::vector<float> out(512);
  mixer.process(0, 48000, out, Phase::kPlaying);
  EXPECT_EQ(out[0], 1.0f);
  // kStopping fades the transport-following source within the block: near full at its first frame,
  // 0.0 at its last.
  mixer.process(256, 48000, out, Phase::kStopping);
  EXPECT_GT(out[0], 0.9f);
  EXPECT_EQ(out[2 * 255], 0.0f);
  mixer.process(512, 48000, out, Phase::kStopped);
  // Once stopped, the transport-following source adds nothing, and the other source is silent.
  EXPECT_EQ(out, std::vector<float>(512, 0.0f));
}

TEST(MixerProcessTest, SkipFramesAdvancesOnlyRoutedSources) {
  Mixer mixer = engine_mixer();
  auto routed = std::make_unique<ImpulseSource>(0);
  auto routed_calls = routed->calls();
  auto other = std::make_unique<ImpulseSource>(0);
  auto other_calls = other->calls();
  (void)mixer.set_node_route(1, NodeRecord{1, nullptr}, SourceChange::set(std::move(routed)));
  (void)mixer.insert_source(2, std::move(other));
  // Over one 8192-frame skip, the source set through set_node_route is called once, and the one
  // added through insert_source is not called at all.
  mixer.skip_frames(0, 48000, 8192);
  EXPECT_EQ(*routed_calls, 1);
  EXPECT_EQ(*other_calls, 0);
}

TEST(MixerProcessTest, TheBlockAllocatesNothing) {
  // The setup touches a latent source, folder routing, a send, meters, a tap and queued changes,
  // so the guarded blocks run each of those paths.
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(1, source(0, true));
  (void)mixer.insert_source(2, std::make_unique<ImpulseSource>(700, 1.0f, 32));
  mixer.set_node_output(1, 1, 2);
  mixer.set_bus_route(2, true, 4);
  (void)mixer.set_track_sends(2, SendList{SendEntry{0.5f, 1.0f, 1, false}});
  (void)mixer.set_meter(1, std::make_shared<MeterCell>());
  (void)mixer.set_master_meter(std::make_shared<MeterCell>());
  auto [producer, consumer] = SampleRing::create(4096);
  (void)mixer.insert_tap(1, std::move(producer));
  mixer.prepare_render_plan();
  std::vector<float> out(2 * 512);
  mixer.set_pan(1, 0.3f, 100);
  mixer.set_volume_db(audio_graph::kMasterNodeId, -3.0f, 200);
  // The guard starts after all setup, so only the four blocks and the skip below are counted.
  korvanel::testing::RealtimeGuard guard;
  for (std::uint64_t block = 0; block < 4; ++block) {
    // The last block stops the transport, so the fade path is counted too.
    mixer.process(block * 512, 48000, out, block < 3 ? Phase::kPlaying : Phase::kStopping);
  }
  mixer.skip_frames(0, 48000, 8192);
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.deallocations(), 0u);
  EXPECT_EQ(guard.locks(), 0u);
}

// A capture ring with room for an odd number of samples takes whole stereo frames only, so
// the reader never lands between the two channels of a frame.
TEST(MixerProcessTest, ACaptureTapTakesWholeFramesOnly) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(1, source(0, true));
  // Room for 7 samples while a 4-frame block offers 8.
  auto [producer, consumer] = SampleRing::create(7);
  (void)mixer.insert_tap(1, std::move(producer));
  mixer.prepare_render_plan();
  std::vector<float> out(2 * 4);
  mixer.process(0, 48000, out, Phase::kPlaying);
  std::vector<float> taken(8);
  // Only 3 whole frames fit in 7 samples, so the reader gets 6 and the odd slot stays empty.
  EXPECT_EQ(consumer.read(taken), 6u);
}

TEST(MixerInstallTest, TapLayoutsThatDoNotFitComeBack) {
  Mixer mixer = engine_mixer();
  auto layout = std::make_unique<TapLayout>();
  // With 81 entries the layout does not fit, and the offered pointer itself comes back unchanged.
  layout->entries.resize(81);
  layout->generation = {5};
  const TapLayout* offered = layout.get();
  auto returned = mixer.install_tap_layout(std::move(layout));
  EXPECT_EQ(returned.get(), offered);
  // The refused layout leaves the installed generation where it was.
  EXPECT_EQ(mixer.tap_bank().installed_generation(), TapLayoutGeneration{0});

  auto fits = std::make_unique<TapLayout>();
  fits->entries = {TapLayoutEntry::track(1)};
  fits->generation = {6};
  korvanel::testing::RealtimeGuard guard;
  auto old = mixer.install_tap_layout(std::move(fits));
  EXPECT_EQ(guard.violations(), 0u);
  // A layout that fits is swapped in, and the call returns the one it replaced.
  EXPECT_EQ(old->generation, TapLayoutGeneration{0});
  EXPECT_EQ(mixer.tap_bank().active_tap_count(), 1u);
}

// A value for now (the page's hand, a controller) supersedes what its target still has
// waiting; the strip's other values keep waiting.
TEST(MixerProcessTest, AValueForNowEndsTheWaitingChangesOfItsTarget) {
  const auto kinds = [](Mixer& mixer) {
    // The waiting changes are listed by kind, in the order pending_changes() holds them.
    std::vector<PendingParamKind> waiting;
    for (const PendingParamChange& change : mixer.pending_changes())
      waiting.push_back(change.kind);
    return waiting;
  };
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(1, source());
  (void)mixer.insert_source(2, source());
  render_offline_blocks(mixer, 0, 64, 64);
  mixer.set_volume_db(1, -20.0f, 1000);
  mixer.set_pan(1, 0.5f, 500);
  mixer.set_volume_db(2, -20.0f, 1000);
  // A frame-0 volume for node 1 removes node 1's waiting volume, but leaves node 1's pan and node
  // 2's volume.
  mixer.set_volume_db(1, -6.0f, 0);
  EXPECT_EQ(kinds(mixer), (std::vector{PendingParamKind::kPan, PendingParamKind::kVolume}));
  EXPECT_EQ(mixer.pending_changes()[1].node, 2u) << "another strip's change stays";
}

TEST(MixerInstallTest, ANewPlanIdentityEndsEarlierSolos) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(1, source());
  mixer.set_solo(1, true);
  ASSERT_TRUE(mixer.any_solo());
  audio_graph::RenderGraph graph(16, 16);
  const auto plan_of = [&](std::uint64_t generation) {
    graph.generation = generation;
    return std::make_unique<audio_graph::RenderPlan>(audio_graph::RenderPlan::build(graph));
  };
  (void)mixer.install_render_plan(plan_of(0));
  // Installing a plan of identity 0 leaves the solos as they were.
  EXPECT_TRUE(mixer.any_solo()) << "identity 0 keeps the solos";
  (void)mixer.install_render_plan(plan_of(4));
  EXPECT_FALSE(mixer.any_solo());
  // An install of a different identity clears the solos and moves solo_generation to 2.
  EXPECT_EQ(mixer.solo_generation(), 2u);
  // The same identity again leaves solo_generation at 2 and hands the offered plan back as a
  // leftover.
  Leftovers same = mixer.install_render_plan(plan_of(4));
  EXPECT_EQ(mixer.solo_generation(), 2u);
  EXPECT_EQ(same.count<std::unique_ptr<audio_graph::RenderPlan>>(), 1u);
}

TEST(MixerInstallTest, ACompensatingPlanBringsItsDelayLines) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(1, source());
  (void)mixer.insert_source(2, source());  // the latency is the plan's (an effect, say)
  mixer.clear_dirty_flags();
  audio_graph::RenderGraph graph(16, 16);
  graph.add_source_node(1, 0, false);
  graph.add_source_node(2, 64, false);
  auto plan = std::make_unique<audio_graph::RenderPlan>(audio_graph::RenderPlan::build(graph));
  ASSERT_EQ(plan->max_latency(), 64u);
  // Three lines are offered for two nodes, so one is left over.
  std::vector<DelayLine> lines(3);
  Leftovers left;
  {
    // The guard covers only the install, so building the plan and the lines above is not counted.
    korvanel::testing::RealtimeGuard guard;
    left = mixer.install_render_plan(std::move(plan), std::move(lines));
    EXPECT_EQ(guard.allocations(), 0u);
  }
  EXPECT_NE(mixer.delay_line_of(1), nullptr);
  EXPECT_NE(mixer.delay_line_of(2), nullptr);
  EXPECT_EQ(left.count<DelayLine>(), 1u) << "the line not needed comes back";
}

}  // namespace
}  // namespace daw::mixer

namespace daw::mixer {
namespace {

TEST(MixerBusesTest, FoldersMixBeforeTheReturnsTheySendTo) {
  Mixer mixer = testing::engine_mixer();
  (void)mixer.insert_source(1, testing::source());
  // Source 1 feeds folder 2, and the folder's strip carries the post-fader send of 0.5 into return
  // 3.
  mixer.set_node_output(1, 1, 2);
  (void)mixer.set_track_sends(audio_graph::folder_bus_node_id(2),
                              SendList{SendEntry{0.5f, 1.0f, 3, true}});
  const auto out = testing::render_offline_blocks(mixer, 0, 256, 256);
  EXPECT_EQ(out[0], 1.5f) << "the folder itself plus its send through return 3";
}

TEST(MixerBusesTest, AReturnKeepsDrainingItsCompensationAfterItsInputStops) {
  Mixer mixer = testing::engine_mixer();
  (void)mixer.insert_source(1, std::make_unique<testing::ImpulseSource>(200));
  (void)mixer.set_track_sends(1, SendList{SendEntry{1.0f, 1.0f, 0, true}});
  testing::add_latency_effect(mixer, audio_graph::return_bus_node_id(1), 100);
  // The impulse at 200 is delayed by the return's 100 frames on both paths to frame 300, past this
  // first block's 256.
  const auto first = testing::render_offline_blocks(mixer, 0, 256, 256);
  EXPECT_EQ(testing::first_sound(first), -1) << "both paths wait for the slowest return";
  (void)mixer.set_track_sends(1, std::nullopt);
  // Frame 300 is index 44 of the block from 256; the direct path and the return, though no longer
  // fed, each give 1.0 there.
  const auto second = testing::render_offline_blocks(mixer, 256, 256, 256);
  EXPECT_EQ(second[2 * 44], 2.0f) << "the direct path and the draining return arrive together";
  mixer.teardown_effects();
}

TEST(MixerBusesTest, ResettingAfterAJumpSilencesWhatTheLinesHold) {
  Mixer mixer = testing::engine_mixer();
  (void)mixer.insert_source(1, std::make_unique<testing::ImpulseSource>(200));
  (void)mixer.insert_source(2, testing::source(64));  // a latent path: compensation runs
  // Silencing path 2 leaves only the impulse audible, while its 64-frame latency still delays path
  // 1.
  mixer.set_volume_db_now(2, -std::numeric_limits<float>::infinity());
  // The impulse at 200 is due at 264, just past this block.
  const auto first = testing::render_offline_blocks(mixer, 0, 256, 256);
  EXPECT_EQ(testing::first_sound(first), -1) << "the impulse waits 64 frames in its line";
  mixer.reset_render_state();
  // Frame 264 is index 8 here, and the reset has emptied the line that held the impulse.
  const auto second = testing::render_offline_blocks(mixer, 256, 256, 256);
  EXPECT_EQ(testing::first_sound(second), -1) << "what the line held is gone after the jump";
}

}  // namespace
}  // namespace daw::mixer
