#pragma once

// The page's ARA bridge configuration:
//   ara_bridge_configure_project {projection}  sync -> [AraBridgeStatus, ...]
// The projection is validated into one status per binding, the result becomes the bridge
// registry's desired plan, runtimes whose target changed are retired and the engine told to
// forget each of them, and every status goes to the page as "ara:bridge-status" before it is
// answered. Bridges are not started here: that happens when a binding's effect is created.

#include <vector>

#include "daw/core/expected.h"
#include "daw/core/page_event_emitter.h"
#include "korvanel/ara/bridge_registry.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/protocol/ara_bridge_records.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/engine.h"

namespace korvanel::interface::ara_commands {

// Runs as a plug-in operation (runtime transition lock shared, then the instance map's gate,
// one step of its sequence) from validation to the last event. Failed engine sends and
// failed emits are ignored: the answer is the statuses whatever happened to them.
std::vector<protocol::AraBridgeStatus> configure_ara_bridge_project(
    const protocol::AraBridgeProjectProjection& projection, daw::PageEventEmitter& page,
    runtime::AudioEngineState& audio, plugin_instances::PluginInstanceMap& instances,
    ara::AraBridgeRuntimeRegistry& registry, runtime::Engine& engine);

daw::Result<std::vector<protocol::AraBridgeStatus>> ara_bridge_configure_project_body(
    protocol::AraBridgeProjectProjection projection, dispatch::AppHandle& app,
    runtime::AudioEngineState& audio, plugin_instances::PluginInstanceMap& instances,
    ara::AraBridgeRuntimeRegistry& registry, runtime::Engine& engine);

inline constexpr auto kAraBridgeConfigureProject = dispatch::sync_command(
    "ara_bridge_configure_project", &ara_bridge_configure_project_body,
    dispatch::arg<protocol::AraBridgeProjectProjection>("projection"), dispatch::app(),
    dispatch::state<runtime::AudioEngineState>("audio"),
    dispatch::state<plugin_instances::PluginInstanceMap>("instanceMap"),
    dispatch::state<ara::AraBridgeRuntimeRegistry>("araRegistry"),
    dispatch::state<runtime::Engine>("dawEngine"));

}  // namespace korvanel::interface::ara_commands
