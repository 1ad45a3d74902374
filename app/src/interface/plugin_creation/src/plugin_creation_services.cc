// The creation's managed objects, looked up by type in the application's state registry.

#include "daw/core/page_event_emitter.h"
#include "korvanel/interface/dispatch/frame_texts.h"
#include "korvanel/interface/dispatch/state_registry.h"
#include "korvanel/interface/plugin_commands/plugin_scan_commands.h"
#include "korvanel/interface/plugin_creation/plugin_instance_create.h"
#include "korvanel/interface/plugin_window_commands/plugin_window_app.h"
#include "korvanel/runtime/engine/engine.h"

namespace korvanel::interface::plugin_creation {
namespace {

// Returns the one object of type T the registry manages, as a pointer it does not own. The key
// names the missing state in the failure text only; the lookup itself goes by type alone.
template <typename T>
daw::Result<T*> managed(const dispatch::StateRegistry& states, std::string_view key) {
  T* found = states.find<T>();
  if (found == nullptr) {
    return daw::fail(dispatch::state_not_managed_text(kPluginInstanceCreateName, key));
  }
  return found;
}

}  // namespace

// Each required state is looked up in a fixed order, and the first one missing fails the whole
// call with its key, so a caller gets either every service or none. The window app comes from
// plugin_window_app rather than the registry, and its failure is passed on the same way.
daw::Result<PluginCreationServices> plugin_creation_services(dispatch::AppHandle& app) {
  const dispatch::StateRegistry& states = app.states();
  auto audio = managed<runtime::AudioEngineState>(states, "audio");
  if (!audio) return daw::fail(audio.error());
  auto host = managed<infra::plugin::PluginHostState>(states, "hostState");
  if (!host) return daw::fail(host.error());
  auto instances = managed<plugin_instances::PluginInstanceMap>(states, "instanceMap");
  if (!instances) return daw::fail(instances.error());
  auto windows = managed<infra::plugin::PluginWindowRegistry>(states, "windowRegistry");
  if (!windows) return daw::fail(windows.error());
  auto window_app = plugin_window_commands::plugin_window_app(app, kPluginInstanceCreateName);
  if (!window_app) return daw::fail(window_app.error());
  auto params = managed<plugin_instances::PluginParamRegistry>(states, "paramRegistry");
  if (!params) return daw::fail(params.error());
  auto meters = managed<daw::mixer::MeterRegistry>(states, "meterRegistry");
  if (!meters) return daw::fail(meters.error());
  auto panic = managed<panic_monitor::PanicMonitorRegistry>(states, "panicRegistry");
  if (!panic) return daw::fail(panic.error());
  auto latencies = managed<plugin_instances::PluginLatencyRegistry>(states, "latencyRegistry");
  if (!latencies) return daw::fail(latencies.error());
  auto cache = managed<infra::plugin::PluginCacheState>(states, "cacheState");
  if (!cache) return daw::fail(cache.error());
  auto ara = managed<ara::AraBridgeRuntimeRegistry>(states, "araRegistry");
  if (!ara) return daw::fail(ara.error());
  auto inputs = managed<runtime::RealMixerInputSourceFactory>(states, "inputFactory");
  if (!inputs) return daw::fail(inputs.error());
  // The set-up (or a test) may manage its own admission rules; else this process's roots.
  const auto* admission = states.find<infra::plugin::BundleAdmissionOptions>();
  // The admission options fall back to default_bundle_admission_options() when no object of that
  // type is managed. The engine and the ARA host state come straight from find and may be null, so
  // an unmanaged one does not fail the lookup and the branches that use them must check for null.
  return PluginCreationServices{
      **audio,
      **host,
      **instances,
      **windows,
      std::move(*window_app),
      **params,
      **meters,
      **panic,
      **latencies,
      **cache,
      **ara,
      **inputs,
      app,
      plugin_commands::app_plugin_cache_path(app),
      admission != nullptr ? *admission : infra::plugin::default_bundle_admission_options(),
      states.find<runtime::Engine>(),
      states.find<ara::AraBridgeHostState>()};
}

}  // namespace korvanel::interface::plugin_creation
