#pragma once

// The editor window commands' road from the shell's application handle to the application the
// window registry works in: the managed PluginWindowApp (main thread, window shell, page),
// joined with the placement store when the set-up managed to open it.

#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/infra/plugin/plugin_window_registry.h"
#include "korvanel/interface/dispatch/app_handle.h"

namespace korvanel::interface::plugin_window_commands {

// Fails with the state-not-managed text of `command` for the key "app" when no
// PluginWindowApp is managed.
daw::Result<infra::plugin::PluginWindowApp> plugin_window_app(const dispatch::AppHandle& app,
                                                              std::string_view command);

}  // namespace korvanel::interface::plugin_window_commands
