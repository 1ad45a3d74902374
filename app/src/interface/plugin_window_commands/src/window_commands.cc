/*
 * Adapts the synchronous window commands from dispatch values to the bodies. Preferences need only
 * the store. Header state, close and detach first resolve the window application under their own
 * command's name, so a missing application fails before any body runs. Instance ids and header
 * state are moved into the argument structs the bodies take.
 */
#include "korvanel/interface/plugin_window_commands/window_commands.h"

#include <utility>

#include "korvanel/interface/plugin_window_commands/plugin_window_app.h"

namespace korvanel::interface::plugin_window_commands {

daw::Status set_preferences_command(PluginWindowPrefsStore& store, std::string instance_id,
                                    std::int32_t x, std::int32_t y, std::uint32_t width,
                                    std::uint32_t height) {
  return plugin_window_set_preferences_body(
      store, PluginWindowSetPreferencesArgs{std::move(instance_id), x, y, width, height});
}

daw::Status set_header_state_command(dispatch::AppHandle& app, std::string instance_id,
                                     PluginHeaderState state) {
  // The command's table name is passed, so the not-managed text names the command the page called.
  auto windows = plugin_window_app(app, kPluginWindowSetHeaderState.name);
  if (!windows) return daw::fail(std::move(windows).error());
  return plugin_window_set_header_state_body(
      *windows, PluginWindowHeaderStateArgs{std::move(instance_id), std::move(state)});
}

daw::Status close_window_command(PluginWindowRegistry& registry, dispatch::AppHandle& app,
                                 std::string instance_id) {
  auto windows = plugin_window_app(app, kPluginWindowClose.name);
  if (!windows) return daw::fail(std::move(windows).error());
  return plugin_window_close_body(registry, *windows, instance_id);
}

daw::Status detach_inline_command(PluginWindowRegistry& registry, dispatch::AppHandle& app,
                                  std::string instance_id) {
  auto windows = plugin_window_app(app, kPluginInlineDetach.name);
  if (!windows) return daw::fail(std::move(windows).error());
  return plugin_inline_detach_body(registry, *windows, instance_id);
}

}  // namespace korvanel::interface::plugin_window_commands
