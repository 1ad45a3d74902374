/*
 * Checks RenderPlan::build against RenderGraphs assembled with the shared helpers: each test
 * changes a graph, builds one plan and reads back its entries and tables. Entries come out with
 * routed sources before their readers and otherwise by ascending id, and the highest-id member of
 * a track finalizes its owner. Latencies add source latency, unbypassed own and owner chains and
 * folder bus chains, clamping at the uint32 maximum, and compensation_delay is max_latency minus a
 * node's latency. Further tests cover folder order, solo, per-track params, sends and folders, tap
 * duties, return latencies, insertion order, plan lifetime and reads under a realtime guard.
 */
#include "daw/audio_graph/render_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/audio_graph/render_graph.h"
#include "realtime_guard.h"
#include "render_graph_test_support.h"

namespace daw::audio_graph {
namespace {

// Largest frame count; latency sums that would pass it clamp here, as the saturating cases check.
constexpr std::uint32_t kMaxFrames = std::numeric_limits<std::uint32_t>::max();
// Track ids (0x9...) sort above clip (0x5...) and instrument (0x7...) ids, so by default the track
// node is the highest member of its own track.
constexpr std::uint64_t kTrack = 0x9000'0001;
constexpr std::uint64_t kClip1 = 0x5000'0001;
constexpr std::uint64_t kClip2 = 0x5000'0002;
constexpr std::uint64_t kInstrument = 0x7000'0001;

// Finds a node's entry by linear scan. On a miss it records a non-fatal failure and returns the
// first entry so the test can go on, which relies on the plan having at least one entry.
const PlanEntry& entry_of(const RenderPlan& plan, std::uint64_t node) {
  const auto entries = plan.entries();
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const PlanEntry& entry) { return entry.node == node; });
  if (found == entries.end()) ADD_FAILURE() << "no entry for " << node;
  return found != entries.end() ? *found : entries.front();
}

// Node ids in the plan's execution order, for comparing whole orders.
std::vector<std::uint64_t> plan_order(const RenderPlan& plan) {
  std::vector<std::uint64_t> order;
  for (const PlanEntry& entry : plan.entries())
    order.push_back(entry.node);
  return order;
}

// Copies a span into a vector so EXPECT_EQ can compare and print it.
template <typename T>
std::vector<T> as_vector(std::span<const T> values) {
  return {values.begin(), values.end()};
}

// Wraps a table lookup in an optional, so a missing row compares unequal to any stored value.
template <typename T>
std::optional<T> table_value(const NodeTable<T>& table, std::uint64_t node) {
  const T* value = table.find(node);
  return value != nullptr ? std::optional<T>(*value) : std::nullopt;
}

// A missing row reads as 0, which hides whether the node has a row; tests that care use contains
// instead.
std::uint32_t latency_of(const RenderPlan& plan, std::uint64_t node) {
  const std::uint32_t* latency = plan.node_latency().find(node);
  return latency != nullptr ? *latency : 0;
}

std::uint32_t output_latency_of(const RenderPlan& plan, std::uint64_t node) {
  const std::uint32_t* latency = plan.output_latency().find(node);
  return latency != nullptr ? *latency : 0;
}

// Folders 0 to 15 in index order, the order expected when no folder route is enabled.
std::vector<std::uint8_t> all_folders() {
  std::vector<std::uint8_t> folders(16);
  for (std::size_t i = 0; i < 16; ++i)
    folders[i] = static_cast<std::uint8_t>(i);
  return folders;
}

TEST(RenderPlanTest, MetronomeOnly) {
  const RenderPlan plan = RenderPlan::build(live_graph());
  ASSERT_EQ(plan.entries().size(), 1u);
  // The metronome's entry equals a default-constructed one apart from its id of 0.
  PlanEntry expected;
  expected.node = 0;
  EXPECT_EQ(plan.entries()[0], expected);
  EXPECT_EQ(latency_of(plan, 0), 0u);
  // latency_of would read 0 for a missing row too, so presence is checked directly.
  EXPECT_TRUE(plan.node_latency().contains(0));
  EXPECT_TRUE(plan.output_latency().contains(0));
  EXPECT_EQ(plan.max_latency(), 0u);
  EXPECT_EQ(plan.max_return_latency(), 0u);
  EXPECT_FALSE(plan.any_solo());
  EXPECT_EQ(as_vector(plan.folder_order()), all_folders());
  EXPECT_EQ(as_vector(plan.return_latencies()), std::vector<std::uint32_t>(16, 0));
  // One route row for each of the 16 folder slots even with nothing routed, unlike the empty plan
  // below.
  EXPECT_EQ(plan.folder_routes().size(), 16u);
  EXPECT_TRUE(plan.params().empty());
  EXPECT_TRUE(plan.sends().empty());
  EXPECT_TRUE(plan.node_folders().empty());
  EXPECT_EQ(plan.generation(), 0u);
}

TEST(RenderPlanTest, EmptyPlan) {
  // An empty plan for 16 return slots has zeroed return latencies but no entries, folder order,
  // routes or latency rows.
  const RenderPlan plan = RenderPlan::empty(16);
  EXPECT_TRUE(plan.entries().empty());
  EXPECT_EQ(as_vector(plan.return_latencies()), std::vector<std::uint32_t>(16, 0));
  EXPECT_TRUE(plan.folder_order().empty());
  EXPECT_TRUE(plan.folder_routes().empty());
  EXPECT_TRUE(plan.node_latency().empty());
  EXPECT_EQ(plan.generation(), 0u);
  EXPECT_EQ(plan.max_latency(), 0u);
  EXPECT_EQ(plan.max_return_latency(), 0u);
  EXPECT_FALSE(plan.any_solo());
  // With no nodes max_latency is 0, so any node's delay is 0.
  EXPECT_EQ(plan.compensation_delay(0), 0u);
}

// Track t with chain [10, 5 bypassed] and two clips, all in folder 0 ([64]) whose enabled
// route leads to folder 1 ([32]).
TEST(RenderPlanTest, TrackWithClipsInNestedFolders) {
  // With kClip1 and kClip2 the track id is highest; with 0xA000'0000 the second clip outranks the
  // track and must finalize it instead.
  struct Case {
    std::uint64_t clip1;
    std::uint64_t clip2;
  };
  // Without dependencies the highest id comes last and finalizes the track bus.
  const Case cases[] = {{kClip1, kClip2}, {kClip1, 0xA000'0000}};
  for (const Case& c : cases) {
    RenderGraph graph(16, 16);
    add_track(graph, kTrack, "t");
    ASSERT_TRUE(graph.push_effect_latency(kTrack, 10));
    ASSERT_TRUE(graph.push_effect_latency(kTrack, 5));
    // Bypassing index 1 leaves only the 10-frame plug-in counting toward the track chain.
    ASSERT_TRUE(graph.set_effect_bypassed(kTrack, 1, true));
    add_clip(graph, c.clip1, "t", kTrack);
    add_clip(graph, c.clip2, "t", kTrack);
    for (const std::uint64_t node : {kTrack, c.clip1, c.clip2})
      graph.set_node_folder(node, true, 0);
    ASSERT_TRUE(graph.push_effect_latency(folder_bus_node_id(0), 64));
    ASSERT_TRUE(graph.push_effect_latency(folder_bus_node_id(1), 32));
    // Folder 0 routes into folder 1, so output latency stacks both bus chains: 64 + 32 = 96.
    ASSERT_TRUE(graph.set_folder_route(0, true, 1));

    const RenderPlan plan = RenderPlan::build(graph);
    const std::uint64_t last = std::max({kTrack, c.clip1, c.clip2});
    EXPECT_EQ(plan_order(plan).back(), last);
    for (const std::uint64_t node : {kTrack, c.clip1, c.clip2}) {
      SCOPED_TRACE(node);
      const PlanEntry& entry = entry_of(plan, node);
      // The track node is its own owner, so even it reports own_chain false and gets its chain as
      // the owner chain.
      EXPECT_EQ(entry.owner, kTrack);
      EXPECT_FALSE(entry.own_chain);
      EXPECT_EQ(entry.finalizes_owner, node == last);
      EXPECT_EQ(entry.folder, 0);
      // Every member, clips included, carries the owner's 10 frames; no member has source latency
      // here.
      EXPECT_EQ(latency_of(plan, node), 10u);
      EXPECT_EQ(output_latency_of(plan, node), 96u);
      EXPECT_EQ(plan.compensation_delay(node), 0u);
    }
    // Node latency 10 plus output latency 96.
    EXPECT_EQ(plan.max_latency(), 106u);
  }
}

TEST(RenderPlanTest, UnresolvedRouteKeepsAscendingPlace) {
  RenderGraph graph = live_graph();
  graph.add_source_node(0x10, 0, false);
  // Two routes that lead nowhere: 0x20 names an unregistered key, and 0x40 below names a key
  // registered to 0x99, which is never added as a node.
  graph.set_route(0x20, NodeRoute::named("nobody"), RouteSourceChange::register_source(7));
  graph.add_source_node(0x30, 0, false);
  graph.register_name("dead", 0x99);  // registered but never live
  graph.set_route(0x40, NodeRoute::named("dead"), RouteSourceChange::register_source(0));

  const RenderPlan plan = RenderPlan::build(graph);
  // Neither dead route creates a dependency, so every node stays in ascending id order after the
  // metronome.
  EXPECT_EQ(plan_order(plan), (std::vector<std::uint64_t>{0, 0x10, 0x20, 0x30, 0x40}));
  // 0x20 keeps the 7 frames of its own registered source; the unresolved route adds nothing.
  EXPECT_EQ(latency_of(plan, 0x20), 7u);
  EXPECT_EQ(latency_of(plan, 0x40), 0u);
}

TEST(RenderPlanTest, RoutedNodesFollowTheirSources) {
  // 0x10 reads the track output of 0x50, which reads a hardware input (512 frames) on 0x30
  // whose track 0x60 has a 100-frame chain. 0x20 reads 0x10 through an instrument input.
  RenderGraph graph = live_graph();
  // Track 0x60 owns key "hw" with a 512-frame source and, below, a 100-frame chain: 512 + 100 =
  // 612.
  add_track(graph, 0x60, "hw", 512);
  graph.set_route(0x30, NodeRoute::unnamed(), RouteSourceChange::register_source(512));
  graph.attach_to_key(0x30, "hw", 0x60);
  ASSERT_TRUE(graph.push_effect_latency(0x60, 100));
  add_track(graph, 0x50, "mid");
  graph.set_route(0x50, NodeRoute::named("hw"), RouteSourceChange::keep());
  add_track(graph, 0x10, "first");
  graph.set_route(0x10, NodeRoute::named("mid"), RouteSourceChange::keep());
  graph.add_source_node(0x20, 3, false);
  graph.set_input(0x20, NodeRoute::named("first"));

  const RenderPlan plan = RenderPlan::build(graph);
  // Ids are walked in ascending order with each route's source placed first: 0x10 pulls in 0x50,
  // which pulls in 0x60; 0x20 and 0x30 follow once their sources are placed.
  EXPECT_EQ(plan_order(plan), (std::vector<std::uint64_t>{0, 0x60, 0x50, 0x10, 0x20, 0x30}));
  EXPECT_EQ(latency_of(plan, 0x60), 612u);
  EXPECT_EQ(latency_of(plan, 0x30), 612u);  // source plus the owner's chain
  EXPECT_EQ(latency_of(plan, 0x50), 612u);  // the live node the key "hw" names
  EXPECT_EQ(latency_of(plan, 0x10), 612u);
  // The instrument input adds 0x20's own 3-frame source to what it reads: 612 + 3 = 615.
  EXPECT_EQ(latency_of(plan, 0x20), 615u);
  EXPECT_EQ(plan.max_latency(), 615u);
  // Delay is max latency minus the node's own: 615 - 0 for the metronome, 615 - 615 = 0 for 0x20,
  // 615 - 612 = 3 for 0x30.
  EXPECT_EQ(plan.compensation_delay(0), 615u);
  EXPECT_EQ(plan.compensation_delay(0x20), 0u);
  EXPECT_EQ(plan.compensation_delay(0x30), 3u);
  EXPECT_EQ(plan.compensation_delay(0x12345), 615u);  // unknown nodes count 0
}

TEST(RenderPlanTest, RouteCycleOrdersEachNodeOnce) {
  constexpr std::uint64_t kA = 0x100;
  constexpr std::uint64_t kB = 0x200;
  RenderGraph graph(16, 16);
  graph.register_name("a", kA);
  graph.register_name("b", kB);
  // A and B each route to the other's key, forming a cycle.
  graph.set_route(kA, NodeRoute::named("b"), RouteSourceChange::register_source(100));
  graph.set_route(kB, NodeRoute::named("a"), RouteSourceChange::register_source(7));

  const RenderPlan plan = RenderPlan::build(graph);
  // The walk from the lower id A places its source B first, and B's route back to A adds no second
  // copy, so each node appears once.
  EXPECT_EQ(plan_order(plan), (std::vector<std::uint64_t>{kB, kA}));
  EXPECT_EQ(latency_of(plan, kB), 7u);    // A has no latency yet when B is placed
  EXPECT_EQ(latency_of(plan, kA), 107u);  // A adds B's
  const std::uint64_t ids[] = {kA, kB};
  // order_nodes on the bare ids gives the same order as build.
  EXPECT_EQ(RenderPlan::order_nodes(ids, graph), (std::vector<std::uint64_t>{kB, kA}));
}

TEST(RenderPlanTest, LatencySums) {
  // own is the instrument's chain and owner the track's; linked uses link_key instead of
  // attach_to_key, and expected is the instrument's latency.
  struct Case {
    const char* name;
    std::uint32_t source;
    EffectChain own;
    EffectChain owner;
    bool attached;
    bool linked;
    std::uint32_t expected;
    bool own_chain;
  };
  // Sums trace as source + unbypassed own + unbypassed owner: 1 + 10 + 100 = 111; 2 + 100 = 102
  // with the bypassed 1 skipped; (max - 5) + 3 + 3 + max clamps to max.
  const Case cases[] = {
      {"source only", 512, {}, {}, false, false, 512, false},
      {"own chain without owner", 0, {{10, false}, {20, false}}, {}, false, false, 30, true},
      {"bypassed plug-in", 0, {{10, false}, {20, true}}, {}, false, false, 10, true},
      {"own and owner chains", 1, {{10, false}}, {{100, false}}, true, false, 111, true},
      {"owner chain only", 2, {}, {{100, false}, {1, true}}, true, false, 102, false},
      {"linked never runs its chain", 0, {{10, false}}, {{100, false}}, true, true, 0, false},
      {"saturating",
       kMaxFrames - 5,
       {{3, false}, {3, false}},
       {{kMaxFrames, false}},
       true,
       false,
       kMaxFrames,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderGraph graph(16, 16);
    graph.set_effect_latencies(kTrack, c.owner);
    graph.add_source_node(kInstrument, c.source, c.linked);
    // A linked instrument gets no owner and, per the linked case, neither its own nor the track's
    // chain counts.
    if (c.linked) {
      graph.link_key("t", kTrack, kInstrument);
    } else if (c.attached) {
      graph.attach_to_key(kInstrument, "t", kTrack);
    }
    graph.set_effect_latencies(kInstrument, c.own);

    const RenderPlan plan = RenderPlan::build(graph);
    // No metronome in this graph, so the instrument is the only entry.
    ASSERT_EQ(plan.entries().size(), 1u);
    const PlanEntry& entry = plan.entries()[0];
    EXPECT_EQ(entry.own_chain, c.own_chain);
    EXPECT_EQ(entry.owner.has_value(), c.attached && !c.linked);
    EXPECT_EQ(latency_of(plan, kInstrument), c.expected);
    EXPECT_EQ(plan.max_latency(), c.expected);
  }
}

TEST(RenderPlanTest, OutputLatencyAndCompensation) {
  // Folder 2 [40] → folder 1 [saturating] and folder 3 [7, 9 bypassed] with no parent.
  struct Case {
    const char* name;
    std::optional<std::uint8_t> folder;
    bool direct_by_node;
    bool direct_by_key;
    std::uint32_t expected;
  };
  // Folder 3 counts only its unbypassed 7; folder 2's 40 plus folder 1's max - 10 clamps to max; a
  // direct out, by node or by key, takes no folder latency.
  const Case cases[] = {
      {"no folder", std::nullopt, false, false, 0},
      {"top folder", 3, false, false, 7},
      {"nested folder saturates", 2, false, false, kMaxFrames},
      {"direct out by node", 3, true, false, 0},
      {"direct out by key", 3, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderGraph graph = live_graph();
    graph.set_effect_latencies(folder_bus_node_id(1), {{kMaxFrames - 10, false}});
    graph.set_effect_latencies(folder_bus_node_id(2), {{40, false}});
    graph.set_effect_latencies(folder_bus_node_id(3), {{7, false}, {9, true}});
    ASSERT_TRUE(graph.set_folder_route(2, true, 1));
    add_track(graph, kTrack, "t", 5);
    if (c.folder) graph.set_node_folder(kTrack, true, *c.folder);
    KeySet keys;
    std::unordered_set<std::uint64_t> nodes;
    if (c.direct_by_key) keys.insert("t");
    if (c.direct_by_node) nodes.insert(kTrack);
    graph.set_direct_out_sets(keys, nodes);

    const RenderPlan plan = RenderPlan::build(graph);
    EXPECT_EQ(output_latency_of(plan, kTrack), c.expected);
    // The track's 5-frame source adds to output latency unless that already saturated, e.g. 7 + 5
    // = 12 for folder 3.
    const std::uint32_t total = c.expected == kMaxFrames ? kMaxFrames : c.expected + 5;
    EXPECT_EQ(plan.max_latency(), total);
    EXPECT_EQ(plan.compensation_delay(kTrack), 0u);
    // The metronome has latency 0, so its delay is the whole max.
    EXPECT_EQ(plan.compensation_delay(kMetronomeNodeId), total);
    // The folder stays on the entry even when a direct out drops its latency.
    EXPECT_EQ(entry_of(plan, kTrack).folder, c.folder);
  }
}

TEST(RenderPlanTest, FolderOrderPutsChildrenFirst) {
  RenderGraph graph = live_graph();
  // Routes 3 → 5 → 7 put two enabled hops above folder 3 and one above folder 5.
  ASSERT_TRUE(graph.set_folder_route(3, true, 5));
  ASSERT_TRUE(graph.set_folder_route(5, true, 7));
  ASSERT_TRUE(graph.set_folder_route(9, false, 2));  // disabled: no parent
  const RenderPlan plan = RenderPlan::build(graph);
  // Folders with more enabled hops above them come first and the rest follow by index, so each
  // child precedes its parent bus.
  EXPECT_EQ(as_vector(plan.folder_order()),
            (std::vector<std::uint8_t>{3, 5, 0, 1, 2, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  // The stored route keeps its target even while disabled.
  EXPECT_EQ(plan.folder_routes()[9], (FolderRoute{false, 2}));
  EXPECT_EQ(plan.folder_routes()[3], (FolderRoute{true, 5}));

  // Two chains of equal depth keep index order.
  ASSERT_TRUE(graph.set_folder_route(12, true, 1));
  ASSERT_TRUE(graph.set_folder_route(1, true, 0));
  const RenderPlan deeper = RenderPlan::build(graph);
  // 12 → 1 → 0 now matches 3 → 5 → 7 in depth; ties go by index: 3, 12, then 1, 5, then the rest.
  EXPECT_EQ(as_vector(deeper.folder_order()),
            (std::vector<std::uint8_t>{3, 12, 1, 5, 0, 2, 4, 6, 7, 8, 9, 10, 11, 13, 14, 15}));
}

TEST(RenderPlanTest, SoloStates) {
  // Track t in folder 4, whose route leads to folder 6; folder 9 is elsewhere.
  constexpr std::uint64_t kOther = 0x9000'0002;
  struct Case {
    const char* name;
    bool track_solo;
    bool clip_solo;
    std::uint8_t soloed_folder;  // 255: none
    bool other_solo;
    bool clip_expected;
    bool any_expected;
  };
  // A solo on the track, the clip, folder 4 or its parent folder 6 solos both members of t; folder
  // 9 or kOther only raise any_solo.
  const Case cases[] = {
      {"nothing soloed", false, false, 255, false, false, false},
      {"owner soloed", true, false, 255, false, true, true},
      {"a solo through the clip is the track's", false, true, 255, false, true, true},
      {"direct folder", false, false, 4, false, true, true},
      {"parent folder", false, false, 6, false, true, true},
      {"unrelated folder", false, false, 9, false, false, true},
      {"another track", false, false, 255, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderGraph graph = live_graph();
    add_track(graph, kTrack, "t");
    add_clip(graph, kClip1, "t", kTrack);
    add_track(graph, kOther, "o");
    graph.set_node_folder(kClip1, true, 4);
    ASSERT_TRUE(graph.set_folder_route(4, true, 6));
    // After one advance_generation the plan reports generation 1.
    graph.advance_generation();
    if (c.track_solo) graph.stamp_node_params(kTrack, NodeParams{.solo = true});
    if (c.clip_solo) graph.stamp_node_params(kClip1, NodeParams{.solo = true});
    if (c.other_solo) graph.stamp_node_params(kOther, NodeParams{.solo = true});
    // A folder solo is stamped on its bus and flagged in folder_solo; the tail of this test shows
    // the flag alone is enough.
    if (c.soloed_folder != 255) {
      graph.stamp_node_params(folder_bus_node_id(c.soloed_folder),
                              NodeParams{.solo = true, .fixed = true});
      graph.folder_solo[c.soloed_folder] = 1;
    }

    const RenderPlan plan = RenderPlan::build(graph);
    EXPECT_EQ(entry_of(plan, kClip1).solo, c.clip_expected);
    EXPECT_EQ(entry_of(plan, kTrack).solo, c.clip_expected);
    EXPECT_EQ(entry_of(plan, kOther).solo, c.other_solo);
    // The metronome is not soloed in any case.
    EXPECT_FALSE(entry_of(plan, kMetronomeNodeId).solo);
    EXPECT_EQ(plan.any_solo(), c.any_expected);
    EXPECT_EQ(plan.generation(), 1u);
  }

  // A node without parameters, in a soloed folder, is soloed; a flag alone makes any_solo.
  RenderGraph graph = live_graph();
  graph.add_source_node(kClip1, 0, false);
  graph.set_node_folder(kClip1, true, 2);
  // Only the flag is set; folder 2's bus gets no params stamp.
  graph.folder_solo[2] = 1;
  const RenderPlan plan = RenderPlan::build(graph);
  EXPECT_TRUE(entry_of(plan, kClip1).solo);
  EXPECT_TRUE(plan.any_solo());
}

TEST(RenderPlanTest, EveryNodeOfATrackTakesTheTracksParamsSendsAndFolder) {
  constexpr std::uint64_t kKeys = 0x9000'0003;  // the instrument track's own id
  RenderGraph graph = live_graph();
  add_track(graph, kTrack, "t");
  add_clip(graph, kClip1, "t", kTrack);
  graph.add_source_node(kInstrument, 0, true);
  // Linking makes kKeys the track id for kInstrument, so its params, sends and folder are kept
  // under kKeys.
  graph.link_key("keys", kKeys, kInstrument);
  graph.add_source_node(kClip2, 0, false);  // of no track
  // Written through the member nodes, kept once under each track's id.
  graph.stamp_node_params(kClip1, NodeParams{.gain = 0.5f});
  graph.set_sends(kClip1, {{1.0f, 1.0f, 5, false}});
  graph.set_node_folder(kClip1, true, 8);
  graph.stamp_node_params(kInstrument, NodeParams{.gain = 0.25f});
  graph.set_sends(kInstrument, {{1.0f, 1.0f, 2, true}});
  graph.set_node_folder(kInstrument, true, 3);
  graph.stamp_node_params(kClip2, NodeParams{.pan = -1.0f});
  graph.stamp_node_params(0x777, NodeParams{.mute = true});  // not a node

  const RenderPlan plan = RenderPlan::build(graph);
  for (const std::uint64_t node : {kClip1, kTrack}) {
    SCOPED_TRACE(node);
    const PlanEntry& entry = entry_of(plan, node);
    EXPECT_EQ(entry.params, (NodeParams{.gain = 0.5f}));
    EXPECT_EQ(entry.sends, (std::vector<SendEntry>{{1.0f, 1.0f, 5, false}}));
    EXPECT_EQ(entry.folder, 8);
  }
  const PlanEntry& instrument = entry_of(plan, kInstrument);
  EXPECT_EQ(instrument.params, (NodeParams{.gain = 0.25f}));
  EXPECT_EQ(instrument.sends, (std::vector<SendEntry>{{1.0f, 1.0f, 2, true}}));
  EXPECT_EQ(instrument.folder, 3);
  EXPECT_EQ(entry_of(plan, kClip2).params, (NodeParams{.pan = -1.0f}));
  // The tables are plain copies, one entry a track, entries for non-nodes included.
  EXPECT_EQ(table_value(plan.params(), 0x777), (NodeParams{.mute = true}));
  // Four rows: kTrack (written via kClip1), kKeys (via kInstrument), kClip2 and 0x777.
  EXPECT_EQ(plan.params().size(), 4u);
  // Only the two tracks received sends.
  EXPECT_EQ(plan.sends().size(), 2u);
  EXPECT_EQ(table_value(plan.node_folders(), kKeys), 3);
}

TEST(RenderPlanTest, TapDuties) {
  constexpr std::uint64_t kLonely = 0x3000'0001;
  RenderGraph graph = live_graph();
  add_track(graph, kTrack, "t");
  add_clip(graph, kClip2, "t", kTrack);
  add_clip(graph, kClip1, "t", kTrack);
  graph.add_source_node(kLonely, 0, false);
  graph.add_source_node(kInstrument, 0, true);
  // The linked instrument stays out of track t's members: its entry has no owner and keeps its own
  // tap duty.
  graph.link_key("t", kTrack, kInstrument);
  graph.attach_to_key(0x40, "t", kTrack);  // attached but without a source
  for (const std::uint64_t node : {kLonely, kClip2, kClip1, std::uint64_t{0x40}, kInstrument})
    graph.add_tap_source(node);
  for (const std::uint64_t node : {kLonely, kClip2, kTrack})
    graph.add_capture_tap(node);

  const RenderPlan plan = RenderPlan::build(graph);
  const PlanEntry& last = entry_of(plan, kTrack);  // highest id of the track
  // kTrack is the highest id among t's members, so its entry finalizes the track and carries the
  // members' tap duties.
  EXPECT_TRUE(last.finalizes_owner);
  // Members sort ascending whatever order taps were added in; 0x40 counts though it has no source,
  // and the linked instrument does not.
  EXPECT_EQ(last.tap_source_members, (std::vector<std::uint64_t>{0x40, kClip1, kClip2}));
  EXPECT_EQ(last.capture_tap_members, (std::vector<std::uint64_t>{kClip2, kTrack}));
  EXPECT_FALSE(last.tap_source);
  // Duties moved into the member lists clear the per-entry flags, even for kTrack's own capture
  // tap.
  EXPECT_FALSE(last.capture_tap);
  // The member list is allocated to its exact size.
  EXPECT_EQ(last.tap_source_members.capacity(), last.tap_source_members.size());

  for (const std::uint64_t node : {kClip1, kClip2}) {
    const PlanEntry& clip = entry_of(plan, node);
    EXPECT_FALSE(clip.finalizes_owner);
    EXPECT_TRUE(clip.tap_source_members.empty());
    EXPECT_TRUE(clip.capture_tap_members.empty());
    EXPECT_FALSE(clip.tap_source);
    EXPECT_FALSE(clip.capture_tap);
  }
  const PlanEntry& lonely = entry_of(plan, kLonely);
  // A node of no track keeps both duties on its own entry.
  EXPECT_TRUE(lonely.tap_source);
  EXPECT_TRUE(lonely.capture_tap);
  const PlanEntry& instrument = entry_of(plan, kInstrument);
  EXPECT_EQ(instrument.owner, std::nullopt);
  EXPECT_TRUE(instrument.tap_source);
  EXPECT_FALSE(instrument.capture_tap);
  EXPECT_FALSE(instrument.finalizes_owner);
}

TEST(RenderPlanTest, ReturnLatencies) {
  RenderGraph graph = live_graph();
  // The bypassed 64 is skipped; slot 3's max + 1 clamps to max.
  graph.set_effect_latencies(return_bus_node_id(0), {{128, false}, {64, true}});
  graph.set_effect_latencies(return_bus_node_id(3), {{kMaxFrames, false}, {1, false}});
  graph.set_effect_latencies(return_bus_node_id(15), {{256, false}});
  const RenderPlan plan = RenderPlan::build(graph);
  std::vector<std::uint32_t> expected(16, 0);
  expected[0] = 128;
  expected[3] = kMaxFrames;
  expected[15] = 256;
  EXPECT_EQ(as_vector(plan.return_latencies()), expected);
  EXPECT_EQ(plan.max_return_latency(), kMaxFrames);
  EXPECT_EQ(plan.max_latency(), 0u);  // returns do not count toward node latency
}

// The same graph reached by different insertion orders (and so different hash-table
// layouts) gives the same plan.
TEST(RenderPlanTest, IndependentOfInsertionOrder) {
  // 64 tracks with ids 977 apart, each with a clip at track ^ 0x0F00'0000 carrying a tap, folder
  // and send slot track % 16 and a gain stamp.
  const auto build_graph = [](bool reversed) {
    RenderGraph graph = live_graph();
    std::vector<std::uint64_t> tracks;
    for (std::uint64_t i = 0; i < 64; ++i)
      tracks.push_back(0x9000'0000 + i * 977);
    if (reversed) std::reverse(tracks.begin(), tracks.end());
    for (const std::uint64_t track : tracks) {
      const std::string key = "track-" + std::to_string(track);
      add_track(graph, track, key);
      add_clip(graph, track ^ 0x0F00'0000, key, track);
      graph.add_tap_source(track ^ 0x0F00'0000);
      graph.set_node_folder(track, true, static_cast<std::uint8_t>(track % 16));
      graph.set_sends(track, {{0.5f, 1.0f, static_cast<std::uint8_t>(track % 16), true}});
      graph.stamp_node_params(track, NodeParams{.gain = 0.25f});
    }
    return graph;
  };
  const RenderPlan forward = RenderPlan::build(build_graph(false));
  RenderGraph reversed_graph = build_graph(true);
  // Rehashing the node table changes its bucket layout, so equal plans show build does not depend
  // on iteration order.
  reversed_graph.nodes.rehash(4096);
  const RenderPlan reversed = RenderPlan::build(reversed_graph);
  EXPECT_EQ(forward, reversed);
  // 64 tracks + 64 clips + the metronome = 129.
  EXPECT_EQ(forward.entries().size(), 129u);
}

TEST(RenderPlanTest, PlanOutlivesGraphChanges) {
  RenderGraph graph = live_graph();
  add_track(graph, kTrack, "t");
  graph.set_sends(kTrack, {{1.0f, 1.0f, 0, false}});
  const RenderPlan plan = RenderPlan::build(graph);
  // The copy and final checks show the plan keeps its own data after the sends are cleared, the
  // node removed and the graph replaced.
  const RenderPlan copy = plan;
  graph.set_sends(kTrack, {});
  graph.remove_node_entirely(kTrack);
  graph = RenderGraph();
  EXPECT_EQ(plan, copy);
  EXPECT_EQ(entry_of(plan, kTrack).sends.size(), 1u);
}

TEST(RenderPlanTest, ReadingAPlanIsRealtimeSafe) {
  RenderGraph graph = live_graph();
  add_track(graph, kTrack, "t");
  add_clip(graph, kClip1, "t", kTrack);
  graph.set_sends(kTrack, {{1.0f, 1.0f, 0, false}});
  graph.set_node_folder(kTrack, true, 0);
  // Folder 0's 32-frame chain is the only latency, so max_latency is 32.
  graph.push_effect_latency(folder_bus_node_id(0), 32);
  const RenderPlan plan = RenderPlan::build(graph);

  std::uint64_t sum = 0;
  // The guard watches only the plan reads between here and the check.
  korvanel::testing::RealtimeGuard guard;
  for (const PlanEntry& entry : plan.entries()) {
    sum += plan.compensation_delay(entry.node);
    if (const auto* sends = plan.sends().find(entry.node)) sum += sends->size();
    if (const auto* folder = plan.node_folders().find(entry.node)) sum += *folder;
    if (const auto* params = plan.params().find(entry.node)) sum += params->mute ? 1 : 0;
  }
  for (const std::uint8_t folder : plan.folder_order())
    sum += folder;
  EXPECT_EQ(guard.violations(), 0u);
  EXPECT_EQ(plan.compensation_delay(kMetronomeNodeId), 32u);
  // The sum gives the reads an observable result; folder_order alone adds 0 + 1 + ... + 15 = 120.
  EXPECT_GT(sum, 0u);
}

}  // namespace
}  // namespace daw::audio_graph
