/*
 * Runs the two editor-window commands that reach the engine: opening a plugin's window and
 * attaching its inline view. Each command first joins the managed window application with the
 * placement store through plugin_window_app. If the application is not managed, that failure is
 * returned at once, before any job exists. Otherwise a blocking job goes to the app's async
 * runtime. The lambda owns the instance id and the joined application, but holds the registry and
 * the audio state by reference, so both must outlive the awaited job.
 */
#include "korvanel/interface/plugin_window_commands/editor_window_commands.h"

#include <utility>

#include "korvanel/interface/dispatch/async_runtime.h"
#include "korvanel/interface/plugin_window_commands/engine_runtime_gate.h"
#include "korvanel/interface/plugin_window_commands/plugin_window_app.h"

namespace korvanel::interface::plugin_window_commands {

dispatch::Task<daw::Status> plugin_window_open_command(std::string instance_id,
                                                       dispatch::AppHandle& app,
                                                       PluginWindowRegistry& registry,
                                                       runtime::AudioEngineState& audio) {
  auto window_app = plugin_window_app(app, "plugin_window_open");
  if (!window_app) co_return daw::fail(std::move(window_app).error());
  auto job = dispatch::run_blocking_job<daw::Status>(
      app.async_runtime(), kPluginWindowJobFailure,
      [instance_id = std::move(instance_id), window_app = std::move(*window_app), &registry,
       &audio] {
        // The gate is built inside the job for each call. The body takes a read lease from it, so
        // a reset that holds or waits for the operation lock makes the call fail with the reset
        // text instead of blocking.
        EngineRuntimeGate gate(audio);
        return plugin_window_open_body(gate, registry, window_app, instance_id);
      });
  // The job is made before it is awaited, as the other completion jobs do.
  co_return co_await std::move(job);
}

dispatch::Task<daw::Status> plugin_inline_attach_command(std::string instance_id, double x,
                                                         double y, double width, double height,
                                                         dispatch::AppHandle& app,
                                                         PluginWindowRegistry& registry,
                                                         runtime::AudioEngineState& audio) {
  auto window_app = plugin_window_app(app, "plugin_inline_attach");
  if (!window_app) co_return daw::fail(std::move(window_app).error());
  auto job = dispatch::run_blocking_job<daw::Status>(
      app.async_runtime(), kPluginWindowJobFailure,
      [args = PluginInlineAttachArgs{std::move(instance_id), x, y, width, height},
       window_app = std::move(*window_app), &registry, &audio] {
        EngineRuntimeGate gate(audio);
        return plugin_inline_attach_body(gate, registry, window_app, args);
      });
  // The job is made before it is awaited, as the other completion jobs do.
  co_return co_await std::move(job);
}

}  // namespace korvanel::interface::plugin_window_commands
