#include "daw/audio_graph/render_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/runtime_id.h"
#include "render_graph_test_support.h"

namespace daw::audio_graph {
namespace {

constexpr std::uint64_t kTrack = 0x9000'0001;  // a track's mixer-input node
constexpr std::uint64_t kClip = 0x5000'0001;
constexpr std::uint64_t kOtherClip = 0x5000'0002;
constexpr std::uint64_t kInstrument = 0x7000'0001;

// A track node registered for key "t" (its own owner) with a clip attached to the track.
RenderGraph track_with_clip() {
  RenderGraph graph = live_graph();
  add_track(graph, kTrack, "t");
  add_clip(graph, kClip, "t", kTrack);
  return graph;
}

static_assert(return_bus_node_id(0) == kMasterNodeId - 1);
static_assert(folder_bus_node_id(15) == kLowestFixedNodeId);

TEST(MixerNodeIdsTest, FixedIdFamilies) {
  struct Case {
    std::uint64_t id;
    FixedNodeRef expected;
  };
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {kTop, {NodeFamily::kMaster, 0}},          {kTop - 1, {NodeFamily::kReturnBus, 0}},
      {kTop - 16, {NodeFamily::kReturnBus, 15}}, {kTop - 17, {NodeFamily::kFolderBus, 0}},
      {kTop - 32, {NodeFamily::kFolderBus, 15}}, {kTop - 33, {NodeFamily::kOrdinary, 0}},
      {0, {NodeFamily::kOrdinary, 0}},           {kTrack, {NodeFamily::kOrdinary, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_node_id(c.id), c.expected) << c.id;
    EXPECT_EQ(is_fixed_node_id(c.id), c.expected.family != NodeFamily::kOrdinary) << c.id;
  }
  for (std::size_t i = 0; i < kFixedBusSlots; ++i) {
    EXPECT_EQ(classify_node_id(return_bus_node_id(i)),
              (FixedNodeRef{NodeFamily::kReturnBus, static_cast<std::uint8_t>(i)}));
    EXPECT_EQ(classify_node_id(folder_bus_node_id(i)),
              (FixedNodeRef{NodeFamily::kFolderBus, static_cast<std::uint8_t>(i)}));
  }
  EXPECT_EQ(kLowestFixedNodeId, folder_bus_node_id(15));
}

TEST(MixerNodeIdsTest, TrackInputNodeId) {
  // Values from an independent SipHash-1-3 implementation.
  EXPECT_EQ(track_input_node_id("track-1"), 0xc6c0d73ce0f881c4ULL);
  EXPECT_EQ(track_input_node_id(""), 0xc86fa5846a778574ULL);

  const std::string text = std::string("__korvanel_track_input__:\xFF") + "abc" + "\xFF";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(track_input_node_id("abc"), siphash13(0, 0, bytes) + 0x80000000ULL);
  EXPECT_NE(track_input_node_id("abc"), runtime_id_from_str("abc"));
}

TEST(RenderGraphTest, FreshCompilerGraph) {
  const RenderGraph graph = live_graph();
  ASSERT_EQ(graph.nodes.size(), 1u);
  EXPECT_EQ(graph.nodes.at(0), (GraphNode{0, false}));
  ASSERT_TRUE(graph.effect_latencies.contains(0));
  EXPECT_TRUE(graph.effect_latencies.at(0).empty());
  EXPECT_TRUE(graph.master_effect_latencies.empty());
  ASSERT_EQ(graph.return_effect_latencies.size(), 16u);
  ASSERT_EQ(graph.folder_effect_latencies.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_TRUE(graph.return_effect_latencies[i].empty());
    EXPECT_TRUE(graph.folder_effect_latencies[i].empty());
    EXPECT_EQ(graph.folder_routes[i], (FolderRoute{false, 0}));
    EXPECT_EQ(graph.folder_solo[i], 0);
  }
  EXPECT_EQ(graph.generation, 0u);
}

TEST(RenderGraphTest, AddSourceNodeKeepsAnExistingChain) {
  RenderGraph graph = live_graph();
  graph.add_source_node(kClip, 0, false);
  ASSERT_TRUE(graph.push_effect_latency(kClip, 64));
  graph.add_source_node(kClip, 512, false);
  EXPECT_EQ(graph.nodes.at(kClip).source_latency, 512u);
  EXPECT_EQ(graph.effect_latencies.at(kClip), (EffectChain{{64, false}}));
  EXPECT_TRUE(graph.contains(kClip));
  EXPECT_FALSE(graph.contains(kOtherClip));
}

TEST(RenderGraphTest, PushEffectLatencyDispatchesOnTheIdFamily) {
  RenderGraph graph = live_graph();
  graph.add_source_node(kInstrument, 0, true);
  graph.link_key("t", kTrack, kInstrument);

  EXPECT_TRUE(graph.push_effect_latency(kMasterNodeId, 1));
  EXPECT_TRUE(graph.push_effect_latency(return_bus_node_id(0), 2));
  EXPECT_TRUE(graph.push_effect_latency(return_bus_node_id(15), 3));
  EXPECT_TRUE(graph.push_effect_latency(folder_bus_node_id(0), 4));
  EXPECT_TRUE(graph.push_effect_latency(folder_bus_node_id(15), 5));
  EXPECT_TRUE(graph.push_effect_latency(kMetronomeNodeId, 6));
  EXPECT_EQ(graph.master_effect_latencies, (EffectChain{{1, false}}));
  EXPECT_EQ(graph.return_effect_latencies[0], (EffectChain{{2, false}}));
  EXPECT_EQ(graph.return_effect_latencies[15], (EffectChain{{3, false}}));
  EXPECT_EQ(graph.folder_effect_latencies[0], (EffectChain{{4, false}}));
  EXPECT_EQ(graph.folder_effect_latencies[15], (EffectChain{{5, false}}));
  EXPECT_EQ(graph.effect_latencies.at(kMetronomeNodeId), (EffectChain{{6, false}}));

  // A linked instrument node's chain is not edited through the graph; a node without a chain
  // has nothing to append to.
  const RenderGraph before = graph;
  EXPECT_FALSE(graph.push_effect_latency(kInstrument, 7));
  EXPECT_FALSE(graph.push_effect_latency(kOtherClip, 7));
  EXPECT_FALSE(graph.remove_effect_latency(kInstrument, 0));
  EXPECT_FALSE(graph.set_effect_bypassed(kInstrument, 0, true));
  EXPECT_EQ(graph.effect_latencies, before.effect_latencies);
  EXPECT_FALSE(graph.effect_latencies.contains(kOtherClip));

  // Replacing a whole chain works on a linked node too (rebuilds from a mixer configuration).
  EXPECT_TRUE(graph.set_effect_latencies(kInstrument, {{32, false}}));
  EXPECT_EQ(graph.effect_latencies.at(kInstrument), (EffectChain{{32, false}}));
}

TEST(RenderGraphTest, BusSlotsOutOfRangeRefuseEdits) {
  RenderGraph graph(4, 2);
  EXPECT_TRUE(graph.push_effect_latency(return_bus_node_id(3), 1));
  EXPECT_FALSE(graph.push_effect_latency(return_bus_node_id(4), 1));
  EXPECT_TRUE(graph.push_effect_latency(folder_bus_node_id(1), 1));
  EXPECT_FALSE(graph.push_effect_latency(folder_bus_node_id(2), 1));
  EXPECT_FALSE(graph.remove_effect_latency(folder_bus_node_id(2), 0));
  EXPECT_FALSE(graph.set_effect_bypassed(return_bus_node_id(4), 0, true));
  EXPECT_FALSE(graph.set_effect_latencies(return_bus_node_id(4), {{9, false}}));
  EXPECT_TRUE(graph.set_effect_latencies(kMasterNodeId, {{9, false}}));
  EXPECT_TRUE(graph.set_effect_latencies(folder_bus_node_id(1), {}));
  EXPECT_EQ(graph.effect_latencies_of(return_bus_node_id(4)), nullptr);
  ASSERT_NE(graph.effect_latencies_of(return_bus_node_id(3)), nullptr);
  EXPECT_EQ(*graph.effect_latencies_of(return_bus_node_id(3)), (EffectChain{{1, false}}));
  EXPECT_EQ(*graph.effect_latencies_of(kMasterNodeId), (EffectChain{{9, false}}));
  EXPECT_TRUE(graph.folder_effect_latencies[1].empty());
}

TEST(RenderGraphTest, RemoveAndBypassEffectLatencies) {
  RenderGraph graph = live_graph();
  graph.add_source_node(kClip, 0, false);
  ASSERT_TRUE(graph.push_effect_latency(kClip, 10));
  ASSERT_TRUE(graph.push_effect_latency(kClip, 20));

  EXPECT_FALSE(graph.remove_effect_latency(kClip, 2));
  EXPECT_FALSE(graph.set_effect_bypassed(kClip, 2, true));
  EXPECT_TRUE(graph.set_effect_bypassed(kClip, 1, true));
  EXPECT_EQ(graph.effect_latencies.at(kClip), (EffectChain{{10, false}, {20, true}}));
  EXPECT_TRUE(graph.remove_effect_latency(kClip, 0));
  EXPECT_EQ(graph.effect_latencies.at(kClip), (EffectChain{{20, true}}));
  EXPECT_TRUE(graph.set_effect_bypassed(kClip, 0, false));
  EXPECT_EQ(graph.effect_latencies.at(kClip), (EffectChain{{20, false}}));
}

TEST(RenderGraphTest, ChainLatencySkipsBypassAndSaturates) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    EffectChain chain;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {{}, 0},
      {{{10, false}, {5, true}}, 10},
      {{{10, true}, {5, true}}, 0},
      {{{64, false}, {32, false}, {1, false}}, 97},
      {{{kMax - 1, false}, {1, false}}, kMax},
      {{{kMax - 1, false}, {5, false}, {7, false}}, kMax},
      {{{kMax, false}, {kMax, true}}, kMax},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chain_latency(c.chain), c.expected);
}

TEST(RenderGraphTest, OwnersAndKeys) {
  RenderGraph graph = track_with_clip();
  EXPECT_EQ(graph.owner_of(kTrack), kTrack);  // a track's input node owns itself
  EXPECT_EQ(graph.owner_of(kClip), kTrack);
  EXPECT_EQ(graph.owner_of(kOtherClip), std::nullopt);

  // The owner is the key's registered id whether or not that id is live, and a node need not
  // be live to have one.
  graph.attach_to_key(kOtherClip, "u", 0x1234);
  EXPECT_EQ(graph.owner_of(kOtherClip), 0x1234u);
  EXPECT_TRUE(graph.effect_latencies.contains(0x1234));

  // A linked node has no owner even when attached to a key.
  graph.add_source_node(kInstrument, 0, true);
  graph.link_key("t", kTrack, kInstrument);
  EXPECT_EQ(graph.node_keys.at(kInstrument), "t");
  EXPECT_EQ(graph.owner_of(kInstrument), std::nullopt);
  EXPECT_EQ(graph.linked_node_of_key("t"), kInstrument);
  EXPECT_EQ(graph.find_node_by_name("t"), kTrack);

  graph.key_nodes.erase("t");
  EXPECT_EQ(graph.find_node_by_name("t"), kInstrument);
  EXPECT_EQ(graph.find_node_by_name("nobody"), std::nullopt);
  EXPECT_EQ(graph.owner_of(kClip), std::nullopt);

  graph.detach_from_key(kOtherClip);
  EXPECT_EQ(graph.owner_of(kOtherClip), std::nullopt);
}

TEST(RenderGraphTest, ResolveRouteKey) {
  RenderGraph graph = live_graph();
  graph.register_name("live", kTrack);
  graph.add_source_node(kTrack, 0, false);
  graph.register_name("dead", 0x4444);
  graph.add_source_node(kInstrument, 0, true);
  graph.link_key("inst", 0x5555, kInstrument);  // 0x5555 is not live; the instrument is
  graph.link_key("gone", 0x6666, kOtherClip);   // neither is live
  graph.key_links.insert_or_assign("dead", kInstrument);

  EXPECT_EQ(graph.resolve_route_key("live"), (ResolvedRouteKey{kTrack, true}));
  EXPECT_EQ(graph.resolve_route_key("inst"), (ResolvedRouteKey{kInstrument, true}));
  EXPECT_EQ(graph.resolve_route_key("dead"), (ResolvedRouteKey{kInstrument, true}));
  EXPECT_EQ(graph.resolve_route_key("gone"), (ResolvedRouteKey{kOtherClip, false}));
  EXPECT_EQ(graph.resolve_route_key("unknown"), std::nullopt);
}

TEST(RenderGraphTest, LinkKeyMovesTapSourceOnlyFromADeadKeyId) {
  // The key's id is not a node: the tap registered for it moves to the instrument.
  RenderGraph graph = live_graph();
  EXPECT_FALSE(graph.add_tap_source(kTrack));
  graph.add_source_node(kInstrument, 0, true);
  graph.link_key("t", kTrack, kInstrument);
  EXPECT_FALSE(graph.tap_sources.contains(kTrack));
  EXPECT_TRUE(graph.tap_sources.contains(kInstrument));
  EXPECT_EQ(graph.key_nodes.at("t"), kTrack);
  EXPECT_EQ(graph.key_links.at("t"), kInstrument);

  // The key's id is live: the tap stays where it is.
  RenderGraph live = live_graph();
  live.add_source_node(kTrack, 0, false);
  live.add_tap_source(kTrack);
  live.add_source_node(kInstrument, 0, true);
  live.link_key("t", kTrack, kInstrument);
  EXPECT_TRUE(live.tap_sources.contains(kTrack));
  EXPECT_FALSE(live.tap_sources.contains(kInstrument));
}

TEST(RenderGraphTest, RemoveNodeKeepsChainAndKeyRemoveEntirelyDoesNot) {
  const auto populated = [] {
    RenderGraph graph = track_with_clip();
    graph.add_source_node(kInstrument, 0, true);
    graph.link_key("t", kTrack, kInstrument);
    graph.key_links.insert_or_assign("t", kTrack);
    graph.set_sends(kTrack, {SendEntry{1.0f, 1.0f, 2, false}});
    graph.set_input(kTrack, NodeRoute::named("x"));
    graph.add_tap_source(kTrack);
    graph.add_capture_tap(kTrack);
    graph.set_node_folder(kTrack, true, 3);
    graph.stamp_node_params(kTrack, NodeParams{});
    graph.push_effect_latency(kTrack, 12);
    return graph;
  };
  for (const bool entirely : {false, true}) {
    SCOPED_TRACE(entirely);
    RenderGraph graph = populated();
    if (entirely) {
      graph.remove_node_entirely(kTrack);
    } else {
      graph.remove_node(kTrack);
    }
    EXPECT_FALSE(graph.nodes.contains(kTrack));
    EXPECT_FALSE(graph.node_keys.contains(kTrack));
    EXPECT_FALSE(graph.sends.contains(kTrack));
    EXPECT_FALSE(graph.routes.contains(kTrack));
    EXPECT_FALSE(graph.inputs.contains(kTrack));
    EXPECT_FALSE(graph.tap_sources.contains(kTrack));
    EXPECT_FALSE(graph.capture_taps.contains(kTrack));
    EXPECT_FALSE(graph.node_folders.contains(kTrack));
    EXPECT_FALSE(graph.params.contains(kTrack));
    EXPECT_FALSE(graph.key_links.contains("t"));
    EXPECT_EQ(graph.effect_latencies.contains(kTrack), !entirely);
    EXPECT_EQ(graph.key_nodes.contains("t"), !entirely);
    // Other nodes are untouched.
    EXPECT_TRUE(graph.nodes.contains(kClip));
    EXPECT_EQ(graph.node_keys.at(kClip), "t");
  }
}

TEST(RenderGraphTest, SetRouteSourceChanges) {
  struct Case {
    const char* name;
    std::optional<NodeRoute> route;
    RouteSourceChange change;
    bool in_nodes;
    std::uint32_t latency;
    bool attached;
    bool in_folder;
  };
  const Case cases[] = {
      {"keep", NodeRoute::named("in"), RouteSourceChange::keep(), true, 0, true, true},
      {"register", NodeRoute::named("in"), RouteSourceChange::register_source(512), true, 512, true,
       true},
      {"unregister", NodeRoute::unnamed(), RouteSourceChange::unregister(), false, 0, true, true},
      {"missing", std::nullopt, RouteSourceChange::register_source(512), false, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderGraph graph = track_with_clip();
    graph.push_effect_latency(kTrack, 9);
    graph.set_node_folder(kTrack, true, 2);
    graph.key_links.insert_or_assign("t", kTrack);
    graph.set_route(kTrack, c.route, c.change);

    EXPECT_EQ(graph.nodes.contains(kTrack), c.in_nodes);
    if (c.in_nodes) {
      EXPECT_EQ(graph.nodes.at(kTrack).source_latency, c.latency);
    }
    EXPECT_EQ(graph.node_keys.contains(kTrack), c.attached);
    EXPECT_EQ(graph.key_links.contains("t"), c.attached);
    // The folder is the track's: its input going takes only the input's own parts.
    EXPECT_EQ(graph.node_folders.contains(kTrack), c.in_folder);
    EXPECT_EQ(graph.routes.contains(kTrack), c.route.has_value());
    if (c.route) {
      EXPECT_EQ(graph.routes.at(kTrack), *c.route);
    }
    EXPECT_EQ(graph.effect_latencies.at(kTrack), (EffectChain{{9, false}}));
  }

  // A route alone gives the node an empty chain, so plug-ins can be inserted before its source.
  RenderGraph graph = live_graph();
  graph.set_route(kTrack, NodeRoute::unnamed(), RouteSourceChange::keep());
  EXPECT_TRUE(graph.effect_latencies.contains(kTrack));
  EXPECT_FALSE(graph.contains(kTrack));
}

TEST(RenderGraphTest, RouteEntriesAndDependencies) {
  RenderGraph graph = live_graph();
  graph.add_source_node(kTrack, 0, false);
  graph.register_name("src", kTrack);
  graph.set_input(kInstrument, NodeRoute::named("src"));
  graph.set_route(0x30, NodeRoute::named("src"), RouteSourceChange::keep());
  graph.set_route(0x10, NodeRoute::unnamed(), RouteSourceChange::keep());
  graph.set_input(0x10, NodeRoute::named("src"));  // shadowed by the unnamed route
  graph.set_route(0x20, NodeRoute::named("nowhere"), RouteSourceChange::keep());

  const std::vector<RouteEntry> entries = graph.route_entries();
  std::vector<std::uint64_t> ids;
  for (const RouteEntry& entry : entries)
    ids.push_back(entry.node);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{0x10, 0x20, 0x30, 0x10, kInstrument}));
  EXPECT_EQ(*entries[2].route, NodeRoute::named("src"));

  EXPECT_EQ(graph.dependency_of(0x30), kTrack);
  EXPECT_EQ(graph.dependency_of(kInstrument), kTrack);
  EXPECT_EQ(graph.dependency_of(0x10), std::nullopt);
  EXPECT_EQ(graph.dependency_of(0x20), std::nullopt);

  graph.set_input(kInstrument, std::nullopt);
  EXPECT_FALSE(graph.inputs.contains(kInstrument));
  EXPECT_EQ(graph.dependency_of(kInstrument), std::nullopt);
  graph.remove_node(kTrack);  // the key is registered but no longer live
  EXPECT_EQ(graph.dependency_of(0x30), std::nullopt);
}

TEST(RenderGraphTest, CarrySendTrims) {
  const std::vector<SendEntry> old_sends = {
      {1.0f, 0.5f, 1, false}, {1.0f, 0.25f, 1, true}, {1.0f, 0.75f, 4, false}};
  std::vector<SendEntry> new_sends = {
      {2.0f, 1.0f, 1, true}, {1.0f, 1.0f, 2, false}, {1.0f, 0.9f, 4, true}};
  carry_send_trims(old_sends, new_sends);
  EXPECT_EQ(new_sends[0], (SendEntry{2.0f, 0.5f, 1, true}));  // the first match wins
  EXPECT_EQ(new_sends[1], (SendEntry{1.0f, 1.0f, 2, false}));
  EXPECT_EQ(new_sends[2], (SendEntry{1.0f, 0.75f, 4, true}));
}

TEST(RenderGraphTest, EveryNodeOfATrackNamesTheTracksOneStrip) {
  // The clip is attached to the track, the instrument linked to it: both resolve to the track.
  RenderGraph graph = track_with_clip();
  graph.link_key("t", kTrack, kInstrument);
  EXPECT_EQ(graph.strip_home(kClip), kTrack);
  EXPECT_EQ(graph.strip_home(kInstrument), kTrack);
  EXPECT_EQ(graph.strip_home(kTrack), kTrack);
  EXPECT_EQ(graph.strip_home(kOtherClip), kOtherClip);

  graph.set_node_params(kInstrument, NodeParams{.gain = 0.5f});
  EXPECT_EQ(graph.node_params(kClip).gain, 0.5f);
  graph.stamp_node_params(kClip, NodeParams{.gain = 0.25f, .solo = true});
  EXPECT_EQ(graph.params.size(), 1u);
  EXPECT_TRUE(graph.params.at(kTrack).solo);
  EXPECT_EQ(graph.node_params(kInstrument).gain, 0.25f);
}

TEST(RenderGraphTest, SetSendsCarriesTrimsAndKeepsOneListPerTrack) {
  RenderGraph graph = track_with_clip();
  graph.link_key("t", kTrack, kInstrument);
  graph.set_sends(kClip, {{1.0f, 0.5f, 1, false}});
  graph.set_sends(kInstrument, {{1.0f, 1.0f, 1, false}, {1.0f, 1.0f, 2, false}});
  const std::vector<SendEntry> expected = {{1.0f, 0.5f, 1, false}, {1.0f, 1.0f, 2, false}};
  EXPECT_EQ(graph.sends.size(), 1u);
  EXPECT_EQ(graph.sends.at(kTrack), expected);

  // An empty list, by whichever node of the track, removes the track's sends.
  graph.set_sends(kClip, {});
  EXPECT_TRUE(graph.sends.empty());

  // A node of no track keeps its own.
  graph.set_sends(kOtherClip, {{1.0f, 1.0f, 0, true}});
  EXPECT_EQ(graph.sends.size(), 1u);
  EXPECT_TRUE(graph.sends.contains(kOtherClip));
}

TEST(RenderGraphTest, SendGainAndTrimTouchOneTarget) {
  struct Case {
    float value;
    float expected;
  };
  const Case cases[] = {{-2.0f, 0.0f},
                        {0.0f, 0.0f},
                        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
                        {0.5f, 0.5f},
                        {3.0f, 3.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    RenderGraph graph = track_with_clip();
    graph.set_sends(kClip, {{1.0f, 1.0f, 3, false}, {1.0f, 1.0f, 1, false}});
    graph.set_send_gain(kClip, 3, c.value);
    graph.set_send_trim(kTrack, 1, c.value);
    const std::vector<SendEntry> expected = {{c.expected, 1.0f, 3, false},
                                             {1.0f, c.expected, 1, false}};
    EXPECT_EQ(graph.sends.at(kTrack), expected);
  }
  // A node without sends stays without.
  RenderGraph graph = track_with_clip();
  graph.set_send_gain(kClip, 3, 1.0f);
  EXPECT_TRUE(graph.sends.empty());
}

TEST(RenderGraphTest, NodeFolderAssignment) {
  RenderGraph graph = track_with_clip();
  graph.set_node_folder(kClip, true, 15);
  EXPECT_EQ(graph.node_folders.size(), 1u);
  EXPECT_EQ(graph.node_folders.at(kTrack), 15);

  // Folder 16 with 16 slots clears the assignment, as does disabling.
  graph.set_node_folder(kClip, true, 16);
  EXPECT_TRUE(graph.node_folders.empty());
  graph.set_node_folder(kClip, true, 4);
  graph.set_node_folder(kTrack, false, 4);
  EXPECT_TRUE(graph.node_folders.empty());
}

TEST(RenderGraphTest, FolderRouteRefusesCyclesAndUnknownFolders) {
  RenderGraph graph = live_graph();
  ASSERT_TRUE(graph.set_folder_route(3, true, 5));
  ASSERT_TRUE(graph.set_folder_route(5, true, 7));
  struct Case {
    std::uint8_t folder;
    bool enabled;
    std::uint8_t parent;
    bool accepted;
    FolderRoute stored;  // when accepted
  };
  const Case cases[] = {
      {7, true, 3, false, {}},   // 7 → 3 → 5 → 7
      {7, true, 5, false, {}},   // 7 → 5 → 7
      {16, true, 0, false, {}},  // no such folder
      {16, false, 0, false, {}},
      {255, true, 0, false, {}},
      {4, true, 4, true, {false, 4}},    // to itself: kept, switched off
      {4, true, 16, true, {false, 16}},  // no such parent: kept, switched off
      {4, true, 255, true, {false, 255}},
      {7, false, 3, true, {false, 3}},  // a disabled route cannot close a cycle
      {3, false, 9, true, {false, 9}},  // disabling keeps the parent given
      {7, true, 8, true, {true, 8}},
      {0, true, 3, true, {true, 3}},  // onto an existing chain
      {15, true, 0, true, {true, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.folder} << (c.enabled ? "→" : "-/→") << int{c.parent});
    RenderGraph copy = graph;
    EXPECT_EQ(copy.set_folder_route(c.folder, c.enabled, c.parent), c.accepted);
    std::vector<FolderRoute> expected = graph.folder_routes;
    if (c.accepted) expected[c.folder] = c.stored;
    EXPECT_EQ(copy.folder_routes, expected);
  }

  // The walk ends at the first disabled route: the longest chain of 16 folders is accepted.
  RenderGraph chain = live_graph();
  for (std::uint8_t folder = 0; folder + 1 < 15; ++folder)
    ASSERT_TRUE(chain.set_folder_route(folder, true, static_cast<std::uint8_t>(folder + 1)));
  EXPECT_TRUE(chain.set_folder_route(15, true, 0));
  EXPECT_FALSE(chain.set_folder_route(14, true, 15));
  EXPECT_EQ(chain.folder_routes[14], (FolderRoute{false, 0}));

  // A cycle the table should never hold, away from the folder, is refused once the hops run
  // out instead of being walked forever.
  RenderGraph broken = live_graph();
  broken.folder_routes[1] = FolderRoute{true, 2};
  broken.folder_routes[2] = FolderRoute{true, 1};
  const std::vector<FolderRoute> before = broken.folder_routes;
  EXPECT_FALSE(broken.set_folder_route(0, true, 1));
  EXPECT_EQ(broken.folder_routes, before);
  EXPECT_TRUE(broken.set_folder_route(0, false, 1));
  EXPECT_EQ(broken.folder_routes[0], (FolderRoute{false, 1}));

  // A smaller graph counts its own slots.
  RenderGraph small(16, 2);
  EXPECT_FALSE(small.set_folder_route(2, true, 0));
  EXPECT_TRUE(small.set_folder_route(1, true, 2));
  EXPECT_EQ(small.folder_routes[1], (FolderRoute{false, 2}));
  EXPECT_TRUE(small.set_folder_route(1, true, 0));
  EXPECT_EQ(small.folder_routes[1], (FolderRoute{true, 0}));
}

TEST(RenderGraphTest, ParamsAndGenerations) {
  RenderGraph graph = live_graph();
  graph.generation = 7;
  EXPECT_EQ(graph.node_params(kTrack), (NodeParams{7, 1.0f, 0.0f, false, false, false}));

  // A new entry takes the current generation; an update keeps the stored one.
  graph.set_node_params(kTrack, NodeParams{99, 0.5f, -0.25f, true, false, false});
  EXPECT_EQ(graph.node_params(kTrack), (NodeParams{7, 0.5f, -0.25f, true, false, false}));
  graph.advance_generation();
  graph.set_node_params(kTrack, NodeParams{0, 0.75f, 0.0f, false, false, false});
  EXPECT_EQ(graph.params.at(kTrack).generation, 7u);
  graph.stamp_node_params(kTrack, NodeParams{0, 0.75f, 0.0f, false, true, false});
  EXPECT_EQ(graph.params.at(kTrack), (NodeParams{8, 0.75f, 0.0f, false, true, false}));

  // The generation skips 0 when it wraps; a stamp keeps its low 32 bits.
  graph.generation = std::numeric_limits<std::uint64_t>::max();
  graph.advance_generation();
  EXPECT_EQ(graph.generation, 1u);
  graph.stamp_node_params(kMasterNodeId, NodeParams{0, 2.0f, 0.0f, false, false, true});
  EXPECT_EQ(graph.params.at(kMasterNodeId).generation, 1u);
  graph.generation = std::uint64_t{1} << 32;
  graph.stamp_node_params(kTrack, NodeParams{});
  EXPECT_EQ(graph.params.at(kTrack).generation, 0u);
}

TEST(RenderGraphTest, TapSetsReportPresence) {
  RenderGraph graph = live_graph();
  EXPECT_FALSE(graph.add_tap_source(kClip));
  EXPECT_TRUE(graph.add_tap_source(kClip));
  EXPECT_TRUE(graph.remove_tap_source(kClip));
  EXPECT_FALSE(graph.remove_tap_source(kClip));
  EXPECT_FALSE(graph.add_capture_tap(kClip));
  EXPECT_TRUE(graph.add_capture_tap(kClip));
  EXPECT_TRUE(graph.remove_capture_tap(kClip));
  EXPECT_FALSE(graph.remove_capture_tap(kClip));

  graph.set_direct_out_sets({"a", "b"}, {1, 2});
  graph.set_direct_out_sets({"c"}, {3});
  EXPECT_EQ(graph.direct_out_keys, (KeySet{"c"}));
  EXPECT_EQ(graph.direct_out_nodes, (std::unordered_set<std::uint64_t>{3}));
}

TEST(RenderGraphTest, CopiesAreIndependent) {
  const RenderGraph original = track_with_clip();
  RenderGraph copy = original;
  copy.set_sends(kClip, {{1.0f, 1.0f, 0, false}});
  copy.push_effect_latency(kTrack, 5);
  copy.remove_node(kClip);
  EXPECT_TRUE(original.sends.empty());
  EXPECT_TRUE(original.effect_latencies.at(kTrack).empty());
  EXPECT_TRUE(original.contains(kClip));
}

}  // namespace
}  // namespace daw::audio_graph
