/*
 * Tests RenderPlanCompiler, which holds a render graph that calls build up, and from which it
 * builds render plans and tap layouts. The tests trace folder routing with cycle refusal, per-node
 * effect latency lists, and track and return taps pruned when nothing reads them. They also cover
 * handing a track's taps to its instrument node, stamping node parameters with a generation that
 * wraps, and copies that diverge from their source while each compiler counts its own layout
 * generations.
 */
#include "daw/mixer/render_plan_compiler.h"

#include <gtest/gtest.h>

#include <limits>

#include "daw/audio_graph/mixer_node_ids.h"

namespace daw::mixer {
namespace {

using audio_graph::folder_bus_node_id;
using audio_graph::track_input_node_id;

// Track ids come from track_input_node_id, the same function the tests use to work out expected
// ids.
RenderPlanCompiler compiler() { return RenderPlanCompiler(track_input_node_id); }

// A fresh compiler holds just the metronome node, its plan has one entry, and no tap layout has
// been built yet.
TEST(RenderPlanCompilerTest, StartsWithTheMetronomeNode) {
  const auto c = compiler();
  EXPECT_TRUE(c.graph().contains(audio_graph::kMetronomeNodeId));
  EXPECT_EQ(c.build_plan()->entries().size(), 1u);
  EXPECT_EQ(c.tap_layout_counter(), 0u);
}

TEST(RenderPlanCompilerTest, FolderRoutes) {
  auto c = compiler();
  // A bus routed to itself is stored, but with the flag false; the routes below store true, and
  // bus 16 is out of range and refused.
  EXPECT_TRUE(c.set_bus_route(4, true, 4));
  EXPECT_EQ(c.graph().folder_routes[4], (audio_graph::FolderRoute{false, 4}));
  EXPECT_TRUE(c.set_bus_route(0, true, 1));
  EXPECT_TRUE(c.set_bus_route(1, true, 2));
  EXPECT_TRUE(c.set_bus_route(2, true, 5));
  EXPECT_FALSE(c.set_bus_route(2, true, 0)) << "would close 0 → 1 → 2 → 0";
  // After the refused route, bus 2 keeps its earlier route to 5.
  EXPECT_EQ(c.graph().folder_routes[2], (audio_graph::FolderRoute{true, 5}));
  EXPECT_FALSE(c.set_bus_route(16, true, 1));
}

TEST(RenderPlanCompilerTest, EffectLatenciesAreRefusedForInstrumentsAndMissingSlots) {
  auto c = compiler();
  c.add_track_node(10, 0, /*instrument=*/true);
  c.add_track_node(11, 0, false);
  // Instrument node 10 refuses effect latencies. Node 11 gets one at index 0, so bypass and
  // removal at index 1 fail. Master and folder bus 15 have lists without being added.
  EXPECT_FALSE(c.push_effect_latency(10, 64));
  EXPECT_TRUE(c.push_effect_latency(11, 64));
  EXPECT_TRUE(c.set_effect_bypassed(11, 0, true));
  EXPECT_FALSE(c.set_effect_bypassed(11, 1, true));
  EXPECT_FALSE(c.remove_effect_latency(11, 1));
  EXPECT_TRUE(c.remove_effect_latency(11, 0));
  EXPECT_FALSE(c.push_effect_latency(999, 1)) << "a node without a list";
  EXPECT_TRUE(c.push_effect_latency(audio_graph::kMasterNodeId, 128));
  EXPECT_TRUE(c.push_effect_latency(folder_bus_node_id(15), 1));
}

TEST(RenderPlanCompilerTest, TapsComeAndGoWithTheirReaders) {
  auto c = compiler();
  c.add_track_node(20, 0, false);
  EXPECT_TRUE(c.add_track_tap(20));
  EXPECT_FALSE(c.add_track_tap(20));
  // Removing node 20 also drops its tap. The prune counts below only add up without it.
  EXPECT_TRUE(c.remove_node(20));
  EXPECT_FALSE(c.remove_node(21));
  EXPECT_FALSE(c.add_return_tap(16));
  EXPECT_TRUE(c.return_taps().empty());

  // Seventy track taps nobody reads, plus two return taps.
  for (std::uint64_t id = 100; id < 170; ++id) c.add_track_tap(id);
  EXPECT_TRUE(c.add_return_tap(3));
  EXPECT_TRUE(c.add_return_tap(4));
  // One tap stays read: a track's input names it by its key.
  c.add_track_tap(track_input_node_id("kept"));
  c.set_node_input(7, NodeRecord{2, make_shared_text("kept")});
  // Node 8's route names return-4, whose trailing index keeps return tap 4 alive.
  c.set_node_route(8, NodeRecord{3, make_shared_text("return-4")},
                   audio_graph::RouteSourceChange::keep());
  // The first prune removes 64 of the 70 unread track taps and the unread return tap 3, leaving 7
  // track taps. The second prune removes the other 6, so neither call removed more than 64 track
  // taps.
  EXPECT_EQ(c.prune_taps(), (PrunedTaps{64, 1}));
  EXPECT_EQ(c.track_taps().size(), 7u);
  EXPECT_EQ(c.prune_taps(), (PrunedTaps{6, 0}));
  EXPECT_EQ(c.track_taps(), std::set<std::uint64_t>{track_input_node_id("kept")});
  EXPECT_EQ(c.return_taps(), std::set<std::uint8_t>{4});
}

TEST(RenderPlanCompilerTest, AnInstrumentTakesOverTheTapsOnItsTrack) {
  auto c = compiler();
  const std::uint64_t input = track_input_node_id("t1");
  c.add_track_tap(input);
  c.add_track_node(50, 0, true);
  // Linking key t1 to instrument node 50 moves the tap from t1's input node onto node 50; linking
  // the same pair again fails.
  EXPECT_TRUE(c.link_node_key("t1", 50));
  EXPECT_EQ(c.track_taps(), std::set<std::uint64_t>{50});
  EXPECT_FALSE(c.link_node_key("t1", 50));
}

TEST(RenderPlanCompilerTest, GenerationsNamesAndParams) {
  auto c = compiler();
  // An unknown name resolves to the id track_input_node_id gives it. Naming node 5 t9 doesn't
  // change what t9 resolves to.
  EXPECT_EQ(c.find_node_by_name("nobody"), track_input_node_id("nobody"));
  c.add_named_node(5, "t9");
  EXPECT_EQ(c.find_node_by_name("t9"), track_input_node_id("t9"));

  c.bump_generation();
  audio_graph::NodeParams soloed;
  soloed.solo = true;
  soloed.fixed = true;
  // Stamped params record the current generation, 1, and a fixed solo on folder bus 3 sets its
  // folder_solo entry. Plain apply_params after the next bump keeps that stamp.
  c.apply_params_stamped(folder_bus_node_id(3), soloed);
  EXPECT_EQ(c.graph().folder_solo[3], 1);
  EXPECT_EQ(c.node_params(folder_bus_node_id(3)).generation, 1u);
  c.bump_generation();
  c.apply_params(folder_bus_node_id(3), soloed);
  EXPECT_EQ(c.node_params(folder_bus_node_id(3)).generation, 1u) << "the stamp is kept";
  EXPECT_EQ(c.node_params(77).generation, 2u) << "defaults carry the current generation";

  auto wrapping = compiler();
  // With the generation forced to the maximum, a bump wraps past zero and lands on 1.
  const_cast<audio_graph::RenderGraph&>(wrapping.graph()).generation =
      std::numeric_limits<std::uint64_t>::max();
  wrapping.bump_generation();
  EXPECT_EQ(wrapping.graph().generation, 1u);
}

TEST(RenderPlanCompilerTest, CopiesAreIndependentAndLayoutsCountBuilds) {
  auto kept = compiler();
  kept.add_track_tap(1);
  // The copy shares no state with the original. Its node, return tap and layout count stay its
  // own, and its layout holds track tap 1 and return tap 1.
  auto copy = kept;
  copy.add_track_node(2, 0, false);
  copy.add_return_tap(1);
  const auto layout = copy.build_tap_layout();
  EXPECT_EQ(layout->generation.value, 1u);
  EXPECT_EQ(layout->entries.size(), 2u);
  // The refused copy is dropped: the kept compiler's next layout has the same generation.
  EXPECT_FALSE(kept.graph().contains(2));
  EXPECT_TRUE(kept.return_taps().empty());
  EXPECT_EQ(kept.build_tap_layout()->generation.value, 1u);

  auto adopted = compiler();
  // Adopting a layout takes its taps and counts its generation, so the next build is generation 2.
  adopted.adopt_tap_layout(*layout);
  EXPECT_EQ(adopted.track_taps(), std::set<std::uint64_t>{1});
  EXPECT_EQ(adopted.return_taps(), std::set<std::uint8_t>{1});
  EXPECT_EQ(adopted.build_tap_layout()->generation.value, 2u);
}

}  // namespace
}  // namespace daw::mixer
