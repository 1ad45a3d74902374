/*
 * Assembles a runtime change's services from the app's state registry and carries out the steps
 * shared around the engine change. These are suspending and restoring ARA liveness flags,
 * detaching ARA runtimes on the engine thread, republishing bridge statuses, and releasing retired
 * editors' view factories. The release either goes straight to the main thread or waits on the
 * retire queue, so factories go only after the instances handed back before them.
 */
#include "korvanel/interface/plugin_retirement/plugin_runtime_change.h"

#include <utility>

#include "daw/core/log.h"
#include "korvanel/ara/bridge_status_publish.h"
#include "korvanel/interface/dispatch/state_registry.h"
#include "korvanel/interface/plugin_window_commands/plugin_window_app.h"

namespace korvanel::interface::plugin_retirement {
namespace {

// Returns the managed T if the registry holds one, otherwise a fresh empty one owned only by this
// change, so the result is never null.
template <typename T>
std::shared_ptr<T> managed_or_own(const dispatch::StateRegistry& states) {
  if (auto found = states.find_shared<T>()) return found;
  return std::make_shared<T>();
}

}  // namespace

PluginRuntimeServices plugin_runtime_services(dispatch::AppHandle& app, std::string_view command) {
  const dispatch::StateRegistry& states = app.states();
  PluginRuntimeServices services;
  // Editors can be open only with both the registry and the windows' application managed.
  services.windows = states.find_shared<infra::plugin::PluginWindowRegistry>();
  auto window_app = plugin_window_commands::plugin_window_app(app, command);
  // If either the registry or the window app is missing, the managed registry is swapped for a
  // private empty one and `window_app` stays default. The change then sees no open editors to
  // retire.
  if (services.windows && window_app) {
    services.window_app = std::move(*window_app);
  } else {
    services.windows = std::make_shared<infra::plugin::PluginWindowRegistry>();
  }
  services.params = managed_or_own<plugin_instances::PluginParamRegistry>(states);
  services.panic = managed_or_own<panic_monitor::PanicMonitorRegistry>(states);
  services.latencies = managed_or_own<plugin_instances::PluginLatencyRegistry>(states);
  services.ara = managed_or_own<ara::AraBridgeRuntimeRegistry>(states);
  services.meters = managed_or_own<daw::mixer::MeterRegistry>(states);
  // These three stay null when not managed; engine and retirement are checked below before use.
  services.inputs = states.find_shared<runtime::RealMixerInputSourceFactory>();
  services.engine = states.find_shared<runtime::Engine>();
  services.retirement = states.find_shared<runtime::PluginRetireQueue>();
  services.events = &app;
  return services;
}

PluginOperationContext operation_context(runtime::AudioEngineState& audio,
                                         plugin_instances::PluginInstanceMap& instances,
                                         const PluginRuntimeServices& services) {
  return PluginOperationContext{audio, instances, *services.windows};
}

void AraSuspension::restore() {
  // Only flags that were set before the suspension are set again; a null flag or one that was
  // clear is skipped. Clearing the records makes a second restore a no-op.
  for (auto& [flag, was_set] : records_) {
    if (flag && was_set) flag->store(true);
  }
  records_.clear();
}

AraSuspension suspend_ara_runtimes(const PluginRuntimeServices& services,
                                   std::span<const std::uint64_t> instance_ids) {
  return AraSuspension(services.ara->suspend_instance_runtimes(instance_ids));
}

AraSuspension suspend_every_ara_runtime(const PluginRuntimeServices& services) {
  return AraSuspension(services.ara->suspend_all());
}

void forget_ara_runtimes(const PluginRuntimeServices& services,
                         std::vector<ara::AraEngineKey> keys) {
  // With no engine no detach commands are sent, but statuses are still published when an event
  // emitter exists.
  if (services.engine) {
    for (const ara::AraEngineKey& key : keys) {
      (void)services.engine->send(runtime::engine_command::DetachPluginRuntime{key});
    }
  }
  if (services.events == nullptr) return;
  for (ara::AraBridgeStatus& status : services.ara->statuses_in_order()) {
    ara::publish_ara_bridge_status(*services.events, *services.ara, std::move(status));
  }
}

daw::Status release_retired_owners(const PluginRuntimeServices& services,
                                   infra::plugin::RetiredWindowEntries set) {
  // An empty set means nothing was retired, so there is nothing to release.
  if (set.empty()) return {};
  // Without a retire queue there is nothing to wait behind. The release is posted at once, and its
  // failure text is returned to the caller.
  if (!services.retirement) {
    auto released = infra::plugin::release_plugin_factory_on_main_thread(
        std::move(set), services.window_app, *services.windows);
    if (!released) return daw::fail(released.error().to_string());
    return {};
  }
  using infra::plugin::RetiredPluginOwners;
  infra::plugin::RetiredOwnersSlot owners =
      infra::plugin::take_retired_owners(std::move(set), *services.windows);
  // Empties the shared owners slot under its lock and releases the view factories it held. The
  // slot is shared by copy with the deferred task below.
  const auto release = [owners] {
    infra::plugin::release_retired_view_factories(std::move(*owners->lock_ignoring_poison()));
  };
  // Run once the instances handed back before it are released: on the main thread, or
  // from the engine thread's release of a hold, which posts it there.
  services.retirement->defer_or_run(
      platform::MainThreadTask([owners, release, main = services.window_app.main_thread] {
        // Already on the main thread, so the release runs right away instead of being posted.
        if (main && main->is_main_thread()) return release();
        // Without a main thread the post counts as failed, which leads to the warning and
        // quarantine below.
        daw::Status posted = main ? main->post_for_later(platform::MainThreadTask(release))
                                  : daw::fail(std::string("no main thread"));
        if (posted) return;
        log_post_remove_warning(
            "[plugin] ", daw::AudioEngineError::io(
                             std::string(infra::plugin::kReleaseFactoryPostFailed) + posted.error())
                             .to_string());
        // Never released: dropping the owners here quarantines them with their line.
        RetiredPluginOwners left = std::move(*owners->lock_ignoring_poison());
      }));
  // Once deferred, the result is always success; later failures are only logged, not returned.
  return {};
}

void log_post_remove_warning(std::string_view prefix, std::string_view text) {
  // For example, prefix "[plugin] " and text "x" give "[plugin] post-remove cleanup warning: x".
  daw::log_line(prefix, std::string(kPostRemoveWarning) + std::string(text));
}

}  // namespace korvanel::interface::plugin_retirement
