#pragma once

// plugin_runtime_reset_for_project_load {args: ProjectRuntimeResetArgs} async -> null
//   Before another project loads: every plug-in is forgotten and the engine plays a fresh
//   mixer for the new project's tracks. Through the view retirement runner with the runtime
//   transition lock exclusive and every editor retired first; the mixer exchange is the one
//   step that can fail (nothing is cleared then). After it the project generation moves on
//   by one, the ARA runtimes, the hardware inputs, the track inputs, the sources and every
//   plug-in registry are emptied, the meters of tracks that are no audio track of the new
//   project dropped and the delay compensation emptied. With no engine running only the
//   exchange is skipped. On a blocking worker: the runner waits for the main thread.

#include <memory>

#include "daw/core/expected.h"
#include "korvanel/infra/plugin/plugin_view_retirement.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/interface/plugin_retirement/plugin_runtime_change.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/protocol/runtime_reset_records.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::interface::plugin_runtime_commands {

struct ProjectRuntimeReset {
  const protocol::ProjectRuntimeResetArgs& args;
  runtime::AudioEngineState& audio;
  plugin_instances::PluginInstanceMap& instances;
  const plugin_retirement::PluginRuntimeServices& services;
};

// Under the "engine state" lock: the new mixer for the tracks with the strips' gain, pan,
// mute and solo and the buses' meter cells, exchanged for the running one (hold 0 taken while
// the old one comes back). Then, engine or not, the retired editors leave the window registry
// for their release behind the old mixer. "engine state poisoned" or the exchange's text.
daw::Status rebuild_mixer_configuration(const ProjectRuntimeReset& reset,
                                        infra::plugin::RetiredWindowEntries retired);

daw::Status apply_project_runtime_reset(const ProjectRuntimeReset& reset,
                                        infra::plugin::RetiredWindowEntries retired);

// The runner with every editor retired and the commit above.
daw::Status reset_plugin_runtime_for_project_load(
    const protocol::ProjectRuntimeResetArgs& args, runtime::AudioEngineState& audio,
    plugin_instances::PluginInstanceMap& instances,
    const plugin_retirement::PluginRuntimeServices& services);

inline constexpr std::string_view kProjectResetJobFailure = "plugin runtime reset task failed: ";

// The other registries, the window registry and application, the ARA registry, the input
// hub, the engine thread and the retire queue are reached as the application manages them.
dispatch::Task<daw::Status> plugin_runtime_reset_for_project_load_body(
    protocol::ProjectRuntimeResetArgs args, std::shared_ptr<runtime::AudioEngineState> audio,
    std::shared_ptr<plugin_instances::PluginInstanceMap> instances, dispatch::AppHandle& app);

inline constexpr auto kPluginRuntimeResetForProjectLoad = dispatch::async_command(
    "plugin_runtime_reset_for_project_load", &plugin_runtime_reset_for_project_load_body,
    dispatch::arg<protocol::ProjectRuntimeResetArgs>("args"),
    dispatch::shared_state<runtime::AudioEngineState>("audio"),
    dispatch::shared_state<plugin_instances::PluginInstanceMap>("instanceMap"), dispatch::app());

}  // namespace korvanel::interface::plugin_runtime_commands
