#pragma once

// The two page commands that change how the plug-ins of a chain are processed, without
// creating or destroying any. Each sends at most one audio command and keeps the instance map
// in step; both hold the runtime transition lock (shared), the instance map's operation gate
// and the engine state lock for their whole run.
//   plugin_instance_reorder {trackId, chainKind?, instanceIds}         -> null
//   plugin_instance_set_bypass {instanceId, slotIndex?, bypassed}     -> null

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/panic_monitor/panic_monitor_registry.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/plugin_instances/plugin_latency_registry.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/engine.h"

namespace korvanel::interface::plugin_chain_commands {

using panic_monitor::PanicMonitorRegistry;
using plugin_instances::PluginChain;
using plugin_instances::PluginInstanceMap;
using plugin_instances::PluginLatencyRegistry;
using runtime::AudioEngineState;

// The owner of the effect chain a track id names, first match: the bus's fixed node, the
// track's instrument, the mixer input node of a registered audio track. Reads the instance
// map's entries and the source registry, each under its own lock.
std::optional<std::uint64_t> effect_chain_owner(AudioEngineState& audio,
                                                PluginInstanceMap& instances,
                                                std::string_view track_id);

// `chainKind`: absent, "insert" and "audioEffect" name the effect chain, "midiProcessor" the
// MIDI processor chain; any other text: "unknown plugin chain kind: <text>".
daw::Result<PluginChain> parse_reorder_chain_kind(const std::optional<std::string>& chain_kind);

daw::Status reorder_plugin_chain(AudioEngineState& audio, PluginInstanceMap& instances,
                                 std::string_view track_id,
                                 const std::optional<std::string>& chain_kind,
                                 const std::vector<std::string>& instance_ids);

// Without a slot the instance is found in the map ("plugin not registered: <id>" when it is
// not there). With a slot `instance_id` names the owner of an effect chain: an instrument's
// instance id, or a bus or track id as a reorder resolves it.
daw::Status set_plugin_bypass(AudioEngineState& audio, PanicMonitorRegistry& panic,
                              PluginInstanceMap& instances, PluginLatencyRegistry& latencies,
                              runtime::Engine& engine, std::string_view instance_id,
                              std::optional<std::uint8_t> slot_index, bool bypassed);

daw::Status plugin_instance_reorder_body(std::string track_id,
                                         std::optional<std::string> chain_kind,
                                         std::vector<std::string> instance_ids,
                                         AudioEngineState& audio, PluginInstanceMap& instances);
daw::Status plugin_instance_set_bypass_body(std::string instance_id,
                                            std::optional<std::uint8_t> slot_index, bool bypassed,
                                            AudioEngineState& audio, PanicMonitorRegistry& panic,
                                            PluginInstanceMap& instances,
                                            PluginLatencyRegistry& latencies,
                                            runtime::Engine& engine);

inline constexpr auto kPluginInstanceReorder = dispatch::sync_command(
    "plugin_instance_reorder", &plugin_instance_reorder_body, dispatch::arg<std::string>("trackId"),
    dispatch::optional_arg<std::string>("chainKind"),
    dispatch::arg<std::vector<std::string>>("instanceIds"),
    dispatch::state<AudioEngineState>("audio"), dispatch::state<PluginInstanceMap>("instanceMap"));

inline constexpr auto kPluginInstanceSetBypass = dispatch::sync_command(
    "plugin_instance_set_bypass", &plugin_instance_set_bypass_body,
    dispatch::arg<std::string>("instanceId"), dispatch::optional_arg<std::uint8_t>("slotIndex"),
    dispatch::arg<bool>("bypassed"), dispatch::state<AudioEngineState>("audio"),
    dispatch::state<PanicMonitorRegistry>("panicRegistry"),
    dispatch::state<PluginInstanceMap>("instanceMap"),
    dispatch::state<PluginLatencyRegistry>("latencyRegistry"),
    dispatch::state<runtime::Engine>("dawEngine"));

}  // namespace korvanel::interface::plugin_chain_commands
