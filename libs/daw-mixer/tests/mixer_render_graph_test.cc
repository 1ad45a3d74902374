#include <gtest/gtest.h>

#include <cmath>

#include "daw/audio_graph/render_plan.h"
#include "mixer_test_support.h"

namespace daw::mixer {
namespace {

using audio_graph::folder_bus_node_id;
using audio_graph::kMasterNodeId;
using audio_graph::RenderGraph;
using audio_graph::RenderPlan;
using audio_graph::return_bus_node_id;
using testing::engine_mixer;
using testing::source;
using testing::track_node;

constexpr std::uint64_t kClip = 100;
constexpr std::uint64_t kInstrument = 200;

TEST(MixerRenderGraphTest, MatchesTheGraphBuiltByHand) {
  Mixer mixer = engine_mixer();
  // Track t1: an input node and one clip with a latent effect, a send and a folder output.
  (void)mixer.ensure_track_input_node("t1");
  (void)mixer.insert_source(kClip, source(0, true));
  (void)mixer.attach_node(kClip, make_shared_text("t1"));
  testing::add_latency_effect(mixer, kClip, 64);
  (void)mixer.set_track_sends(kClip, SendList{SendEntry{0.5f, 1.0f, 1, true}});
  mixer.set_node_output(kClip, 1, 2);
  // Track t2: an instrument linked to the track's key, reading t1's output.
  (void)mixer.ensure_track_input_node("t2");
  (void)mixer.insert_source(kInstrument, source(512));
  (void)mixer.link_node_key(make_shared_text("t2"), kInstrument);
  (void)mixer.set_node_input(kInstrument, NodeRecord{2, make_shared_text("t1")});
  // Buses: folder 2 into folder 3, a latent return, strip values.
  mixer.set_bus_route(2, true, 3);
  mixer.set_bus_route(3, true, 2);  // refused: would close a cycle
  testing::add_latency_effect(mixer, return_bus_node_id(1), 32);
  mixer.set_volume_db(track_node("t1"), -6.0f, 0);
  mixer.set_pan(folder_bus_node_id(3), 0.5f, 0);
  mixer.set_mute(return_bus_node_id(1), true);
  mixer.set_solo(kInstrument, true);  // the instrument's track, soloed at unity
  auto [producer, consumer] = SampleRing::create(16);
  (void)mixer.insert_tap(kClip, std::move(producer));
  const std::vector<DeviceRoutingEntry> routing{
      {std::string("out"), DeviceRoutingEntry::Track{"t2"}}};
  mixer.replace_from_config(routing, {}, resolve_output_mapping);

  RenderGraph hand(16, 16);
  hand.add_source_node(kClip, 0, false);
  hand.add_source_node(kInstrument, 512, true);
  hand.set_effect_latencies(kClip, {{64, false}});
  hand.set_effect_latencies(kInstrument, {});
  hand.set_effect_latencies(track_node("t1"), {});
  hand.set_effect_latencies(track_node("t2"), {});
  hand.set_effect_latencies(return_bus_node_id(1), {{32, false}});
  hand.attach_to_key(kClip, "t1", track_node("t1"));
  hand.link_key("t2", track_node("t2"), kInstrument);
  hand.set_input(kInstrument, audio_graph::NodeRoute::named("t1"));
  // Sends and the folder output set through a clip are its track's.
  hand.sends[track_node("t1")] = {SendEntry{0.5f, 1.0f, 1, true}};
  hand.node_folders[track_node("t1")] = 2;
  hand.add_capture_tap(kClip);
  ASSERT_TRUE(hand.set_folder_route(2, true, 3));
  hand.set_direct_out_sets({"t2"}, {track_node("t2")});
  const float t1_volume = std::pow(10.0f, -6.0f / 20.0f);
  hand.params[track_node("t1")] = {0, t1_volume, 0.0f, false, false, false};
  hand.params[folder_bus_node_id(3)] = {0, 1.0f, 0.5f, false, false, true};
  hand.params[return_bus_node_id(1)] = {0, 1.0f, 0.0f, true, false, true};
  hand.params[track_node("t2")] = {0, 1.0f, 0.0f, false, true, false};

  const RenderGraph built = from_mixer_config(mixer);
  EXPECT_EQ(RenderPlan::build(built), RenderPlan::build(hand));
  // Table by table, so that a difference names its table.
  EXPECT_EQ(built.nodes, hand.nodes);
  EXPECT_EQ(built.effect_latencies, hand.effect_latencies);
  EXPECT_EQ(built.return_effect_latencies, hand.return_effect_latencies);
  EXPECT_EQ(built.node_keys, hand.node_keys);
  EXPECT_EQ(built.key_nodes, hand.key_nodes);
  EXPECT_EQ(built.key_links, hand.key_links);
  EXPECT_EQ(built.inputs, hand.inputs);
  EXPECT_EQ(built.sends, hand.sends);
  EXPECT_EQ(built.params, hand.params);
  EXPECT_EQ(built.capture_taps, hand.capture_taps);
  EXPECT_EQ(built.node_folders, hand.node_folders);
  EXPECT_EQ(built.folder_routes, hand.folder_routes);
  EXPECT_EQ(built.direct_out_nodes, hand.direct_out_nodes);
  // The instrument's clips and the track's taps resolve as the live compiler sees them.
  EXPECT_EQ(built.owner_of(kClip), track_node("t1"));
  mixer.teardown_effects();
}

TEST(MixerRenderGraphTest, UnityStripsStayOutAndOnlySolosThatCountGoIn) {
  Mixer mixer = engine_mixer();
  (void)mixer.insert_source(1, source());
  mixer.set_volume_db(2, -6.0f, 0);  // no such node: nothing
  EXPECT_TRUE(from_mixer_config(mixer).params.empty());
  EXPECT_EQ(RenderPlan::build(from_mixer_config(mixer)).entries().size(), 1u);

  // A plan built from this mixer is what the strips take their solo from: a solo that counts
  // goes in, one an installed plan has since outdated does not.
  mixer.set_solo(1, true);
  EXPECT_TRUE(from_mixer_config(mixer).params.at(1).solo);
  audio_graph::RenderGraph later = from_mixer_config(mixer);
  later.params.clear();
  later.advance_generation();
  (void)mixer.install_render_plan(std::make_unique<RenderPlan>(RenderPlan::build(later)));
  EXPECT_TRUE(from_mixer_config(mixer).params.empty());
}

}  // namespace
}  // namespace daw::mixer
