#pragma once

// The synchronous editor window commands as the page calls them, each a thin step from the
// dispatcher's frame to its body in plugin_window_commands.h. Managed states come first, then
// the application handle, then the arguments:
//   plugin_window_set_preferences   store; instanceId, x, y, width, height -> null | bounds
//   plugin_window_get_preferences   store; instanceId                      -> placement | null
//   plugin_window_set_header_state  app; instanceId, state                 -> null (posted)
//   plugin_window_close             windowRegistry, app; instanceId        -> null
//   plugin_inline_detach            windowRegistry, app; instanceId        -> null | its text
// The window work runs on the GTK main thread; close and detach wait for it there.

#include <cstdint>
#include <string>

#include "daw/core/expected.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/interface/plugin_window_commands/plugin_window_commands.h"

namespace korvanel::interface::plugin_window_commands {

daw::Status set_preferences_command(PluginWindowPrefsStore& store, std::string instance_id,
                                    std::int32_t x, std::int32_t y, std::uint32_t width,
                                    std::uint32_t height);
daw::Status set_header_state_command(dispatch::AppHandle& app, std::string instance_id,
                                     PluginHeaderState state);
daw::Status close_window_command(PluginWindowRegistry& registry, dispatch::AppHandle& app,
                                 std::string instance_id);
daw::Status detach_inline_command(PluginWindowRegistry& registry, dispatch::AppHandle& app,
                                  std::string instance_id);

inline constexpr auto kPluginWindowSetPreferences = dispatch::sync_command(
    "plugin_window_set_preferences", &set_preferences_command,
    dispatch::state<PluginWindowPrefsStore>("store"), dispatch::arg<std::string>("instanceId"),
    dispatch::arg<std::int32_t>("x"), dispatch::arg<std::int32_t>("y"),
    dispatch::arg<std::uint32_t>("width"), dispatch::arg<std::uint32_t>("height"));

inline constexpr auto kPluginWindowGetPreferences = dispatch::sync_command(
    "plugin_window_get_preferences", &plugin_window_get_preferences_body,
    dispatch::state<PluginWindowPrefsStore>("store"), dispatch::arg<std::string>("instanceId"));

inline constexpr auto kPluginWindowSetHeaderState = dispatch::sync_command(
    "plugin_window_set_header_state", &set_header_state_command, dispatch::app(),
    dispatch::arg<std::string>("instanceId"), dispatch::arg<PluginHeaderState>("state"));

inline constexpr auto kPluginWindowClose =
    dispatch::sync_command("plugin_window_close", &close_window_command,
                           dispatch::state<PluginWindowRegistry>("windowRegistry"), dispatch::app(),
                           dispatch::arg<std::string>("instanceId"));

inline constexpr auto kPluginInlineDetach =
    dispatch::sync_command("plugin_inline_detach", &detach_inline_command,
                           dispatch::state<PluginWindowRegistry>("windowRegistry"), dispatch::app(),
                           dispatch::arg<std::string>("instanceId"));

}  // namespace korvanel::interface::plugin_window_commands
