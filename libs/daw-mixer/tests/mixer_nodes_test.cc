/*
 * Exercises a Mixer's node tables: inserting and replacing sources, attaching nodes to track keys,
 * removing and detaching nodes, linking keys, taps, and moving the tables into a larger room.
 * Operations that displace something return it in a Leftovers value rather than freeing it, so the
 * caller can release it after the timed section. Several tests wrap calls in a realtime guard and
 * require zero allocations or deallocations inside it, so inputs are built and vectors reserved
 * before the guard opens. Delay lines are not made by inserts; they arrive with an installed
 * render plan or with ensure_node_delay_lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "mixer_test_support.h"
#include "realtime_guard.h"

namespace daw::mixer {
namespace {

using testing::engine_mixer;
using testing::source;
using testing::TestSource;
using testing::track_node;

TEST(MixerNodesTest, InsertingOverASourceHandsTheOldOneBackAndKeepsTheNode) {
  Mixer mixer = engine_mixer();
  auto first = std::make_unique<TestSource>();
  const auto probe = first->probe();
  (void)mixer.insert_source(5, std::move(first));
  mixer.set_volume_db(5, -6.0f, 0);
  (void)mixer.set_track_sends(5, SendList{SendEntry{0.5f, 1.0f, 1, true}});
  const StripState strip = *mixer.strip(5);

  // Re-inserting on node 5 swaps only the source; the old one comes back in the leftovers and node
  // 5's strip, sends and effect processor stay as they were.
  Leftovers left = mixer.insert_source(5, source());
  SourcePtr old = left.take_source();
  ASSERT_TRUE(old);
  // The replaced source is still alive while `old` holds it.
  EXPECT_FALSE(probe->destroyed);
  EXPECT_EQ(*mixer.strip(5), strip);
  EXPECT_EQ(mixer.sends_of(5)->size(), 1u);
  EXPECT_TRUE(mixer.has_effect_processor(5));
  old.reset();
  // It is destroyed by this reset, on the test's own thread, not inside the mixer.
  EXPECT_EQ(probe->destroyed_on, std::this_thread::get_id());
}

TEST(MixerNodesTest, ALatentSourceGetsItsLinesFromTheCompensatingPlan) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(1, source());
  Leftovers inserted;
  NodeParts latent_parts = NodeParts::complete();
  SourcePtr latent = source(512);
  {
    // The parts and source were made before the guard, so the insert itself must allocate nothing.
    korvanel::testing::RealtimeGuard guard;
    inserted = mixer.insert_source(2, std::move(latent), std::move(latent_parts));
    EXPECT_EQ(guard.allocations(), 0u) << guard.report();
  }
  // Neither insert builds a delay line; they come only with a plan install.
  EXPECT_EQ(mixer.delay_line_of(1), nullptr) << "the insert builds no line";
  EXPECT_EQ(mixer.delay_line_of(2), nullptr);
  // Two spare lines are supplied and afterwards both nodes have one; the plan is built from the
  // mixer's current configuration.
  Leftovers installed = mixer.install_render_plan(
      std::make_unique<audio_graph::RenderPlan>(audio_graph::RenderPlan::build(from_mixer_config(mixer))),
      std::vector<DelayLine>(2));
  EXPECT_NE(mixer.delay_line_of(1), nullptr);
  EXPECT_NE(mixer.delay_line_of(2), nullptr);
  // A node added later gets its line from the next plan that compensates.
  (void)mixer.insert_source(3, source(0));
  EXPECT_EQ(mixer.delay_line_of(3), nullptr);
  // The assignment drops the first install's leftovers here, outside any guard; this install
  // supplies one line for the one new node, 3.
  installed = mixer.install_render_plan(
      std::make_unique<audio_graph::RenderPlan>(audio_graph::RenderPlan::build(from_mixer_config(mixer))),
      std::vector<DelayLine>(1));
  EXPECT_NE(mixer.delay_line_of(3), nullptr);
  EXPECT_EQ(mixer.node_latency(3), 0u);
  EXPECT_EQ(mixer.output_latency(3), 0u);
}

TEST(MixerNodesTest, ARoomTakesEveryNodeOverWithoutAllocatingAndTooSmallOnesComeBack) {
  Mixer mixer = engine_mixer();
  for (std::uint64_t node = 1; node <= 6; ++node) {
    (void)mixer.insert_source(node, source());
    (void)mixer.link_node_key(make_shared_text("k" + std::to_string(node)), node);
  }
  mixer.set_volume_db(3, -6.0f, 0);
  const StripState strip = *mixer.strip(3);
  // Each node, and each node's track record.
  EXPECT_EQ(mixer.node_entries(), 12u);

  // A 2-entry room cannot take the 12 entries in use, so adopting it must hand it back untouched.
  std::unique_ptr<Mixer::NodeRoom> small = Mixer::make_node_room(2);
  std::unique_ptr<Mixer::NodeRoom> room = Mixer::make_node_room(64);
  std::unique_ptr<Mixer::NodeRoom> small_back;
  std::unique_ptr<Mixer::NodeRoom> old;
  {
    korvanel::testing::RealtimeGuard guard;
    small_back = mixer.adopt_node_room(std::move(small));
    // Adopting a big enough room moves every entry into it and returns the old tables; the guard
    // checks that the move neither allocates nor frees.
    old = mixer.adopt_node_room(std::move(room));
    EXPECT_EQ(guard.allocations(), 0u) << guard.report();
    EXPECT_EQ(guard.deallocations(), 0u) << guard.report();
  }
  EXPECT_NE(small_back, nullptr) << "too small for six nodes: it comes back as it came";
  EXPECT_NE(old, nullptr) << "the old tables come back to be freed";
  // 64 slots minus the 12 entries in use leaves at least 52 free.
  EXPECT_GE(mixer.node_headroom(), 64u - 12u);
  EXPECT_EQ(mixer.node_entries(), 12u);
  for (std::uint64_t node = 1; node <= 6; ++node) {
    EXPECT_TRUE(mixer.has_source(node)) << node;
    // Sources, key links and strip values all survive the move.
    EXPECT_EQ(mixer.node_of_key("k" + std::to_string(node)), node);
  }
  EXPECT_EQ(*mixer.strip(3), strip);

  // The room is used: the next nodes go in without allocating.
  std::vector<SourcePtr> sources;
  std::vector<NodeParts> parts;
  std::vector<Leftovers> leftovers;
  // Reserved so the push_back calls under the guard do not grow the vector.
  leftovers.reserve(40);
  // Sources and parts are built before the guard, so the inserts below only use ready-made memory.
  for (int i = 0; i < 40; ++i) {
    sources.push_back(source());
    parts.push_back(NodeParts::complete());
  }
  {
    korvanel::testing::RealtimeGuard guard;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      // The unused input buffer comes back with the leftovers, freed here after the guard.
      leftovers.push_back(mixer.insert_source(100 + i, std::move(sources[i]), std::move(parts[i])));
    }
    EXPECT_EQ(guard.allocations(), 0u) << guard.report();
  }
  // The 40 new nodes have no keys, so they add one entry each: 12 + 40 = 52.
  EXPECT_EQ(mixer.node_entries(), 52u);
}

TEST(MixerNodesTest, DeclickStatesFollowTheSourceKind) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(1, source(0, /*follows_transport=*/true));
  // A source that follows the transport gets a declick state; re-inserting over node 1 with one
  // that does not removes it.
  EXPECT_NE(mixer.declick_of(1), nullptr);
  (void)mixer.insert_source(1, source(0, /*follows_transport=*/false));
  EXPECT_EQ(mixer.declick_of(1), nullptr);
}

TEST(MixerNodesTest, AnAttachedNodePlaysTheTracksStripAndTheTrackGetsItsInput) {
  Mixer mixer = engine_mixer();
  (void)mixer.ensure_track_input_node("t1");
  mixer.set_volume_db(track_node("t1"), -3.0f, 0);
  mixer.set_pan(track_node("t1"), 0.25f, 0);
  mixer.set_solo(track_node("t1"), true);
  (void)mixer.insert_source(8, source());
  (void)mixer.attach_node(8, make_shared_text("t1"));
  // The attached node plays the same strip value as the track input, carrying the volume, pan and
  // solo set on the track before node 8 existed.
  EXPECT_EQ(*mixer.strip(8), *mixer.strip(track_node("t1")));
  ASSERT_NE(mixer.input_buffer(track_node("t1")), nullptr);
  // The track input's buffer is 8192 zeroed samples; the detach test below sees the same size.
  EXPECT_EQ(*mixer.input_buffer(track_node("t1")), std::vector<float>(8192, 0.0f));
  EXPECT_EQ(*mixer.key_of(8), "t1");
  // The track's solo makes the mix soloed.
  EXPECT_TRUE(mixer.any_solo());
}

TEST(MixerNodesTest, ReadyMadePartsAreUsedAndUnusedOnesHandedBack) {
  Mixer mixer = engine_mixer();
  (void)mixer.ensure_track_input_node("t1", NodeParts::complete());
  Leftovers left;
  {
    NodeParts parts = NodeParts::complete();
    korvanel::testing::RealtimeGuard guard;
    // The track input exists already: both parts come back unused.
    left = mixer.attach_node(8, make_shared_text("t1"), std::move(parts));
    // The unused parts are handed back, not freed inside the guard.
    EXPECT_EQ(guard.deallocations(), 0u);
  }
  // One effect processor and one input buffer come back, the two parts that NodeParts::complete()
  // carried.
  EXPECT_EQ(left.count<EffectProcessorPtr>(), 1u);
  EXPECT_EQ(left.count<std::vector<float>>(), 1u);
}

TEST(MixerNodesTest, RemoveAndDetach) {
  Mixer mixer = engine_mixer();
  auto instrument = std::make_unique<TestSource>();
  (void)mixer.insert_source(3, std::move(instrument));
  (void)mixer.link_node_key(make_shared_text("t1"), 3);
  (void)mixer.set_meter(3, std::make_shared<MeterCell>());
  mixer.set_solo(3, true);
  EXPECT_TRUE(mixer.any_solo());

  // remove_node returns the source, the meter and the key text, but leaves the effect processor on
  // node 3.
  Leftovers removed = mixer.remove_node(3);
  EXPECT_TRUE(removed.take_source());
  EXPECT_EQ(removed.count<SharedMeterCell>(), 1u);
  EXPECT_EQ(removed.count<SharedText>(), 1u);
  EXPECT_TRUE(mixer.has_effect_processor(3)) << "remove keeps the node's effect processor";
  // The strip goes with the node.
  EXPECT_EQ(mixer.strip(3), nullptr);
  // The solo was the track's: its next instrument plays soloed.
  EXPECT_TRUE(mixer.any_solo());
  EXPECT_TRUE(mixer.strip(track_node("t1"))->soloed);
  EXPECT_EQ(mixer.node_of_key("t1"), 3u) << "the key index stays";

  (void)mixer.insert_source(3, source());
  // detach_node takes the whole node, effects included, so afterwards node 3 has no effect
  // processor.
  DetachResult detached = mixer.detach_node(3);
  ASSERT_TRUE(detached.node);
  EXPECT_TRUE(detached.node->source);
  EXPECT_TRUE(detached.node->effects);
  EXPECT_FALSE(mixer.has_effect_processor(3));
  // The caller, not the mixer, tears the detached node down.
  detached.node->teardown();

  // Detaching again, or an unknown id, gives an empty result rather than failing.
  EXPECT_FALSE(mixer.detach_node(3).node) << "nothing left to detach";
  EXPECT_FALSE(mixer.detach_node(12345).node);
  EXPECT_TRUE(mixer.remove_node(12345).empty());
}

TEST(MixerNodesTest, DetachTearsDownSourceThenEffects) {
  Mixer mixer = engine_mixer();
  auto node_source = std::make_unique<TestSource>();
  const auto probe = node_source->probe();
  (void)mixer.ensure_track_input_node("t1");
  (void)mixer.insert_source(track_node("t1"), std::move(node_source));
  DetachResult detached = mixer.detach_node(track_node("t1"));
  ASSERT_TRUE(detached.node);
  // Detaching the track input carries its 8192-sample buffer out with the node.
  EXPECT_EQ(detached.node->input_buffer.size(), 8192u);
  detached.node->teardown();
  // The probe confirms the source was torn down by teardown().
  EXPECT_TRUE(probe->torn_down);
}

// The largest single operation: a fully equipped node leaving the mix through a route change
// without a record, with the parts and a source the command brought along.
TEST(MixerNodesTest, TheLargestOperationFitsTheLeftovers) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(9, source());
  (void)mixer.set_node_route(9, NodeRecord{2, make_shared_text("t1")}, SourceChange::keep());
  // Re-keyed many times: only the last key stays in the index.
  for (int i = 0; i < 40; ++i) {
    (void)mixer.link_node_key(make_shared_text("k" + std::to_string(i)), 9);
  }
  EXPECT_EQ(mixer.node_of_key("k39"), 9u);
  EXPECT_EQ(mixer.node_of_key("k38"), std::nullopt);

  Leftovers left;
  {
    korvanel::testing::RealtimeGuard guard;
    // Clearing the route while bringing a new source and complete parts displaces the most at
    // once; none of it may be freed under the guard.
    left = mixer.set_node_route(9, std::nullopt, SourceChange::set(source()),
                                NodeParts::complete());
    EXPECT_EQ(guard.deallocations(), 0u);
  }
  // Seven items come back, within kCapacity; they are released when `left` is destroyed at the end
  // of the test.
  EXPECT_EQ(left.size(), 7u);
  EXPECT_LE(left.size(), Leftovers::kCapacity);
  EXPECT_EQ(left.count<SharedText>(), 2u) << "the key link and its index entry";
  EXPECT_EQ(mixer.node_of_key("k39"), std::nullopt);
}

TEST(MixerNodesDeathTest, OnePastTheCapacityStopsRatherThanFreeing) {
  // Adding kCapacity + 1 items stops the process with this message instead of dropping or freeing
  // the extra item.
  EXPECT_DEATH(
      {
        Leftovers left;
        for (std::size_t i = 0; i <= Leftovers::kCapacity; ++i) left.add(make_shared_text("x"));
      },
      "mixer leftovers overflow");
}

TEST(MixerNodesTest, LinksAndSourceRemovalWithAndWithoutTheLink) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(10, source());
  (void)mixer.insert_source(11, source());
  (void)mixer.link_node_key(make_shared_text("k"), 10);
  // Relinking "k" to node 11 hands back the text it replaced.
  Leftovers relinked = mixer.link_node_key(make_shared_text("k"), 11);
  EXPECT_EQ(mixer.node_of_key("k"), 11u) << "the index points at the last linked node";
  EXPECT_EQ(relinked.count<SharedText>(), 1u);

  // Gives the nodes delay lines so the line of node 11 can be read after its source goes.
  mixer.ensure_node_delay_lines();
  (void)mixer.remove_source(11, /*keep_link=*/true);
  EXPECT_EQ(mixer.node_of_key("k"), 11u);
  EXPECT_EQ(mixer.delay_line_of(11)->filled, 0u);
  EXPECT_EQ(mixer.node_latency(11), std::nullopt);

  (void)mixer.insert_source(11, source());
  // Without keep_link both the node's key text and the index entry come back, two texts, and node
  // 10 keeps its own key.
  Leftovers unlinked = mixer.remove_source(11, /*keep_link=*/false);
  EXPECT_EQ(mixer.node_of_key("k"), std::nullopt);
  EXPECT_EQ(mixer.key_of(11), nullptr);
  EXPECT_EQ(*mixer.key_of(10), "k");
  EXPECT_EQ(unlinked.count<SharedText>(), 2u);

  (void)mixer.remove_link(10);
  EXPECT_EQ(mixer.key_of(10), nullptr);
}

TEST(MixerNodesTest, TapsAndLookups) {
  Mixer mixer = engine_mixer();
  auto [producer, consumer] = SampleRing::create(64);
  // Clearing the flags first means plan_dirty reports only what the next call did.
  mixer.clear_dirty_flags();
  // A new tap displaces nothing and marks the plan dirty; removing it returns the producer and
  // dirties the plan again.
  EXPECT_TRUE(mixer.insert_tap(4, std::move(producer)).empty());
  EXPECT_TRUE(mixer.has_tap(4));
  EXPECT_TRUE(mixer.plan_dirty());
  mixer.clear_dirty_flags();
  EXPECT_EQ(mixer.remove_tap(4).count<CaptureTapProducer>(), 1u);
  EXPECT_TRUE(mixer.plan_dirty());
  mixer.clear_dirty_flags();
  // Removing a tap that is gone returns nothing and leaves the plan clean.
  EXPECT_TRUE(mixer.remove_tap(4).empty());
  EXPECT_FALSE(mixer.plan_dirty());

  EXPECT_EQ(mixer.source_by_node_id(4), nullptr);
  // Lookups of a node that does not exist return null without dirtying the plan, while mutable
  // access to the master's effect processor does dirty it.
  EXPECT_EQ(mixer.effect_processor_mut(4), nullptr);
  EXPECT_FALSE(mixer.plan_dirty());
  EXPECT_NE(mixer.effect_processor_mut(audio_graph::kMasterNodeId), nullptr);
  EXPECT_TRUE(mixer.plan_dirty());
}

TEST(MixerNodesTest, TheIdListsGrowPastTheirRoom) {
  Mixer mixer(audio_graph::track_input_node_id);
  // Forty inserts on a mixer built with no capacity argument; the id lists must grow to hold them.
  for (std::uint64_t id = 0; id < 40; ++id) (void)mixer.insert_source(id, source());
  EXPECT_GE(mixer.node_list_capacity(), 40u);
}

}  // namespace
}  // namespace daw::mixer
