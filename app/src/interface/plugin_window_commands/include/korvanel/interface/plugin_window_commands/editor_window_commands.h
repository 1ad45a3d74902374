#pragma once

// The two editor window commands that open something, as the page reaches them:
//   plugin_window_open {instanceId}                         async  -> null
//   plugin_inline_attach {instanceId, x, y, width, height}  async  -> null
// Each holds the engine's runtime gate shared for its whole run and waits for the main thread
// (30 s per step), so its body runs on a blocking worker, never on a task thread.

#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/interface/dispatch/task.h"
#include "korvanel/interface/plugin_window_commands/plugin_window_commands.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::interface::plugin_window_commands {

inline constexpr std::string_view kPluginWindowJobFailure = "plugin window task failed: ";

dispatch::Task<daw::Status> plugin_window_open_command(std::string instance_id,
                                                       dispatch::AppHandle& app,
                                                       PluginWindowRegistry& registry,
                                                       runtime::AudioEngineState& audio);
dispatch::Task<daw::Status> plugin_inline_attach_command(std::string instance_id, double x,
                                                         double y, double width, double height,
                                                         dispatch::AppHandle& app,
                                                         PluginWindowRegistry& registry,
                                                         runtime::AudioEngineState& audio);

inline constexpr auto kPluginWindowOpen = dispatch::async_command(
    "plugin_window_open", &plugin_window_open_command, dispatch::arg<std::string>("instanceId"),
    dispatch::app(), dispatch::state<PluginWindowRegistry>("windowRegistry"),
    dispatch::state<runtime::AudioEngineState>("audio"));

inline constexpr auto kPluginInlineAttach = dispatch::async_command(
    "plugin_inline_attach", &plugin_inline_attach_command,
    dispatch::arg<std::string>("instanceId"), dispatch::arg<double>("x"),
    dispatch::arg<double>("y"), dispatch::arg<double>("width"), dispatch::arg<double>("height"),
    dispatch::app(), dispatch::state<PluginWindowRegistry>("windowRegistry"),
    dispatch::state<runtime::AudioEngineState>("audio"));

}  // namespace korvanel::interface::plugin_window_commands
