#pragma once

// plugin_instance_remove {instanceId: text} async -> null
//   One live instance out of the engine, through the view retirement runner with the runtime
//   transition lock shared: an effect leaves its owner's effect chain, a MIDI processor its
//   instrument's chain, an instrument its node with both chains (and its track's input is
//   released). The editors of every instance that goes close on the main thread first; the
//   engine change is the one step that can fail the command, everything after it writes
//   "[plugin] post-remove cleanup warning: <text>" lines at most. On a blocking worker: the
//   runner waits for the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/infra/plugin/retired_window_entries.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/interface/plugin_retirement/plugin_runtime_change.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/input_hub.h"

namespace korvanel::interface::plugin_runtime_commands {

using plugin_instances::PluginInstancePlacement;
using plugin_instances::RuntimeIds;

// An instance that goes, with its page id when one is known.
struct RemovedInstanceRef {
  std::uint64_t runtime_id = 0;
  std::optional<std::string> text_id;
  bool operator==(const RemovedInstanceRef&) const = default;
};

// What goes: the instances the placement covers (their editors retired), where they sit,
// and their page ids. Plans are equal field by field.
struct PluginRemovalPlan {
  RuntimeIds instance_ids;
  PluginInstancePlacement placement;
  std::vector<RemovedInstanceRef> named;
  std::optional<RuntimeIds> runtime_ids;  // the editors to retire: the instance ids
  bool operator==(const PluginRemovalPlan&) const = default;
};

struct PluginRemoval {
  std::string instance_id;
  std::uint64_t key = 0;
  runtime::AudioEngineState& audio;
  plugin_instances::PluginInstanceMap& instances;
  runtime::RealMixerInputSourceFactory& inputs;
  const plugin_retirement::PluginRuntimeServices& services;
};

// Each instance's page id from its window entry, else its parameter entry, else the command's
// own id for the key itself.
daw::Result<PluginRemovalPlan> plan_plugin_instance_removal(const PluginRemoval& removal);
daw::Status apply_plugin_instance_removal(const PluginRemoval& removal, PluginRemovalPlan plan,
                                          infra::plugin::RetiredWindowEntries retired);

// The runner with the plan and the commit above; blocks while editors close.
daw::Status remove_plugin_instance(std::string instance_id, runtime::AudioEngineState& audio,
                                   plugin_instances::PluginInstanceMap& instances,
                                   runtime::RealMixerInputSourceFactory& inputs,
                                   const plugin_retirement::PluginRuntimeServices& services);

inline constexpr std::string_view kPluginRemoveJobFailure = "plugin removal task failed: ";

// The other registries, the window registry and application, the ARA registry and the
// engine thread are reached as the application manages them.
dispatch::Task<daw::Status> plugin_instance_remove_body(
    std::string instance_id, std::shared_ptr<runtime::AudioEngineState> audio,
    std::shared_ptr<plugin_instances::PluginInstanceMap> instances,
    std::shared_ptr<runtime::RealMixerInputSourceFactory> inputs, dispatch::AppHandle& app);

inline constexpr auto kPluginInstanceRemove = dispatch::async_command(
    "plugin_instance_remove", &plugin_instance_remove_body,
    dispatch::arg<std::string>("instanceId"),
    dispatch::shared_state<runtime::AudioEngineState>("audio"),
    dispatch::shared_state<plugin_instances::PluginInstanceMap>("instanceMap"),
    dispatch::shared_state<runtime::RealMixerInputSourceFactory>("inputFactory"),
    dispatch::app());

}  // namespace korvanel::interface::plugin_runtime_commands
