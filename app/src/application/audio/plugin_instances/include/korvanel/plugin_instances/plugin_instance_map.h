#pragma once

// The register of the live plug-in instances, keyed by instance runtime id, and of the order
// of every owner's MIDI processor chain and effect chain as the audio thread holds them (the
// position of an id in a chain is the slot its audio commands carry). The instances
// themselves live with the audio thread; this map only says what an id is and where it sits.
//
// Owner keys: an instrument's own runtime id, a bus's fixed mixer node id, or an audio
// track's mixer input node id. Only instruments own MIDI processor chains and have an entry
// of their own. Slots are 8-bit: positions past 255 are refused where a position becomes a
// slot, though a chain itself may grow longer.
//
// Lock order: the operation gate, then (outside this map) the engine state lock, then
// `entries`, `midi_processor_chains`, `effect_chains`. Every answer is a copy.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/poison_mutex.h"
#include "daw/engine/control_target.h"
#include "daw/plugin_api/plugin_identifier.h"
#include "korvanel/plugin_instances/plugin_latency_registry.h"

namespace korvanel::plugin_instances {

using RuntimeIds = std::vector<std::uint64_t>;
// The answer of the slot lookup: owner key, kind (instrument, MIDI processor, effect), slot.
using daw::engine::ControlTarget;

namespace plugin_entry {
struct Instrument {
  std::string track_id;  // the track the instrument plays
  daw::plugin::PluginIdentifier plugin;
  bool operator==(const Instrument&) const = default;
};
struct Effect {
  daw::plugin::PluginIdentifier plugin;
  std::uint64_t owner_key = 0;
  bool operator==(const Effect&) const = default;
};
struct MidiProcessor {
  daw::plugin::PluginIdentifier plugin;
  std::uint64_t owner_key = 0;
  bool operator==(const MidiProcessor&) const = default;
};
}  // namespace plugin_entry

using PluginEntry =
    std::variant<plugin_entry::Instrument, plugin_entry::Effect, plugin_entry::MidiProcessor>;

namespace placement {
// An instrument (or an id nobody registered): itself, then its MIDI processors, then its
// effects; the track id only for an instrument entry.
struct Owner {
  RuntimeIds instance_ids;
  std::optional<std::string> track_id;
  bool operator==(const Owner&) const = default;
};
struct EffectSlot {
  std::uint64_t owner_key = 0;
  std::uint8_t slot = 0;
  bool operator==(const EffectSlot&) const = default;
};
struct MidiProcessorSlot {
  std::uint64_t owner_key = 0;
  std::uint8_t slot = 0;
  bool operator==(const MidiProcessorSlot&) const = default;
};
}  // namespace placement

using PluginInstancePlacement =
    std::variant<placement::Owner, placement::EffectSlot, placement::MidiProcessorSlot>;

// The ids a placement stands for: an owner's whole list, or the one slotted id.
RuntimeIds instance_ids(const PluginInstancePlacement& placement, std::uint64_t runtime_id);

enum class PluginChain : std::uint8_t { midi_processors, effects };

// One instrument and its members (MIDI processors, then effects), for the delay compensation.
struct OwnerChain {
  std::uint64_t owner = 0;
  RuntimeIds members;
  bool operator==(const OwnerChain&) const = default;
};

// The gate holds no data; it serialises the operations that change or read where plug-ins sit.
struct PluginOperationGate {};

class PluginInstanceMap {
 public:
  PluginInstanceMap() = default;
  PluginInstanceMap(const PluginInstanceMap&) = delete;
  PluginInstanceMap& operator=(const PluginInstanceMap&) = delete;

  // Registration never fails. An instrument (re)registered empties the chains filed under
  // its id and drops their members' latency records, leaving the members' entries.
  void register_instrument(std::uint64_t runtime_id, std::string track_id,
                           daw::plugin::PluginIdentifier plugin, PluginLatencyRegistry& latencies);
  // Appended at the end of the owner's chain.
  void register_effect(std::uint64_t runtime_id, daw::plugin::PluginIdentifier plugin,
                       std::uint64_t owner_key);
  void register_midi_processor(std::uint64_t runtime_id, daw::plugin::PluginIdentifier plugin,
                               std::uint64_t owner_key);

  daw::Result<PluginInstancePlacement> placement_of(std::uint64_t runtime_id);
  // `text_id` is the instance's page id, for the texts.
  daw::Result<ControlTarget> lookup_slot(std::uint64_t runtime_id, std::string_view text_id);
  // The instrument registered for a track; none also behind a poisoned lock.
  std::optional<std::uint64_t> find_owner_key_by_track_id(std::string_view track_id);
  // The track's instrument, its MIDI processors, its effects; empty without an instrument.
  daw::Result<RuntimeIds> owner_instance_ids(std::string_view track_id);
  daw::Result<RuntimeIds> effect_chain_ids(std::uint64_t owner_key);
  // Every instrument with its members; poisoned tables count as empty.
  std::vector<OwnerChain> owner_chain_snapshot();
  std::optional<PluginEntry> entry(std::uint64_t runtime_id);
  // Whether the id has an entry, in any role: "plugin entries poisoned".
  daw::Result<bool> has_entry(std::uint64_t runtime_id);
  // The class the id was registered with: "entries poisoned", "plugin not registered: <id>".
  daw::Result<daw::plugin::PluginIdentifier> registered_plugin(std::uint64_t runtime_id,
                                                              std::string_view text_id);

  // One chain under its own lock alone, as a reorder reads and refiles it ("effect_chains
  // poisoned", "midi_processor_chains poisoned"); a chain never filed reads as empty.
  daw::Result<RuntimeIds> chain(PluginChain chain, std::uint64_t owner_key);
  daw::Status replace_chain(PluginChain chain, std::uint64_t owner_key, RuntimeIds ids);

  // Both chains of the owner and every entry they held: [owner, MIDI processors, effects].
  daw::Result<RuntimeIds> remove_owner(std::uint64_t owner_runtime_id);
  // The owner's effect chain and its members' entries; the removed ids.
  daw::Result<RuntimeIds> remove_effect_chain(std::uint64_t owner_key);
  // Every occurrence of the id in the owner's chain, and its entry; an emptied chain stays.
  daw::Status remove_effect(std::uint64_t owner_key, std::uint64_t runtime_id);
  daw::Status remove_midi_processor(std::uint64_t owner_key, std::uint64_t runtime_id);
  // Empties the three tables, taking poisoned locks over.
  void clear();

  // "plugin operation gate poisoned". Taken before any other lock of a plug-in operation.
  daw::PoisonMutex<PluginOperationGate>& operation_gate() noexcept { return gate_; }
  // Called by each operation that changes plug-ins, right after it took the gate; answers
  // the new value. Runs that wait without the gate compare it before they commit.
  std::uint64_t advance_operation_sequence() noexcept;
  std::uint64_t operation_sequence() const noexcept;

 private:
  friend struct PluginRegistriesTestAccess;
  using Entries = std::unordered_map<std::uint64_t, PluginEntry>;
  using Chains = std::unordered_map<std::uint64_t, RuntimeIds>;

  daw::PoisonMutex<Chains>& table(PluginChain chain) noexcept {
    return chain == PluginChain::effects ? effect_chains_ : midi_processor_chains_;
  }

  std::atomic<std::uint64_t> operation_sequence_{0};
  daw::PoisonMutex<Entries> entries_{"plugin entries"};
  daw::PoisonMutex<Chains> midi_processor_chains_{"plugin midi_processor_chains"};
  daw::PoisonMutex<Chains> effect_chains_{"plugin effect_chains"};
  daw::PoisonMutex<PluginOperationGate> gate_{"plugin operation gate"};
};

}  // namespace korvanel::plugin_instances
