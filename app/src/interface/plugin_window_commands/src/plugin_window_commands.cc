/*
 * Holds the command bodies, free of dispatch, so tests can call them with a fake gate and plain
 * objects. Open and attach hold a read lease on the project runtime gate for their whole run, and
 * fail with kRuntimeResetInProgress when it cannot be had. Close, detach, header state and
 * preferences use no gate. Instance ids arrive as page strings and go through
 * daw::runtime_id_from_str before the registry is asked.
 */
#include "korvanel/interface/plugin_window_commands/plugin_window_commands.h"

#include "daw/core/runtime_id.h"

namespace korvanel::interface::plugin_window_commands {
namespace {

// Flattens a window-layer status into daw::Status, keeping only the error's text; per the tests
// such texts start with audio io error.
daw::Status answer(const infra::plugin::WindowStatus& status) {
  if (!status) return daw::fail(status.error().to_string());
  return {};
}

}  // namespace

daw::Status plugin_window_open_body(ProjectRuntimeGate& gate, PluginWindowRegistry& registry,
                                    const PluginWindowApp& app, const std::string& instance_id) {
  // The lease lives until return, so no reset runs while the registry is used. It is released on
  // every path, which lets a reset take the lock afterwards.
  const ProjectRuntimeReadLease lease(gate);
  if (!lease) return daw::fail(std::string(kRuntimeResetInProgress));
  const std::uint64_t runtime_id = daw::runtime_id_from_str(instance_id);
  // Open checks registration itself, so an unknown id is named as the page sent it, e.g. plugin
  // not registered: never-created. Attach leaves the check to the registry, whose text names the
  // numeric id.
  if (!registry.get_entry(runtime_id)) return daw::fail("plugin not registered: " + instance_id);
  return answer(registry.open_window(app, runtime_id));
}

daw::Status plugin_inline_attach_body(ProjectRuntimeGate& gate, PluginWindowRegistry& registry,
                                      const PluginWindowApp& app,
                                      const PluginInlineAttachArgs& args) {
  const ProjectRuntimeReadLease lease(gate);
  if (!lease) return daw::fail(std::string(kRuntimeResetInProgress));
  return answer(registry.attach_inline(app, daw::runtime_id_from_str(args.instanceId),
                                       {args.x, args.y, args.width, args.height}));
}

daw::Status plugin_window_close_body(PluginWindowRegistry& registry, const PluginWindowApp& app,
                                     const std::string& instance_id) {
  const std::uint64_t runtime_id = daw::runtime_id_from_str(instance_id);
  // An unregistered instance has no window to close, so the call succeeds as a no-op.
  if (!registry.get_entry(runtime_id)) return {};
  return answer(infra::plugin::close_plugin_window_by_label(app, runtime_id));
}

daw::Status plugin_inline_detach_body(PluginWindowRegistry& registry, const PluginWindowApp& app,
                                      const std::string& instance_id) {
  // No registration check is made here; per the tests, the registry's detach succeeds for unknown
  // ids.
  return answer(registry.detach_inline(app, daw::runtime_id_from_str(instance_id)));
}

daw::Status plugin_window_set_header_state_body(const PluginWindowApp& app,
                                                const PluginWindowHeaderStateArgs& args) {
  // The header state is posted to the main thread and not awaited, so this body returns success
  // without waiting.
  infra::plugin::apply_header_state_on_main_thread(app, args.instanceId, args.state);
  return {};
}

daw::Result<std::optional<PluginWindowPrefs>> plugin_window_get_preferences_body(
    const PluginWindowPrefsStore& store, const std::string& instance_id) {
  // A missing placement is a successful nullopt, which the page receives as null.
  return store.get(instance_id);
}

daw::Status plugin_window_set_preferences_body(PluginWindowPrefsStore& store,
                                               const PluginWindowSetPreferencesArgs& args) {
  // The store checks the bounds; a refused placement leaves both the entry and the file untouched.
  return store.set(args.instanceId, args.x, args.y, args.width, args.height);
}

}  // namespace korvanel::interface::plugin_window_commands
