/*
 * Exercises the mixer's routing state: send lists with their levels and trims, folder bus routes,
 * node outputs, node routes with their sources, node inputs and meter cells. Each setter that
 * displaces something hands it back in a Leftovers value, and the tests count what comes back by
 * type. Sends and outputs set through an attached node land on the node of its track key, so a
 * value written through one is read back through the other. Folder routes are checked for refusing
 * cycles and for the depth order that folder_order yields.
 */
#include <gtest/gtest.h>

#include <limits>

#include "mixer_test_support.h"
#include "realtime_guard.h"

namespace daw::mixer {
namespace {

using testing::engine_mixer;
using testing::source;
using testing::track_node;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Takes level before trim, while SendEntry stores level, trim, target, post; trim defaults to 1
// and the send to post-fader.
SendEntry send(std::uint8_t target, float level, float trim = 1.0f, bool post = true) {
  return SendEntry{level, trim, target, post};
}

TEST(MixerRoutingTest, ReplacingSendsCarriesTrimsOverByTarget) {
  Mixer mixer = engine_mixer();
  (void)mixer.set_track_sends(1, SendList{send(2, 0.5f), send(3, 0.5f)});
  mixer.set_send_trim(1, 2, 0.25f);
  // Target 2 survives the replacement, so its trim of 0.25 set above overrides the new entry's
  // default 1.0; target 4 is new and keeps its own 0.5.
  Leftovers left = mixer.set_track_sends(1, SendList{send(2, 0.8f), send(4, 1.0f, 0.5f)});
  EXPECT_EQ(left.count<SendList>(), 1u) << "the displaced list comes back";
  ASSERT_NE(mixer.sends_of(1), nullptr);
  EXPECT_EQ(*mixer.sends_of(1), (SendList{send(2, 0.8f, 0.25f), send(4, 1.0f, 0.5f)}));
  EXPECT_TRUE(mixer.plan_dirty());

  // An empty list removes the node's sends entirely, and the old list comes back.
  Leftovers cleared = mixer.set_track_sends(1, SendList{});
  EXPECT_EQ(mixer.sends_of(1), nullptr);
  EXPECT_EQ(cleared.count<SendList>(), 1u);
}

// Node 7 is attached to key t1, so its sends are stored on track_node("t1") and edits made through
// 7 show there.
TEST(MixerRoutingTest, SendsOfALinkedNodeAreCopiedToItsPrimaryOnce) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(7, source());
  (void)mixer.attach_node(7, make_shared_text("t1"));
  (void)mixer.set_track_sends(7, SendList{send(1, 0.5f)});
  ASSERT_NE(mixer.sends_of(track_node("t1")), nullptr);
  EXPECT_EQ(*mixer.sends_of(track_node("t1")), SendList{send(1, 0.5f)});

  mixer.set_send_level(7, 1, 0.75f);
  EXPECT_EQ(mixer.sends_of(track_node("t1"))->front().gain, 0.75f);

  // A node whose primary is itself stores its list once.
  const std::uint64_t t2 = track_node("t2");
  (void)mixer.ensure_track_input_node("t2");
  (void)mixer.link_node_key(make_shared_text("t2"), t2);
  // The list goes straight onto t2 with no copy, so nothing is displaced.
  Leftovers left = mixer.set_track_sends(t2, SendList{send(0, 1.0f)});
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(mixer.sends_of(t2)->size(), 1u);
}

TEST(MixerRoutingTest, SendLevelsAndTrims) {
  Mixer mixer = engine_mixer();
  (void)mixer.set_track_sends(1, SendList{send(2, 0.5f), send(2, 0.1f), send(3, 0.5f)});
  struct Case {
    float value;
    float stored;
  };
  // Negative values, NaN and minus infinity store 0, plus infinity stores 4, and 10 passes
  // unchanged.
  const Case cases[] = {{-3.0f, 0.0f}, {10.0f, 10.0f}, {kNaN, 0.0f}, {kInf, 4.0f}, {-kInf, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Target 2 appears twice in the list: both entries take the level, while the send to target 3
    // keeps 0.5.
    mixer.set_send_level(1, 2, c.value);
    mixer.set_send_trim(1, 2, c.value);
    const SendList& list = *mixer.sends_of(1);
    EXPECT_EQ(list[0].gain, c.stored) << "both sends to the bus take the level";
    EXPECT_EQ(list[1].gain, c.stored);
    EXPECT_EQ(list[1].trim, c.stored);
    EXPECT_EQ(list[2].gain, 0.5f);
  }
  mixer.set_send_level(99, 2, 1.0f);  // a node without sends: nothing
  EXPECT_EQ(mixer.sends_of(99), nullptr);
}

TEST(MixerRoutingTest, SendListsKeepNonFiniteValuesOut) {
  Mixer mixer = engine_mixer();
  (void)mixer.set_track_sends(1, SendList{send(0, kNaN, kInf)});
  // The same rules hold when a whole list is set: NaN becomes 0 and infinity 4, for level and trim
  // alike.
  EXPECT_EQ(*mixer.sends_of(1), SendList{send(0, 0.0f, 4.0f)});
  (void)mixer.set_track_send(2, send(0, kInf, kNaN));
  EXPECT_EQ(*mixer.sends_of(2), SendList{send(0, 4.0f, 0.0f)});
}

TEST(MixerRoutingTest, ASingleSendReusesTheListsRoom) {
  Mixer mixer = engine_mixer();
  (void)mixer.set_track_sends(1, SendList{send(2, 0.5f, 0.25f), send(5, 1.0f)});
  Leftovers left;
  {
    korvanel::testing::RealtimeGuard guard;
    // Target 2 is already in the list, so its 0.25 trim carries over, target 5 is dropped and no
    // new list is allocated or handed back.
    left = mixer.set_track_send(1, send(2, 0.9f));
    EXPECT_EQ(guard.violations(), 0u);
  }
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(*mixer.sends_of(1), SendList{send(2, 0.9f, 0.25f)});
  (void)mixer.set_track_send(1, std::nullopt);
  EXPECT_EQ(mixer.sends_of(1), nullptr);
}

TEST(MixerRoutingTest, FolderRoutesRefuseCyclesAndOrderByDepth) {
  Mixer mixer = engine_mixer();
  mixer.set_bus_route(1, true, 2);
  mixer.set_bus_route(2, true, 3);
  mixer.set_bus_route(3, true, 5);
  // Three routes already chain 1, 2, 3 and 5, and this one is refused.
  mixer.set_bus_route(3, true, 1);  // would close 1 → 2 → 3 → 1
  EXPECT_EQ(mixer.bus_route(3), (BusRoute{true, 5})) << "the previous route stays";

  mixer.set_bus_route(4, true, 4);
  EXPECT_EQ(mixer.bus_route(4), (BusRoute{false, 4})) << "a route to itself is stored disabled";
  // A target outside slots 0 to 15 is kept but stored disabled.
  mixer.set_bus_route(6, true, 20);
  EXPECT_EQ(mixer.bus_route(6), (BusRoute{false, 20}));
  mixer.set_bus_route(16, true, 1);  // out of range: ignored

  // Depths: 1 → 3 hops, 2 → 2, 3 → 1, others 0; deepest first, ties by slot.
  const std::vector<std::uint8_t> expected{1, 2, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(std::vector<std::uint8_t>(mixer.folder_order().begin(), mixer.folder_order().end()),
            expected);
}

TEST(MixerRoutingTest, ALongChainIsRefusedPastFifteenHops) {
  Mixer mixer = engine_mixer();
  // Chains slot 0 through to slot 15, fifteen hops, which makes slot 0 the deepest and first in
  // the order.
  for (std::uint8_t slot = 0; slot < 15; ++slot) mixer.set_bus_route(slot, true, slot + 1);
  EXPECT_TRUE(mixer.bus_route(14).enabled);
  EXPECT_EQ(mixer.folder_order()[0], 0);
  // Routing slot 15 back to slot 0 leaves it disabled.
  mixer.set_bus_route(15, true, 0);
  EXPECT_FALSE(mixer.bus_route(15).enabled);
}

TEST(MixerRoutingTest, NodeOutputsFollowTheKindBitAndTheLink) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(7, source());
  (void)mixer.attach_node(7, make_shared_text("t1"));
  // Kinds 1 and 3 both give the node an output; kind 0 or a target of 20 leaves it with none, and
  // each result reads the same through the linked t1 node.
  mixer.set_node_output(7, 1, 3);
  EXPECT_EQ(mixer.node_output(7), 3);
  EXPECT_EQ(mixer.node_output(track_node("t1")), 3);
  mixer.set_node_output(7, 1, 20);
  EXPECT_EQ(mixer.node_output(7), std::nullopt);
  EXPECT_EQ(mixer.node_output(track_node("t1")), std::nullopt);
  mixer.set_node_output(7, 3, 2);
  EXPECT_EQ(mixer.node_output(7), 2);
  mixer.set_node_output(7, 0, 2);
  EXPECT_EQ(mixer.node_output(7), std::nullopt);
}

TEST(MixerRoutingTest, NodeRoutesSetKeepAndRemoveSources) {
  Mixer mixer = engine_mixer();
  // The probe outlives the source, so the test can see whether the mixer destroyed it.
  auto first = std::make_unique<testing::TestSource>(0, true);
  const auto first_probe = first->probe();
  Leftovers set = mixer.set_node_route(9, NodeRecord{2, make_shared_text("t1")},
                                       SourceChange::set(std::move(first)));
  EXPECT_TRUE(mixer.has_source(9));
  EXPECT_TRUE(mixer.has_effect_processor(9));
  EXPECT_NE(mixer.strip(9), nullptr);
  EXPECT_EQ(mixer.declick_of(9), nullptr) << "a route's source leaves the declick state alone";
  EXPECT_TRUE(mixer.order_dirty());
  EXPECT_TRUE(set.empty());

  // The second route hands back both the previous record and the first source.
  Leftovers replaced =
      mixer.set_node_route(9, NodeRecord{1, nullptr}, SourceChange::set(source()));
  EXPECT_EQ(replaced.count<NodeRecord>(), 1u);
  SourcePtr displaced = replaced.take_source();
  ASSERT_TRUE(displaced);
  // The displaced pointer still holds the first source, so it is not destroyed.
  EXPECT_FALSE(first_probe->destroyed) << "the mixer never frees what it displaces";

  Leftovers removed = mixer.set_node_route(9, NodeRecord{1, nullptr}, SourceChange::remove());
  EXPECT_EQ(removed.count<SourcePtr>(), 1u);
  EXPECT_FALSE(mixer.has_source(9));
}

TEST(MixerRoutingTest, ARouteWithoutARecordRemovesTheSourceAndItsLink) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(9, source());
  (void)mixer.link_node_key(make_shared_text("t1"), 9);
  // With no record the existing source and its key link go, and the replacement passed in is
  // returned unused.
  Leftovers left = mixer.set_node_route(9, std::nullopt, SourceChange::set(source()));
  EXPECT_FALSE(mixer.has_source(9));
  EXPECT_EQ(mixer.key_of(9), nullptr);
  EXPECT_EQ(mixer.node_of_key("t1"), std::nullopt);
  EXPECT_EQ(left.count<SourcePtr>(), 2u) << "the removed source and the unused replacement";
}

TEST(MixerRoutingTest, NodeInputsAndMeters) {
  Mixer mixer = engine_mixer();
  (void)mixer.set_node_input(4, NodeRecord{2, make_shared_text("t9")});
  ASSERT_NE(mixer.node_input(4), nullptr);
  EXPECT_TRUE(mixer.node_input(4)->names_output());
  Leftovers left = mixer.set_node_input(4, std::nullopt);
  EXPECT_EQ(mixer.node_input(4), nullptr);
  EXPECT_EQ(left.count<NodeRecord>(), 1u);

  (void)mixer.insert_source(7, source());
  (void)mixer.attach_node(7, make_shared_text("t1"));
  // The count of 3 is this pointer plus one share each for node 7 and its primary t1; dropping the
  // returned Leftovers brings it back to 1.
  auto cell = std::make_shared<MeterCell>();
  (void)mixer.set_meter(7, cell);
  EXPECT_EQ(cell.use_count(), 3) << "shares for the node and its primary node";
  Leftovers shares = mixer.remove_meter(7);
  EXPECT_EQ(shares.count<SharedMeterCell>(), 2u);
  shares = Leftovers{};
  EXPECT_EQ(cell.use_count(), 1);

  (void)mixer.set_master_meter(cell);
  EXPECT_EQ(mixer.master_meter(), cell);
  // Setting nullptr hands the previous master cell back.
  EXPECT_EQ(mixer.set_master_meter(nullptr).count<SharedMeterCell>(), 1u);
}

}  // namespace
}  // namespace daw::mixer
