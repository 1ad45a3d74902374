/*
 * Exercises PluginInstanceMap, which files plugin entries, per-owner MIDI processor chains and
 * effect chains, and answers where an instance sits and which control slot it drives.
 * InstrumentFixture builds one instrument with two MIDI processors and three effects, plus latency
 * records the map consults on re-registration. The tests cover slot numbering, compaction on
 * removal, whole-owner and whole-chain removal, the 255 slot limit, and chain replacement. They
 * also check how each operation behaves when one of the map's locks is poisoned through the test
 * access class.
 */
#include "korvanel/plugin_instances/plugin_instance_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/runtime_id.h"
#include "korvanel/plugin_instances/bus_track_ids.h"
#include "registries_test_access.h"

namespace korvanel::plugin_instances {
namespace {

using Access = PluginRegistriesTestAccess;

// Only a distinct identifier is needed; the path and class id just carry the name.
daw::plugin::PluginIdentifier plugin(const std::string& name) {
  return daw::plugin::Vst3PluginIdentifier{"/plugins/" + name + ".vst3", "CID-" + name};
}

// Uses the same hashing as the code under test, so the same text always gives the same key.
std::uint64_t id(const std::string& text) {
  return daw::runtime_id_from_str(text);
}

// An instrument "inst" on track "keys" with MIDI processors m0, m1 and effects e0, e1, e2,
// each with a latency record.
struct InstrumentFixture {
  PluginInstanceMap map;
  PluginLatencyRegistry latencies;

  // Latency records are added alongside the registrations so a later re-registration can be seen
  // dropping the members' records while the instrument's own record stays.
  InstrumentFixture() {
    map.register_instrument(id("inst"), "keys", plugin("synth"), latencies);
    latencies.insert(id("inst"), 10);
    for (const char* name : {"m0", "m1"}) {
      latencies.insert(id(name), 1);
      map.register_midi_processor(id(name), plugin(name), id("inst"));
    }
    for (const char* name : {"e0", "e1", "e2"}) {
      map.register_effect(id(name), plugin(name), id("inst"));
      latencies.insert(id(name), 100);
    }
  }
};

// Order is owner, then MIDI processors, then effects: the order in which the owner's id list is
// reported.
const RuntimeIds kInstrumentIds = {id("inst"), id("m0"), id("m1"), id("e0"), id("e1"), id("e2")};

TEST(PluginInstanceMap, InstrumentPlacesAsOwnerAndEveryMemberInItsSlot) {
  InstrumentFixture f;
  auto owner = f.map.placement_of(id("inst"));
  ASSERT_TRUE(owner) << owner.error();
  EXPECT_EQ(*owner, PluginInstancePlacement(placement::Owner{kInstrumentIds, "keys"}));
  // For the owner, instance_ids gives the whole group; for a slot it gives only that slot's own
  // id.
  EXPECT_EQ(instance_ids(*owner, id("inst")), kInstrumentIds);

  struct SlotCase {
    const char* name;
    PluginInstancePlacement placed;
    ControlTarget target;
  };
  // MIDI processors and effects number their slots separately, each from 0 in registration order.
  const SlotCase cases[] = {
      {"m0",
       placement::MidiProcessorSlot{id("inst"), 0},
       {id("inst"), ControlTarget::kMidiProcessor, 0}},
      {"m1",
       placement::MidiProcessorSlot{id("inst"), 1},
       {id("inst"), ControlTarget::kMidiProcessor, 1}},
      {"e0", placement::EffectSlot{id("inst"), 0}, {id("inst"), ControlTarget::kEffect, 0}},
      {"e1", placement::EffectSlot{id("inst"), 1}, {id("inst"), ControlTarget::kEffect, 1}},
      {"e2", placement::EffectSlot{id("inst"), 2}, {id("inst"), ControlTarget::kEffect, 2}},
  };
  for (const SlotCase& c : cases) {
    auto placed = f.map.placement_of(id(c.name));
    ASSERT_TRUE(placed) << c.name << ": " << placed.error();
    EXPECT_EQ(*placed, c.placed) << c.name;
    EXPECT_EQ(instance_ids(*placed, id(c.name)), RuntimeIds{id(c.name)});
    // The text argument only labels errors, as the "ghost" case shows.
    auto target = f.map.lookup_slot(id(c.name), c.name);
    ASSERT_TRUE(target) << c.name << ": " << target.error();
    EXPECT_EQ(*target, c.target) << c.name;
  }
  // The instrument itself resolves to the kInstrument target with slot 0.
  auto instrument = f.map.lookup_slot(id("inst"), "inst");
  ASSERT_TRUE(instrument);
  EXPECT_EQ(*instrument, (ControlTarget{id("inst"), ControlTarget::kInstrument, 0}));

  EXPECT_EQ(f.map.find_owner_key_by_track_id("keys"), id("inst"));
  // Track ids match exactly, case included.
  EXPECT_EQ(f.map.find_owner_key_by_track_id("Keys"), std::nullopt);
  auto owned = f.map.owner_instance_ids("keys");
  ASSERT_TRUE(owned);
  EXPECT_EQ(*owned, kInstrumentIds);
  // An unknown track is an empty success, not an error.
  auto none = f.map.owner_instance_ids("drums");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The snapshot pairs each instrument with its members, leaving the owner itself out.
  EXPECT_EQ(f.map.owner_chain_snapshot(),
            (std::vector<OwnerChain>{
                {id("inst"), RuntimeIds(kInstrumentIds.begin() + 1, kInstrumentIds.end())}}));
}

// Owners here are node ids of an audio track input and of buses, none registered as instruments.
// Their effects still get slots and chains.
TEST(PluginInstanceMap, EffectsOnAudioTracksAndBusesHaveOwnersWithoutEntries) {
  const std::uint64_t owners[] = {
      daw::audio_graph::track_input_node_id("audio-1"),
      *bus_node_id_for_track_id("__master__"),
      *bus_node_id_for_track_id("__return_3__"),
      *bus_node_id_for_track_id("__folder_15__"),
  };
  PluginInstanceMap map;
  for (const std::uint64_t owner : owners) {
    const std::string prefix = std::to_string(owner) + "-";
    for (const char* name : {"a", "b"})
      map.register_effect(id(prefix + name), plugin(name), owner);
  }
  for (const std::uint64_t owner : owners) {
    const std::string prefix = std::to_string(owner) + "-";
    for (std::uint8_t slot = 0; slot < 2; ++slot) {
      const std::string text = prefix + (slot == 0 ? "a" : "b");
      auto placed = map.placement_of(id(text));
      ASSERT_TRUE(placed) << text;
      EXPECT_EQ(*placed, PluginInstancePlacement(placement::EffectSlot{owner, slot}));
      auto target = map.lookup_slot(id(text), text);
      ASSERT_TRUE(target) << text;
      EXPECT_EQ(*target, (ControlTarget{owner, ControlTarget::kEffect, slot}));
    }
    auto chain = map.effect_chain_ids(owner);
    ASSERT_TRUE(chain);
    EXPECT_EQ(*chain, (RuntimeIds{id(prefix + "a"), id(prefix + "b")}));
    // The owner key has no entry of its own.
    EXPECT_EQ(map.entry(owner), std::nullopt);
  }
  // Only instruments are owners in the snapshot.
  EXPECT_TRUE(map.owner_chain_snapshot().empty());
}

TEST(PluginInstanceMap, AnIdNobodyRegisteredPlacesAsABareOwner) {
  InstrumentFixture f;
  auto placed = f.map.placement_of(id("ghost"));
  ASSERT_TRUE(placed);
  // An id with no entry and no chain still answers as an owner of just itself with no track, while
  // lookup_slot refuses it.
  EXPECT_EQ(*placed, PluginInstancePlacement(placement::Owner{{id("ghost")}, std::nullopt}));
  auto target = f.map.lookup_slot(id("ghost"), "ghost");
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error(), "plugin not registered: ghost");

  // Chains filed under an unregistered owner come with it.
  f.map.register_effect(id("fx"), plugin("fx"), id("ghost"));
  placed = f.map.placement_of(id("ghost"));
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed,
            PluginInstancePlacement(placement::Owner{{id("ghost"), id("fx")}, std::nullopt}));
}

TEST(PluginInstanceMap, RemovingAMiddleEffectMovesTheNextOneUp) {
  InstrumentFixture f;
  // e1 held slot 1; after its removal e2 moves from slot 2 to slot 1 and e1's entry is gone.
  ASSERT_TRUE(f.map.remove_effect(id("inst"), id("e1")));
  auto target = f.map.lookup_slot(id("e2"), "e2");
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, (ControlTarget{id("inst"), ControlTarget::kEffect, 1}));
  EXPECT_EQ(f.map.entry(id("e1")), std::nullopt);
  EXPECT_EQ(*f.map.chain(PluginChain::effects, id("inst")), (RuntimeIds{id("e0"), id("e2")}));

  // Same compaction in the MIDI chain: m1 moves from slot 1 to slot 0.
  ASSERT_TRUE(f.map.remove_midi_processor(id("inst"), id("m0")));
  target = f.map.lookup_slot(id("m1"), "m1");
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, (ControlTarget{id("inst"), ControlTarget::kMidiProcessor, 0}));
  EXPECT_EQ(f.map.entry(id("m0")), std::nullopt);
}

TEST(PluginInstanceMap, RemovingAnEffectTakesEveryOccurrenceAndKeepsTheEmptiedChain) {
  PluginInstanceMap map;
  map.register_effect(id("a"), plugin("a"), 7777);
  map.register_effect(id("b"), plugin("b"), 7777);
  // The same id registered twice sits in the chain twice.
  map.register_effect(id("a"), plugin("a"), 7777);
  // Both copies of a go, leaving b alone at slot 0.
  ASSERT_TRUE(map.remove_effect(7777, id("a")));
  EXPECT_EQ(*map.effect_chain_ids(7777), RuntimeIds{id("b")});
  ASSERT_TRUE(map.remove_effect(7777, id("b")));
  // The emptied chain remains as an empty list rather than turning into a failure.
  EXPECT_TRUE(map.effect_chain_ids(7777)->empty());
  // Removing what is not there changes nothing.
  ASSERT_TRUE(map.remove_effect(7777, id("b")));
  // 8888 has no chain at all, and the removal still reports success.
  ASSERT_TRUE(map.remove_effect(8888, id("b")));
}

TEST(PluginInstanceMap, RemovingAnOwnerLeavesNothingBehind) {
  InstrumentFixture f;
  // Returns the owner followed by its members, in kInstrumentIds order.
  auto removed = f.map.remove_owner(id("inst"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, kInstrumentIds);
  for (const std::uint64_t gone : kInstrumentIds)
    EXPECT_EQ(f.map.entry(gone), std::nullopt);
  EXPECT_TRUE(f.map.chain(PluginChain::effects, id("inst"))->empty());
  EXPECT_TRUE(f.map.chain(PluginChain::midi_processors, id("inst"))->empty());
  EXPECT_EQ(f.map.find_owner_key_by_track_id("keys"), std::nullopt);
  EXPECT_TRUE(f.map.owner_chain_snapshot().empty());
  // A second removal finds nothing but still returns the owner's own id.
  EXPECT_EQ(*f.map.remove_owner(id("inst")), RuntimeIds{id("inst")});
}

TEST(PluginInstanceMap, RemovingAnEffectChainKeepsTheOwnerAndItsProcessors) {
  InstrumentFixture f;
  // Only the effects are returned and unfiled; the MIDI processors stay with the owner.
  auto removed = f.map.remove_effect_chain(id("inst"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, (RuntimeIds{id("e0"), id("e1"), id("e2")}));
  for (const char* gone : {"e0", "e1", "e2"})
    EXPECT_EQ(f.map.entry(id(gone)), std::nullopt);
  EXPECT_EQ(*f.map.owner_instance_ids("keys"), (RuntimeIds{id("inst"), id("m0"), id("m1")}));
  // With nothing left, the result is success with an empty list.
  EXPECT_TRUE(f.map.remove_effect_chain(id("inst"))->empty());
}

TEST(PluginInstanceMap, ClearEmptiesEveryTableEvenPoisonedOnes) {
  InstrumentFixture f;
  Access::poison(f.map, MapLock::entries);
  Access::poison(f.map, MapLock::effect_chains);
  // clear takes every lock ignoring poison.
  f.map.clear();
  EXPECT_TRUE(f.map.chain(PluginChain::midi_processors, id("inst"))->empty());
  // The tables are empty, though their poisoned marks stay.
  EXPECT_EQ(f.map.find_owner_key_by_track_id("keys"), std::nullopt);
  // effect_chains stays poisoned, so this read still fails even though its table is empty.
  EXPECT_FALSE(f.map.effect_chain_ids(id("inst")));
}

// Slots are u8. With 257 of each kind registered, indices 0 to 255 resolve and index 256 fails,
// though the chains still hold every id.
TEST(PluginInstanceMap, SlotsStopAtTwoHundredFiftyFive) {
  PluginInstanceMap map;
  PluginLatencyRegistry latencies;
  map.register_instrument(id("inst"), "keys", plugin("synth"), latencies);
  for (int i = 0; i < 257; ++i) {
    map.register_effect(id("fx" + std::to_string(i)), plugin("fx"), id("inst"));
    map.register_midi_processor(id("mp" + std::to_string(i)), plugin("mp"), id("inst"));
  }
  auto last_slot = map.lookup_slot(id("fx255"), "fx255");
  ASSERT_TRUE(last_slot);
  EXPECT_EQ(last_slot->slot, 255);
  EXPECT_EQ(std::get<placement::EffectSlot>(*map.placement_of(id("fx255"))).slot, 255);

  struct TooFar {
    const char* name;
    const char* text;
  };
  for (const TooFar c : {TooFar{"fx256", "effect slot index exceeds u8"},
                         TooFar{"mp256", "MIDI processor slot index exceeds u8"}}) {
    auto placed = map.placement_of(id(c.name));
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error(), c.text);
    auto target = map.lookup_slot(id(c.name), c.name);
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error(), c.text);
  }
  // 1 owner + 257 MIDI processors + 257 effects = 515 ids, so the overflow only affects slot
  // answers, not filing.
  EXPECT_EQ(map.owner_instance_ids("keys")->size(), 1u + 257u + 257u);
}

TEST(PluginInstanceMap, ReRegisteringAnInstrumentEmptiesItsChainsButKeepsTheMembersEntries) {
  InstrumentFixture f;
  // Re-registering empties both chains and drops the members' latency records while keeping their
  // entries. The instrument's own latency record of 10 remains.
  f.map.register_instrument(id("inst"), "keys", plugin("synth2"), f.latencies);
  EXPECT_EQ(*f.map.owner_instance_ids("keys"), RuntimeIds{id("inst")});
  for (const char* member : {"m0", "m1", "e0", "e1", "e2"}) {
    EXPECT_EQ(f.latencies.record(id(member)), std::nullopt) << member;
    EXPECT_NE(f.map.entry(id(member)), std::nullopt) << member;
  }
  EXPECT_EQ(f.latencies.effective_latency(id("inst")), 10u);

  // The orphaned members keep their entries but sit in no chain, so both placement and lookup fail
  // with these texts.
  auto placed = f.map.placement_of(id("e1"));
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error(), "effect entry is missing from owner chain");
  placed = f.map.placement_of(id("m0"));
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error(), "MIDI processor entry is missing from owner chain");
  auto target = f.map.lookup_slot(id("e1"), "e1");
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error(), "effect not present in chain for instance e1");
  target = f.map.lookup_slot(id("m0"), "m0");
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error(), "MIDI processor not present in chain for instance m0");
}

TEST(PluginInstanceMap, ChainsReadAndRefiledOnTheirOwn) {
  InstrumentFixture f;
  const RuntimeIds reordered = {id("e2"), id("e0"), id("e1")};
  // Slots follow the new order, so e2 is now slot 0.
  ASSERT_TRUE(f.map.replace_chain(PluginChain::effects, id("inst"), reordered));
  EXPECT_EQ(*f.map.chain(PluginChain::effects, id("inst")), reordered);
  EXPECT_EQ(f.map.lookup_slot(id("e2"), "e2")->slot, 0);
  EXPECT_EQ(*f.map.chain(PluginChain::midi_processors, id("inst")),
            (RuntimeIds{id("m0"), id("m1")}));
  // An unknown owner gives an empty chain, not an error.
  EXPECT_TRUE(f.map.chain(PluginChain::effects, 1234)->empty());
}

// Each operation against each poisoned lock: the text it fails with, or "" when it answers.
TEST(PluginInstanceMap, PoisonedLocks) {
  struct Case {
    MapLock lock;
    const char* operation;
    std::string expected;
  };
  using L = MapLock;
  // Placement, ownership, effect_chain_ids and removal failures prefix "plugin"; slot lookups and
  // chain reads and writes do not. An empty expectation marks an operation that never takes that
  // lock. For example, an effect's lookup_slot skips the MIDI chain lock, and
  // remove_midi_processor skips the effect chain lock.
  const Case cases[] = {
      {L::entries, "placement_of", "plugin entries poisoned"},
      {L::entries, "lookup_slot", "entries poisoned"},
      {L::entries, "owner_instance_ids", "plugin entries poisoned"},
      {L::entries, "effect_chain_ids", ""},
      {L::entries, "remove_owner", "plugin entries poisoned"},
      {L::entries, "remove_effect_chain", "plugin entries poisoned"},
      {L::entries, "remove_effect", "plugin entries poisoned"},
      {L::entries, "remove_midi_processor", "plugin entries poisoned"},
      {L::midi_processor_chains, "placement_of", "plugin midi_processor_chains poisoned"},
      {L::midi_processor_chains, "lookup_slot", ""},
      {L::midi_processor_chains, "lookup_slot_midi", "midi_processor_chains poisoned"},
      {L::midi_processor_chains, "owner_instance_ids", "plugin midi_processor_chains poisoned"},
      {L::midi_processor_chains, "remove_owner", "plugin midi_processor_chains poisoned"},
      {L::midi_processor_chains, "remove_effect", ""},
      {L::midi_processor_chains, "remove_midi_processor", "plugin midi_processor_chains poisoned"},
      {L::midi_processor_chains, "chain_midi", "midi_processor_chains poisoned"},
      {L::midi_processor_chains, "replace_chain_midi", "midi_processor_chains poisoned"},
      {L::effect_chains, "placement_of", "plugin effect_chains poisoned"},
      {L::effect_chains, "lookup_slot", "effect_chains poisoned"},
      {L::effect_chains, "lookup_slot_midi", ""},
      {L::effect_chains, "owner_instance_ids", "plugin effect_chains poisoned"},
      {L::effect_chains, "effect_chain_ids", "plugin effect_chains poisoned"},
      {L::effect_chains, "remove_owner", "plugin effect_chains poisoned"},
      {L::effect_chains, "remove_effect_chain", "plugin effect_chains poisoned"},
      {L::effect_chains, "remove_effect", "plugin effect_chains poisoned"},
      {L::effect_chains, "remove_midi_processor", ""},
      {L::effect_chains, "chain_effects", "effect_chains poisoned"},
      {L::effect_chains, "replace_chain_effects", "effect_chains poisoned"},
      {L::operation_gate, "operation_gate", "plugin operation gate poisoned"},
  };
  for (const Case& c : cases) {
    // A fresh fixture per case keeps one case's poison from reaching the next.
    InstrumentFixture f;
    Access::poison(f.map, c.lock);
    PluginInstanceMap& m = f.map;
    const std::string op = c.operation;
    const std::uint64_t inst = id("inst");
    std::string got;
    // Records the error text, or "" on success.
    auto text = [&got](const auto& result) { got = result ? "" : result.error(); };
    if (op == "placement_of") text(m.placement_of(id("e1")));
    if (op == "lookup_slot") text(m.lookup_slot(id("e1"), "e1"));
    if (op == "lookup_slot_midi") text(m.lookup_slot(id("m1"), "m1"));
    if (op == "owner_instance_ids") text(m.owner_instance_ids("keys"));
    if (op == "effect_chain_ids") text(m.effect_chain_ids(inst));
    if (op == "remove_owner") text(m.remove_owner(inst));
    if (op == "remove_effect_chain") text(m.remove_effect_chain(inst));
    if (op == "remove_effect") text(m.remove_effect(inst, id("e1")));
    if (op == "remove_midi_processor") text(m.remove_midi_processor(inst, id("m1")));
    if (op == "chain_midi") text(m.chain(PluginChain::midi_processors, inst));
    // Replacing with an empty chain would be visible, but the call fails before any change.
    if (op == "replace_chain_midi") text(m.replace_chain(PluginChain::midi_processors, inst, {}));
    if (op == "chain_effects") text(m.chain(PluginChain::effects, inst));
    if (op == "replace_chain_effects") text(m.replace_chain(PluginChain::effects, inst, {}));
    if (op == "operation_gate") text(m.operation_gate().lock());
    EXPECT_EQ(got, c.expected) << op << " with lock " << static_cast<int>(c.lock);
  }
}

TEST(PluginInstanceMap, PoisonedEntriesHideInstrumentsWithoutFailing) {
  InstrumentFixture f;
  // Lookups by track or key and the snapshot give empty answers here rather than errors.
  Access::poison(f.map, MapLock::entries);
  EXPECT_EQ(f.map.find_owner_key_by_track_id("keys"), std::nullopt);
  EXPECT_TRUE(f.map.owner_chain_snapshot().empty());
  EXPECT_EQ(f.map.entry(id("inst")), std::nullopt);
}

TEST(PluginInstanceMap, PoisonedChainsCountAsEmptyInTheSnapshot) {
  for (const MapLock lock : {MapLock::midi_processor_chains, MapLock::effect_chains}) {
    InstrumentFixture f;
    Access::poison(f.map, lock);
    // The poisoned chain counts as empty, so only the other chain's members show.
    const RuntimeIds kept = lock == MapLock::effect_chains
                                ? RuntimeIds{id("m0"), id("m1")}
                                : RuntimeIds{id("e0"), id("e1"), id("e2")};
    EXPECT_EQ(f.map.owner_chain_snapshot(), (std::vector<OwnerChain>{{id("inst"), kept}}));
  }
}

TEST(PluginInstanceMap, RegistrationSkipsOrTakesOverPoisonedLocks) {
  {
    // An effect: the poisoned entries step is skipped, the chain still grows.
    PluginInstanceMap map;
    Access::poison(map, MapLock::entries);
    // Filing an effect skips the poisoned entries step but still appends to the chain.
    map.register_effect(id("fx"), plugin("fx"), 4242);
    EXPECT_EQ(*map.effect_chain_ids(4242), RuntimeIds{id("fx")});
  }
  {
    // An instrument: its entry is written; the poisoned chain is left as it was.
    PluginInstanceMap map;
    PluginLatencyRegistry latencies;
    map.register_effect(id("fx"), plugin("fx"), id("inst"));
    latencies.insert(id("fx"), 64);
    Access::poison(map, MapLock::effect_chains);
    map.register_instrument(id("inst"), "keys", plugin("synth"), latencies);
    EXPECT_EQ(map.find_owner_key_by_track_id("keys"), id("inst"));
    // With the effect chain poisoned, fx's latency record of 64 is expected to survive, unlike the
    // member records in the re-registration test.
    EXPECT_EQ(latencies.effective_latency(id("fx")), 64u);
  }
  {
    // A MIDI processor takes both poisoned locks over.
    PluginInstanceMap map;
    Access::poison(map, MapLock::entries);
    Access::poison(map, MapLock::midi_processor_chains);
    map.register_midi_processor(id("mp"), plugin("mp"), 4242);
    // Checked through test access, since the public reads would fail on the poisoned locks.
    EXPECT_EQ(Access::midi_chain(map, 4242), RuntimeIds{id("mp")});
    EXPECT_TRUE(Access::has_entry(map, id("mp")));
  }
}

}  // namespace
}  // namespace korvanel::plugin_instances
