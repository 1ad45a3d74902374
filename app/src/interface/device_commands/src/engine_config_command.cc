#include "korvanel/interface/device_commands/engine_config_command.h"

#include "korvanel/engine_config/engine_config.h"
#include "korvanel/interface/dispatch/state_registry.h"
#include "korvanel/runtime/engine/engine.h"

namespace korvanel::interface::device_commands {

dispatch::Task<daw::Result<routing::EngineConfigReply>> audio_set_engine_config_command(
    protocol::EngineConfigInput config, runtime::AudioEngineState& state,
    dispatch::AppHandle& app) {
  const dispatch::StateRegistry& states = app.states();
  engine_config::RestartServices services;
  services.input_hub = states.find<runtime::RealMixerInputSourceFactory>();
  services.panic_monitor = states.find<panic_monitor::PanicMonitorRegistry>();
  services.plugin_instances = states.find<engine_config::PluginInstanceMap>();
  services.meters = states.find<daw::mixer::MeterRegistry>();
  if (runtime::Engine* engine = states.find<runtime::Engine>()) {
    services.clear_delay_compensation = [engine] {
      // An engine that is not running has nothing to compensate.
      (void)engine->send(runtime::engine_command::SetDelayCompensation{});
    };
  }
  // No plug-in instance layer lists editor entries yet: there are no views to detach.
  engine_config::NoPluginViews views;
  co_return engine_config::prepare_engine_config(state, config, services, views);
}

}  // namespace korvanel::interface::device_commands
