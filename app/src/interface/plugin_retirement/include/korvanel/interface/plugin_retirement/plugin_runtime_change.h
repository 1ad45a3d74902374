#pragma once

// What the commits of the plug-in runtime changes that take instances away (an instance's
// removal, a track owner's teardown, the reset before a project load) share around their one
// engine change: the managed objects they reach, the ARA runtimes suspended before it (and
// live again when it fails), the retired editors' view factories released on the main thread
// behind the instances the engine hands back, and the ARA runtimes forgotten after it.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "daw/core/page_event_emitter.h"
#include "daw/mixer/meter_registry.h"
#include "korvanel/ara/bridge_registry.h"
#include "korvanel/infra/plugin/retired_window_entries.h"
#include "korvanel/interface/dispatch/app_handle.h"
#include "korvanel/interface/plugin_retirement/plugin_operation.h"
#include "korvanel/panic_monitor/panic_monitor_registry.h"
#include "korvanel/plugin_instances/plugin_latency_registry.h"
#include "korvanel/plugin_instances/plugin_param_registry.h"
#include "korvanel/runtime/engine/engine.h"
#include "korvanel/runtime/input_hub.h"
#include "korvanel/runtime/plugin_retire_queue.h"

namespace korvanel::interface::plugin_retirement {

// The managed objects a change reaches beyond its operation context. Registries that are not
// managed are empty ones of the change's own; the engine, the retire queue and the window
// application may be missing (no engine thread, no main loop: nothing of theirs to do).
struct PluginRuntimeServices {
  std::shared_ptr<infra::plugin::PluginWindowRegistry> windows;
  infra::plugin::PluginWindowApp window_app;  // no main thread: none managed
  std::shared_ptr<plugin_instances::PluginParamRegistry> params;
  std::shared_ptr<panic_monitor::PanicMonitorRegistry> panic;
  std::shared_ptr<plugin_instances::PluginLatencyRegistry> latencies;
  std::shared_ptr<ara::AraBridgeRuntimeRegistry> ara;
  std::shared_ptr<daw::mixer::MeterRegistry> meters;
  std::shared_ptr<runtime::RealMixerInputSourceFactory> inputs;
  std::shared_ptr<runtime::Engine> engine;
  std::shared_ptr<runtime::PluginRetireQueue> retirement;
  daw::PageEventEmitter* events = nullptr;
};

// The services as `app` manages them, for `command`.
PluginRuntimeServices plugin_runtime_services(dispatch::AppHandle& app, std::string_view command);

// The context of the runner for `audio`, `instances` and the services' window registry.
PluginOperationContext operation_context(runtime::AudioEngineState& audio,
                                         plugin_instances::PluginInstanceMap& instances,
                                         const PluginRuntimeServices& services);

// The liveness flags of the ARA runtimes a change suspended, with the values they had.
class AraSuspension {
 public:
  AraSuspension() = default;
  explicit AraSuspension(ara::AraBridgeRuntimeRegistry::Suspended records)
      : records_(std::move(records)) {}
  // The engine change failed: every flag that was set is set again.
  void restore();

 private:
  ara::AraBridgeRuntimeRegistry::Suspended records_;
};
AraSuspension suspend_ara_runtimes(const PluginRuntimeServices& services,
                                   std::span<const std::uint64_t> instance_ids);
AraSuspension suspend_every_ara_runtime(const PluginRuntimeServices& services);

// The engine thread forgets each runtime (failed sends ignored), then the page hears every
// binding's status in binding order (failed emits ignored).
void forget_ara_runtimes(const PluginRuntimeServices& services,
                         std::vector<ara::AraEngineKey> keys);

// The set's entries leave the window registry (a newer registration under an id stays) and
// one job releases their view factories on the main thread once the retire queue has
// released the instances handed back before it. Without a queue the release is posted at
// once. A job that cannot reach the main thread quarantines the entries; its text comes back
// for the caller's warning line.
daw::Status release_retired_owners(const PluginRuntimeServices& services,
                                   infra::plugin::RetiredWindowEntries set);

// One standard error line per warning: "<prefix>post-remove cleanup warning: <text>".
inline constexpr std::string_view kPostRemoveWarning = "post-remove cleanup warning: ";
void log_post_remove_warning(std::string_view prefix, std::string_view text);

}  // namespace korvanel::interface::plugin_retirement
