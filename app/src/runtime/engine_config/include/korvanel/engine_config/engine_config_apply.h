#pragma once

// Carrying out a planned engine configuration change: publish the new routing, re-install
// the output taps first, or tear the audio runtime down and start it again on the new device
// and format. Every step runs in order and the first failure ends the change; there is no
// roll-back.

#include <functional>

#include "daw/core/expected.h"
#include "daw/mixer/meter_registry.h"
#include "korvanel/engine_config/engine_config_plan.h"
#include "korvanel/engine_config/engine_config_validation.h"
#include "korvanel/engine_config/plugin_runtime_clear.h"
#include "korvanel/routing/device_routing.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/input_hub.h"

namespace korvanel::engine_config {

// What a restart reaches beyond the engine state; each may be missing.
struct RestartServices {
  // Every hardware input is released (its error ignored).
  runtime::InputHub* input_hub = nullptr;
  // The old plug-in instances' registries, cleared as a project load's reset clears them
  // (the meters stay), and the engine thread's delay compensation emptied.
  PluginRuntimeRegistries plugins;
  // The page's meters: the new mixer's master and buses report into the same cells.
  daw::mixer::MeterRegistry* meters = nullptr;
  // A restart has taken every plug-in instance away: the editors' retired window entries go
  // to the main thread for their release.
  std::function<void()> release_retired_views;
};

// Replaces, each lock taken alone and in this order, the compiled routing, the input port
// table (from its input routes), the routing diagnostics, and empties the last input per
// track. A poisoned lock fails with its text; what was replaced before stays replaced.
daw::Status publish_device_routing(runtime::AudioEngineState& state,
                                   const routing::CompiledDeviceRouting& routing);

// Applies `plan` and answers the published routing.
daw::Result<routing::CompiledDeviceRouting> apply_audio_engine_config(
    runtime::AudioEngineState& state, const PreparedEngineConfig& config,
    EngineConfigTransitionPlan plan, const RestartServices& services);

}  // namespace korvanel::engine_config
