/*
 * Gives window commands a copy of the managed PluginWindowApp, with prefs filled from the
 * separately registered placement store when the copy has none. A missing application fails with
 * the not-managed text for the given command and the key app.
 */
#include "korvanel/interface/plugin_window_commands/plugin_window_app.h"

#include "korvanel/infra/plugin/window_prefs_store.h"
#include "korvanel/interface/dispatch/frame_texts.h"
#include "korvanel/interface/dispatch/state_registry.h"

namespace korvanel::interface::plugin_window_commands {

daw::Result<infra::plugin::PluginWindowApp> plugin_window_app(const dispatch::AppHandle& app,
                                                              std::string_view command) {
  const dispatch::StateRegistry& states = app.states();
  const auto* managed = states.find<infra::plugin::PluginWindowApp>();
  if (managed == nullptr) return daw::fail(dispatch::state_not_managed_text(command, "app"));
  // A copy is taken, so filling prefs never changes the managed state. A store registered after
  // the application is still found on the next call.
  infra::plugin::PluginWindowApp joined = *managed;
  // Registered by the set-up only when the data folder resolved; placements are not kept
  // without it.
  if (joined.prefs == nullptr) joined.prefs = states.find_shared<infra::plugin::PluginWindowPrefsStore>();
  return joined;
}

}  // namespace korvanel::interface::plugin_window_commands
