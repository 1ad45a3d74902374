/*
 * Tests how a Mixer starts out and how it is set up. The tests cover fresh state, insertion
 * without allocating, the id hash for track inputs, and folder order and latency. They also cover
 * delay compensation in the routing graph, resolution of source keys, dependency order between
 * nodes, replacement from device config, and delay lines that are created only when asked for.
 * Several tests call teardown_effects after adding latency effects.
 */
#include <gtest/gtest.h>

#include <vector>

#include "daw/audio_graph/routing.h"
#include "daw/core/runtime_id.h"
#include "mixer_test_support.h"
#include "realtime_guard.h"

namespace daw::mixer {
namespace {

using audio_graph::folder_bus_node_id;
using audio_graph::kMasterNodeId;
using audio_graph::return_bus_node_id;
using testing::engine_mixer;
using testing::source;

TEST(MixerConstructionTest, AFreshMixerIsEmptyWithUnityBuses) {
  const Mixer mixer(audio_graph::track_input_node_id);
  EXPECT_TRUE(mixer.installed_plan().entries().empty());
  EXPECT_EQ(mixer.installed_plan().generation(), 0u);
  EXPECT_EQ(mixer.solo_generation(), 1u);
  EXPECT_TRUE(mixer.plan_dirty());
  EXPECT_FALSE(mixer.order_dirty());
  EXPECT_FALSE(mixer.any_solo());
  EXPECT_EQ(mixer.tap_bank().installed_generation(), TapLayoutGeneration{0});
  EXPECT_EQ(mixer.tap_bank().tap_capacity(), 80u);
  EXPECT_EQ(mixer.tap_layout().entries.size(), 0u);
  EXPECT_EQ(mixer.graph_tables().entry_count(), 0u);
  EXPECT_FALSE(mixer.has_master_delay_line());
  // All 16 return buses and all 16 folder buses exist from the start with a default StripState and
  // no delay line.
  for (std::size_t i = 0; i < 16; ++i) {
    for (const std::uint64_t id : {return_bus_node_id(i), folder_bus_node_id(i)}) {
      const StripState* strip = mixer.strip(id);
      ASSERT_NE(strip, nullptr);
      EXPECT_EQ(*strip, StripState{});
    }
    EXPECT_FALSE(mixer.has_return_delay_line(static_cast<std::uint8_t>(i)));
    EXPECT_EQ(mixer.bus_route(static_cast<std::uint8_t>(i)), BusRoute{});
  }
  // The master strip exists too, with unity left pan.
  EXPECT_EQ(mixer.strip(kMasterNodeId)->pan_left, 1.0f);
  // An id the mixer never created gives null rather than a default strip.
  EXPECT_EQ(mixer.strip(12345), nullptr);
}

TEST(MixerConstructionTest, InsertingUpToTheCapacityAllocatesNothing) {
  Mixer mixer = engine_mixer(8);
  std::vector<SourcePtr> sources;
  std::vector<NodeParts> parts;
  for (int i = 0; i < 8; ++i) {
    sources.push_back(source(0, i % 2 == 0));
    NodeParts node_parts;
    // The effect chains and sources are built before the guard, so only insert_source and
    // set_volume_db run inside it.
    node_parts.effects = engine::PluginEffectChain::new_boxed(Mixer::kEffectBlockFrames);
    parts.push_back(std::move(node_parts));
  }
  std::vector<Leftovers> leftovers;
  leftovers.reserve(8);
  {
    // The guard counts allocations, deallocations and lock acquisitions within its scope. All
    // three must stay at zero.
    korvanel::testing::RealtimeGuard guard;
    for (std::uint64_t i = 0; i < 8; ++i) {
      leftovers.push_back(mixer.insert_source(100 + i, std::move(sources[i]), std::move(parts[i])));
      mixer.set_volume_db(100 + i, -6.0f, 0);
    }
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.deallocations(), 0u);
    EXPECT_EQ(guard.locks(), 0u);
  }
  EXPECT_EQ(mixer.node_count(), 8u);
  // Empty leftovers mean no insertion displaced anything that would need freeing.
  for (auto& left : leftovers) EXPECT_TRUE(left.empty());
}

TEST(MixerConstructionTest, TrackInputHasherIsSipHashPlusTwoToThe31) {
  SipHasher13 hasher(0, 0);
  // The expected id hashes a prefix, a 0xFF separator, the track id and another 0xFF, and then
  // adds 0x80000000, which is 2^31.
  hasher.write("__daw_mixer_track_input__:");
  hasher.write_u8(0xFF);
  hasher.write("track-1");
  hasher.write_u8(0xFF);
  const std::uint64_t expected = hasher.finish() + 0x80000000ULL;
  EXPECT_EQ(mixer_track_input_node_id("track-1"), expected);
  EXPECT_EQ(mixer_track_input_node_id("track-1"), expected);
  // The mixer's id differs from the one audio_graph computes for the same track.
  EXPECT_NE(mixer_track_input_node_id("track-1"), audio_graph::track_input_node_id("track-1"));
}

TEST(MixerConstructionTest, FolderBusOrderAndLatency) {
  Mixer mixer = engine_mixer();
  testing::add_latency_effect(mixer, folder_bus_node_id(3), 100);
  mixer.clear_dirty_flags();
  // The duplicate 3 and the out-of-range 20 are dropped. The listed slots come first, then every
  // slot not named, in ascending order.
  const std::vector<std::uint8_t> order{3, 3, 1, 20};
  // Folder 3 reports 28 and already has 100 from its effect, which gives the maximum of 128. The
  // entry for slot 16 is out of range and ignored.
  const std::vector<FolderLatencyRecord> latencies{{3, 28}, {1, 5}, {16, 999999}};
  mixer.set_folder_bus_order(order, latencies);
  const std::vector<std::uint8_t> expected{3, 1, 0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(std::vector<std::uint8_t>(mixer.folder_order().begin(), mixer.folder_order().end()),
            expected);
  EXPECT_EQ(mixer.max_folder_latency(), 128u);
  EXPECT_TRUE(mixer.plan_dirty());
  EXPECT_EQ(mixer.bus_effect_latency(3), 100u);
  // An out-of-range bus reports 0 rather than failing.
  EXPECT_EQ(mixer.bus_effect_latency(16), 0u);
  mixer.teardown_effects();
}

TEST(MixerConstructionTest, AnswersTheRoutingGraphForFolderDelays) {
  Mixer mixer = engine_mixer();
  // Puts 256 samples of latency on folder 0, which slot map f1 uses below.
  testing::add_latency_effect(mixer, folder_bus_node_id(0), 256);

  audio_graph::RoutingGraphInput input;
  input.master_id = "master";
  input.tracks.push_back({std::nullopt, std::nullopt, "t1", {}, std::string("f1")});
  input.tracks.push_back({std::nullopt, std::nullopt, "t2", {}, std::nullopt});
  input.folders.push_back({std::nullopt, "f1", {}, std::nullopt});
  const audio_graph::FolderSlots slots{{"f1", 0}};
  const auto graph = audio_graph::RoutingGraph::build(input, slots, mixer);
  ASSERT_TRUE(graph) << graph.error();
  // The path through the folder is the slowest: the track beside it waits for the folder.
  EXPECT_EQ(graph->compensation.at(audio_graph::RenderNodeKind::track("t2")), 256u);
  EXPECT_EQ(graph->compensation.at(audio_graph::RenderNodeKind::folder("f1")), 0u);
  mixer.teardown_effects();
}

TEST(MixerConstructionTest, ResolvesSourceKeysThroughTheHasherThenTheLinks) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(testing::track_node("t1"), source());
  EXPECT_TRUE(mixer.resolve_source_key("t1").found);
  EXPECT_EQ(mixer.resolve_source_key("t1").node, testing::track_node("t1"));

  (void)mixer.link_node_key(make_shared_text("t2"), 77);
  EXPECT_FALSE(mixer.resolve_source_key("t2").found) << "linked, but without a source";
  // The linked node is reported even when no source is found.
  EXPECT_EQ(mixer.resolve_source_key("t2").node, 77u);
  (void)mixer.insert_source(77, source());
  EXPECT_TRUE(mixer.resolve_source_key("t2").found);
  EXPECT_FALSE(mixer.resolve_source_key("t3").found);
}

TEST(MixerConstructionTest, OrdersNodesAfterTheNodesTheyTap) {
  Mixer mixer = engine_mixer();
  const std::uint64_t a = testing::track_node("a");
  const std::uint64_t b = testing::track_node("b");
  const std::uint64_t c = testing::track_node("c");
  for (const auto id : {a, b, c}) (void)mixer.insert_source(id, source());
  // c reads b's output through its route, b reads a's through its input.
  (void)mixer.set_node_route(c, NodeRecord{2, make_shared_text("b")}, SourceChange::keep());
  (void)mixer.set_node_input(b, NodeRecord{2, make_shared_text("a")});
  (void)mixer.set_node_input(a, NodeRecord{3, make_shared_text("c")});  // not a named output
  std::vector<std::uint64_t> order;
  const std::vector<std::uint64_t> ids{c, b, a};
  mixer.order_nodes_by_dependency(ids, order);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{a, b, c}));

  // A cycle ends the walk instead of looping.
  (void)mixer.set_node_input(a, NodeRecord{2, make_shared_text("c")});
  mixer.order_nodes_by_dependency(ids, order);
  // With a cycle, each of the three ids still appears once.
  EXPECT_EQ(order.size(), 3u);
}

TEST(MixerConstructionTest, ReplaceFromConfigKeysTracksWithTheMixersHasher) {
  Mixer mixer = engine_mixer();
  const std::vector<DeviceRoutingEntry> entries{
      {std::string("out"), DeviceRoutingEntry::Track{"t1"}}};
  const LogicalPortTable ports{{"out", audio_engine::OutputMapping::stereo(2, 3)}};
  // The track id is keyed with the mixer's own hasher, so track_node("t1") finds it.
  mixer.replace_from_config(entries, ports, resolve_output_mapping);
  EXPECT_EQ(mixer.graph_tables().track_nodes.count(testing::track_node("t1")), 1u);
  EXPECT_EQ(mixer.graph_tables().output_mappings[0], audio_engine::OutputMapping::stereo(2, 3));
  ASSERT_TRUE(mixer.output_bus_buffer(0, 100));
  // The bus buffer is sized to the requested frame count.
  EXPECT_EQ(mixer.output_bus_buffer(0, 100)->size(), 100u);
  // A request for 100000 frames is capped at 8192.
  EXPECT_EQ(mixer.output_bus_buffer(0, 100000)->size(), 8192u);
  // Bus 1 has no mapping, so it gets no buffer.
  EXPECT_FALSE(mixer.output_bus_buffer(1, 100));
}

TEST(MixerConstructionTest, DelayLinesAreCreatedOnlyWhenAsked) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(1, source());
  // Inserting a source creates no delay line.
  EXPECT_EQ(mixer.delay_line_of(1), nullptr);
  mixer.ensure_node_delay_lines();
  ASSERT_NE(mixer.delay_line_of(1), nullptr);
  // Each node ring holds 96000 samples.
  EXPECT_EQ(mixer.delay_line_of(1)->ring.size(), 96000u);
  mixer.ensure_fixed_delay_lines();
  EXPECT_TRUE(mixer.has_master_delay_line());
  // Slot 15 is the last of the 16 return buses, so every return bus gets a line.
  EXPECT_TRUE(mixer.has_return_delay_line(15));
}

}  // namespace
}  // namespace daw::mixer
