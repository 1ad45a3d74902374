// Switching one plug-in's bypass: one audio command, then the latency record, the delay
// compensation and, when the plug-in comes back, its crash bookkeeping.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "daw/core/runtime_id.h"
#include "korvanel/interface/plugin_chain_commands/delay_compensation.h"
#include "korvanel/interface/plugin_chain_commands/plugin_chain_commands.h"
#include "korvanel/interface/plugin_retirement/plugin_operation.h"
#include "korvanel/plugin_instances/bus_track_ids.h"
#include "korvanel/runtime/plugin_chain_kinds.h"

namespace korvanel::interface::plugin_chain_commands {
namespace {

// Error text for a slot bypass whose owning chain cannot be resolved from the given id.
std::string not_registered(std::string_view id) {
  return "plugin not registered: " + std::string(id);
}

// The effect chain a bypass by slot names: a bus, an instrument by its own instance id, then
// (as a reorder finds it) a track's instrument or a registered audio track's input node.
std::optional<std::uint64_t> slot_bypass_owner(AudioEngineState& audio,
                                               PluginInstanceMap& instances,
                                               std::string_view id, std::uint64_t runtime_id) {
  if (auto bus = plugin_instances::bus_node_id_for_track_id(id)) return bus;
  const auto entry = instances.entry(runtime_id);
  // An id naming an instrument entry selects that instrument's own effect chain, so "synth" with
  // slot 0 targets effect slot 0 of the synth, not the instrument itself.
  if (entry && std::holds_alternative<plugin_instances::plugin_entry::Instrument>(*entry)) {
    return runtime_id;
  }
  // Otherwise the id is read as a track id and resolved the same way a reorder resolves it.
  return effect_chain_owner(audio, instances, id);
}

}  // namespace

daw::Status set_plugin_bypass(AudioEngineState& audio, PanicMonitorRegistry& panic,
                              PluginInstanceMap& instances, PluginLatencyRegistry& latencies,
                              runtime::Engine& engine, std::string_view instance_id,
                              std::optional<std::uint8_t> slot_index, bool bypassed) {
  // The operation guard is taken first, with the runtime lock in shared mode, so it is destroyed
  // after the slot lock below and covers the whole call.
  const auto operation = plugin_retirement::begin_plugin_operation(
      audio, instances, plugin_retirement::RuntimeLockMode::shared);
  const std::uint64_t runtime_id = daw::runtime_id_from_str(instance_id);
  // Locking the runtime slot can fail, and a locked but empty slot means the engine is not
  // running; both cases return before any lookup or command.
  auto slot = audio.runtime_slot().lock();
  if (!slot) return daw::fail(slot.error());
  if (!**slot) return daw::fail(daw::AudioEngineError::not_started().to_string());

  runtime::cmd::SetPluginBypass command;
  // With a slot index, the command always targets an effect slot of the resolved owner, and the
  // index is not checked against the chain's length. Without a slot index, the map's record of
  // where the instance sits decides the chain kind, the slot and the node.
  if (slot_index) {
    const auto owner = slot_bypass_owner(audio, instances, instance_id, runtime_id);
    if (!owner) return daw::fail(not_registered(instance_id));
    command = runtime::set_plugin_bypass(runtime::PluginTarget::kEffect, *slot_index, *owner,
                                         bypassed);
  } else {
    const auto target = instances.lookup_slot(runtime_id, instance_id);
    if (!target) return daw::fail(target.error());
    command = runtime::set_plugin_bypass(
        runtime::bypass_target_kind(*target), target->slot, target->runtime_id, bypassed);
  }
  // The node the command addresses; below, it picks the effect chain that the slot index refers
  // to.
  const std::uint64_t owner = command.node;
  // A refused send returns at once and leaves the latency record, the compensation and the crash
  // bookkeeping untouched.
  if (auto sent = audio.send_audio_command_locked(***slot, command); !sent) return sent;

  // From here on the command stands; what follows is bookkeeping and never fails.
  std::optional<std::uint64_t> latency_key = runtime_id;
  // For a slot bypass, the latency record belongs to the id stored at that slot in the owner's
  // effect chain. A slot past the end of the chain, or an owner with no chain in the map, marks no
  // record; for example, slot 3 of a two-effect track marks none.
  if (slot_index) {
    latency_key.reset();
    if (auto chain = instances.chain(PluginChain::effects, owner); chain && chain->size() > *slot_index) {
      latency_key = (*chain)[*slot_index];
    }
  }
  if (latency_key) latencies.set_bypassed(*latency_key, bypassed);
  // Compensation is republished after every accepted bypass, even when no latency record changed.
  publish_delay_compensation(engine, instances, latencies);
  // Only switching back on resets the crash bookkeeping for this id; bypassing leaves it as it is.
  if (!bypassed) panic.reset(instance_id);
  return {};
}

// Command-table entry point; it takes the id by value and forwards every argument unchanged.
daw::Status plugin_instance_set_bypass_body(std::string instance_id,
                                            std::optional<std::uint8_t> slot_index, bool bypassed,
                                            AudioEngineState& audio, PanicMonitorRegistry& panic,
                                            PluginInstanceMap& instances,
                                            PluginLatencyRegistry& latencies,
                                            runtime::Engine& engine) {
  return set_plugin_bypass(audio, panic, instances, latencies, engine, instance_id, slot_index,
                           bypassed);
}

}  // namespace korvanel::interface::plugin_chain_commands
