/*
 * Checks that a built engine mixer state starts with the metronome at node 0 and no other nodes,
 * and that its fixed buses carry owner gates and meter cells taken from shared maps. It also
 * checks how SourceRegistry tracks clip sources, track inputs and known tracks. Each mixer test
 * calls build_engine_mixer_state first and then register_fixed_owner_gates or
 * attach_bus_meter_cells on the new mixer. Registry tests read results through snapshot(), which
 * returns a pointer to the current tables.
 */
#include "korvanel/runtime/engine_mixer_state.h"

#include <gtest/gtest.h>

#include "daw/audio_graph/mixer_node_ids.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/metronome.h"
#include "korvanel/runtime/source_registry.h"

namespace korvanel::runtime {
namespace {

using daw::audio_graph::kFirstFolderBusNodeId;
using daw::audio_graph::kFirstReturnBusNodeId;
using daw::audio_graph::kMasterNodeId;
using daw::audio_graph::track_input_node_id;

// Looks up the source at node 0 and returns it as a Metronome, or null when node 0 has no source
// or the source is not a Metronome.
const Metronome* metronome_of(daw::mixer::Mixer& mixer) {
  daw::MixerSource* source = mixer.source_by_node_id(0);
  return source == nullptr ? nullptr : source->as_any().as<Metronome>();
}

// With no track keys, node_count is 1 because only the metronome exists, while the owner gates
// cover every fixed bus: the master and the return and folder buses the name counts as
// thirty-three.
TEST(EngineMixerState, EmptyKeysGiveTheMetronomeAndThirtyThreeGates) {
  OwnerGateMap gates;
  auto state = build_engine_mixer_state(44100, {}, default_output_routing());
  register_fixed_owner_gates(state->mixer, gates);
  EXPECT_EQ(state->mixer.node_count(), 1u);
  const Metronome* metronome = metronome_of(state->mixer);
  ASSERT_NE(metronome, nullptr);
  EXPECT_EQ(metronome->sample_rate(), 44100u);
  EXPECT_FALSE(metronome->enabled());
  // The mixer's gate count and the shared map's size both equal kFixedBusCount, so each fixed bus
  // got exactly one gate.
  EXPECT_EQ(state->mixer.owner_gate_count(), kFixedBusCount);
  EXPECT_EQ(gates.size(), kFixedBusCount);
  ASSERT_NE(state->mixer.owner_gate(kMasterNodeId), nullptr);
  EXPECT_EQ(*state->mixer.owner_gate(kMasterNodeId), gates.get_or_insert(OwnerKey::master()));
  // Return bus n has node id kFirstReturnBusNodeId - n, so index 15 is at kFirstReturnBusNodeId -
  // 15; folder buses count down from kFirstFolderBusNodeId in the same way.
  EXPECT_EQ(*state->mixer.owner_gate(kFirstReturnBusNodeId - 15),
            gates.get_or_insert(OwnerKey::return_bus(15)));
  EXPECT_EQ(*state->mixer.owner_gate(kFirstFolderBusNodeId - 3),
            gates.get_or_insert(OwnerKey::folder_bus(3)));
  // Node 5 is not a fixed bus, so it gets no gate.
  EXPECT_EQ(state->mixer.owner_gate(5), nullptr);
  // The master plays on the first two device channels until a configuration says otherwise.
  ASSERT_TRUE(state->mixer.graph_tables().master_output.has_value());
  EXPECT_EQ(state->mixer.graph_tables().output_mappings[0],
            daw::audio_engine::OutputMapping::stereo(0, 1));
  // A zero sample rate and empty routing still give a state holding only the metronome; the next
  // line shows that the zero rate falls back to 48000.
  EXPECT_EQ(build_engine_mixer_state(0, {}, {})->mixer.node_count(), 1u);
  EXPECT_EQ(metronome_of(build_engine_mixer_state(0, {}, {})->mixer)->sample_rate(), 48000u);
}

// Gates are looked up by owner key in the shared map, so two states built separately get the same
// gate values and the map stays at kFixedBusCount entries.
TEST(EngineMixerState, ASecondReseedSharesTheGates) {
  OwnerGateMap gates;
  auto first = build_engine_mixer_state(48000, {}, {});
  auto second = build_engine_mixer_state(48000, {}, {});
  register_fixed_owner_gates(first->mixer, gates);
  register_fixed_owner_gates(second->mixer, gates);
  EXPECT_EQ(gates.size(), kFixedBusCount);
  for (const std::uint64_t node :
       {kMasterNodeId, kFirstReturnBusNodeId, kFirstFolderBusNodeId - 15}) {
    EXPECT_EQ(*first->mixer.owner_gate(node), *second->mixer.owner_gate(node));
  }
}

// Each key gets both a strip and an input buffer at track_input_node_id(key); a key that was not
// passed in gets neither.
TEST(EngineMixerState, OneNodePerTrackKey) {
  const std::vector<std::string> keys{"bass", "drums"};
  auto state = build_engine_mixer_state(48000, keys, default_output_routing());
  for (const std::string& key : keys) {
    EXPECT_NE(state->mixer.strip(track_input_node_id(key)), nullptr) << key;
    EXPECT_NE(state->mixer.input_buffer(track_input_node_id(key)), nullptr) << key;
  }
  EXPECT_EQ(state->mixer.strip(track_input_node_id("other")), nullptr);
  // The reserve stays free for the nodes the audio thread adds later.
  EXPECT_GE(state->mixer.node_list_capacity(), kMixerNodeReserve + keys.size());
}

// attach_bus_meter_cells takes each bus's meter from the registry by StripMeterKey, so the mixer
// and the registry refer to the same cell for master, return bus 2 and folder 15.
TEST(EngineMixerState, BusMeterCellsComeFromTheRegistry) {
  daw::mixer::MeterRegistry meters;
  auto state = build_engine_mixer_state(48000, {}, {});
  attach_bus_meter_cells(state->mixer, meters);
  using daw::mixer::StripMeterKey;
  EXPECT_EQ(state->mixer.master_meter(), meters.meter_for(StripMeterKey::master()));
  ASSERT_NE(state->mixer.meter_of(kFirstReturnBusNodeId - 2), nullptr);
  EXPECT_EQ(*state->mixer.meter_of(kFirstReturnBusNodeId - 2),
            meters.meter_for(StripMeterKey::return_bus(2)));
  ASSERT_NE(state->mixer.meter_of(kFirstFolderBusNodeId - 15), nullptr);
  EXPECT_EQ(*state->mixer.meter_of(kFirstFolderBusNodeId - 15),
            meters.meter_for(StripMeterKey::folder(15)));
}

// Inserting the same source key under a second track moves it: "t1" loses its node set but stays
// in known_tracks.
TEST(SourceRegistry, InsertMovesAKeyBetweenTracks) {
  SourceRegistry registry;
  registry.insert("clip", "t1", 11);
  registry.insert("clip", "t2", 11);
  const auto tables = registry.snapshot();
  ASSERT_TRUE(tables);
  ASSERT_EQ(tables->sources.size(), 1u);
  EXPECT_EQ(tables->sources.at("clip"), std::pair(std::string("t2"), std::uint64_t{11}));
  EXPECT_FALSE(tables->track_nodes.contains("t1"));
  EXPECT_TRUE(tables->track_nodes.at("t2").contains(11));
  EXPECT_TRUE(tables->known_tracks.contains("t1"));
  EXPECT_EQ(registry.get("clip"), 11u);
  // remove_source returns the track and node the key had, and removing the last source of "t2"
  // drops that track's node set.
  EXPECT_EQ(registry.remove_source("clip"), std::pair(std::string("t2"), std::uint64_t{11}));
  EXPECT_EQ(registry.get("clip"), std::nullopt);
  EXPECT_FALSE(registry.snapshot()->track_nodes.contains("t2"));
}

// Updating a track input with the same node twice keeps one entry, and updating it with a new node
// replaces the old one.
TEST(SourceRegistry, TrackInputs) {
  SourceRegistry registry;
  registry.update_track_input("t", 7);
  registry.update_track_input("t", 7);
  EXPECT_EQ(registry.snapshot()->track_nodes.at("t").size(), 1u);
  registry.update_track_input("t", 8);  // the old input leaves the set
  EXPECT_EQ(registry.snapshot()->track_nodes.at("t"), (std::unordered_set<std::uint64_t>{8}));
  // Removing the input clears both track_nodes and track_inputs for "t", but the track stays
  // known.
  registry.remove_track_input("t");
  EXPECT_FALSE(registry.snapshot()->track_nodes.contains("t"));
  EXPECT_FALSE(registry.snapshot()->track_inputs.contains("t"));
  // Still known, so it still resolves to its mixer node.
  EXPECT_EQ(registry.resolve_track_node_id("t"), track_input_node_id("t"));
  // A track that was never inserted or given an input does not resolve.
  EXPECT_EQ(registry.resolve_track_node_id("never"), std::nullopt);
  registry.insert("clip", "c", 3);  // a clip source alone makes a track known
  EXPECT_EQ(registry.resolve_track_node_id("c"), track_input_node_id("c"));
}

// known_track_ids sorts by character code, so "Mid" comes before "alpha" because upper case sorts
// first.
TEST(SourceRegistry, KnownTracksSortedAndKeptOverAReset) {
  SourceRegistry registry;
  registry.insert("k1", "zeta", 1);
  registry.update_track_input("alpha", 2);
  registry.insert("k2", "Mid", 3);
  EXPECT_EQ(*registry.known_track_ids(), (std::vector<std::string>{"Mid", "alpha", "zeta"}));
  // The reset clears sources, node sets and inputs but keeps the track ids passed to it.
  registry.reset_keeping_tracks(*registry.known_track_ids());
  const auto tables = registry.snapshot();
  EXPECT_TRUE(tables->sources.empty());
  EXPECT_TRUE(tables->track_nodes.empty());
  EXPECT_TRUE(tables->track_inputs.empty());
  EXPECT_EQ(tables->known_tracks.size(), 3u);
  // forget_track removes a track from the known list, which stays sorted.
  registry.forget_track("zeta");
  EXPECT_EQ(*registry.known_track_ids(), (std::vector<std::string>{"Mid", "alpha"}));
}

}  // namespace
}  // namespace korvanel::runtime
