#pragma once

// The page's plug-in editor window commands, over decoded arguments:
//   plugin_window_open {instanceId}                         async  -> null
//   plugin_window_close {instanceId}                        sync   -> null
//   plugin_inline_attach {instanceId, x, y, width, height}  async  -> null
//   plugin_inline_detach {instanceId}                       sync   -> null
//   plugin_window_set_header_state {instanceId, state}      sync   -> null
//   plugin_window_get_preferences {instanceId}              sync   -> null | {x, y, width, height}
//   plugin_window_set_preferences {instanceId, x, y, width, height}  sync  -> null
// A registry failure answers its display text ("audio io error: " and the message); the
// texts named here are answered as they stand.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/json/record.h"
#include "korvanel/infra/plugin/header_layout.h"
#include "korvanel/infra/plugin/plugin_window_registry.h"
#include "korvanel/infra/plugin/window_prefs.h"
#include "korvanel/infra/plugin/window_prefs_store.h"
#include "korvanel/interface/plugin_window_commands/project_runtime_gate.h"

namespace korvanel::interface::plugin_window_commands {

using infra::plugin::PluginHeaderState;
using infra::plugin::PluginWindowApp;
using infra::plugin::PluginWindowPrefs;
using infra::plugin::PluginWindowPrefsStore;
using infra::plugin::PluginWindowRegistry;

inline constexpr std::string_view kRuntimeResetInProgress =
    "project runtime reset/teardown is in progress";

// plugin_window_open, plugin_window_close, plugin_inline_detach, plugin_window_get_preferences.
struct PluginWindowInstanceArgs {
  std::string instanceId;
  bool operator==(const PluginWindowInstanceArgs&) const = default;
};
constexpr auto json_record(PluginWindowInstanceArgs*) {
  return daw::json::record<PluginWindowInstanceArgs>(
      "PluginWindowInstanceArgs",
      daw::json::field("instanceId", &PluginWindowInstanceArgs::instanceId));
}

struct PluginInlineAttachArgs {
  std::string instanceId;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const PluginInlineAttachArgs&) const = default;
};
constexpr auto json_record(PluginInlineAttachArgs*) {
  using daw::json::field;
  using A = PluginInlineAttachArgs;
  return daw::json::record<A>("PluginInlineAttachArgs", field("instanceId", &A::instanceId),
                              field("x", &A::x), field("y", &A::y), field("width", &A::width),
                              field("height", &A::height));
}

struct PluginWindowHeaderStateArgs {
  std::string instanceId;
  PluginHeaderState state;
  bool operator==(const PluginWindowHeaderStateArgs&) const = default;
};
constexpr auto json_record(PluginWindowHeaderStateArgs*) {
  using daw::json::field;
  using A = PluginWindowHeaderStateArgs;
  return daw::json::record<A>("PluginWindowHeaderStateArgs",
                              field("instanceId", &A::instanceId), field("state", &A::state));
}

struct PluginWindowSetPreferencesArgs {
  std::string instanceId;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PluginWindowSetPreferencesArgs&) const = default;
};
constexpr auto json_record(PluginWindowSetPreferencesArgs*) {
  using daw::json::field;
  using A = PluginWindowSetPreferencesArgs;
  return daw::json::record<A>("PluginWindowSetPreferencesArgs",
                              field("instanceId", &A::instanceId), field("x", &A::x),
                              field("y", &A::y), field("width", &A::width),
                              field("height", &A::height));
}

// Asynchronous tasks: they hold the runtime gate shared for their whole run.
daw::Status plugin_window_open_body(ProjectRuntimeGate& gate, PluginWindowRegistry& registry,
                                    const PluginWindowApp& app, const std::string& instance_id);
daw::Status plugin_inline_attach_body(ProjectRuntimeGate& gate, PluginWindowRegistry& registry,
                                      const PluginWindowApp& app,
                                      const PluginInlineAttachArgs& args);

daw::Status plugin_window_close_body(PluginWindowRegistry& registry, const PluginWindowApp& app,
                                     const std::string& instance_id);
daw::Status plugin_inline_detach_body(PluginWindowRegistry& registry, const PluginWindowApp& app,
                                      const std::string& instance_id);
// Posts the state and answers at once; a host created later does not get it.
daw::Status plugin_window_set_header_state_body(const PluginWindowApp& app,
                                                const PluginWindowHeaderStateArgs& args);
daw::Result<std::optional<PluginWindowPrefs>> plugin_window_get_preferences_body(
    const PluginWindowPrefsStore& store, const std::string& instance_id);
daw::Status plugin_window_set_preferences_body(PluginWindowPrefsStore& store,
                                               const PluginWindowSetPreferencesArgs& args);

}  // namespace korvanel::interface::plugin_window_commands
