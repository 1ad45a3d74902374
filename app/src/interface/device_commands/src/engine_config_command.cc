#include "korvanel/interface/device_commands/engine_config_command.h"

#include <memory>
#include <utility>

#include "korvanel/engine_config/engine_config.h"
#include "korvanel/infra/plugin/plugin_window_registry.h"
#include "korvanel/interface/dispatch/state_registry.h"
#include "korvanel/interface/plugin_retirement/engine_config_retirement.h"
#include "korvanel/interface/plugin_window_commands/plugin_window_app.h"
#include "korvanel/runtime/engine/engine.h"

namespace korvanel::interface::device_commands {
namespace {

// The plug-in side the retirement runner works on. Without a managed instance map, window
// registry and window application no editor can be open: empty ones of its own then.
struct PluginSide {
  std::shared_ptr<plugin_instances::PluginInstanceMap> instances;
  std::shared_ptr<infra::plugin::PluginWindowRegistry> windows;
  infra::plugin::PluginWindowApp app;
};

PluginSide plugin_side(const dispatch::AppHandle& app) {
  const dispatch::StateRegistry& states = app.states();
  PluginSide side{states.find_shared<plugin_instances::PluginInstanceMap>(),
                  states.find_shared<infra::plugin::PluginWindowRegistry>(), {}};
  auto window_app = plugin_window_commands::plugin_window_app(app, "audio_set_engine_config");
  if (side.instances && side.windows && window_app) {
    side.app = std::move(*window_app);
    return side;
  }
  return {std::make_shared<plugin_instances::PluginInstanceMap>(),
          std::make_shared<infra::plugin::PluginWindowRegistry>(), {}};
}

}  // namespace

dispatch::Task<daw::Result<routing::EngineConfigReply>> audio_set_engine_config_command(
    protocol::EngineConfigInput config, runtime::AudioEngineState& state,
    dispatch::AppHandle& app) {
  const dispatch::StateRegistry& states = app.states();
  engine_config::RestartServices services;
  services.input_hub = states.find<runtime::RealMixerInputSourceFactory>();
  services.plugins.panic_monitor = states.find<panic_monitor::PanicMonitorRegistry>();
  services.plugins.instances = states.find<plugin_instances::PluginInstanceMap>();
  services.plugins.latencies = states.find<plugin_instances::PluginLatencyRegistry>();
  services.plugins.params = states.find<plugin_instances::PluginParamRegistry>();
  services.meters = states.find<daw::mixer::MeterRegistry>();
  if (runtime::Engine* engine = states.find<runtime::Engine>()) {
    services.plugins.clear_delay_compensation = [engine] {
      // An engine that is not running has nothing to compensate.
      (void)engine->send(runtime::engine_command::SetDelayCompensation{});
    };
  }
  // A restart waits for the editors' views to close on the main thread: on a blocking
  // worker, never on a task thread.
  auto job = dispatch::run_blocking_job<daw::Result<routing::EngineConfigReply>>(
      app.async_runtime(), kEngineConfigJobFailure,
      [config = std::move(config), &state, services = std::move(services),
       side = plugin_side(app)]() {
        const plugin_retirement::PluginOperationContext context{state, *side.instances,
                                                                *side.windows};
        return engine_config::prepare_engine_config(
            state, config, services,
            plugin_retirement::with_view_retirement_engine_config(context, side.app));
      });
  // The job is made before it is awaited, as the other completion jobs do.
  co_return co_await std::move(job);
}

}  // namespace korvanel::interface::device_commands
