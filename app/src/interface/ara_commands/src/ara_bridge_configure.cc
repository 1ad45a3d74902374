/*
 * Implements the configure command. A plug-in operation is held while the validated projection
 * replaces the registry's plan. The runtimes that were dropped are detached from the engine, and
 * each status is emitted to the page and then returned. The command body only forwards, passing
 * the app handle as the page emitter.
 */
#include "korvanel/interface/ara_commands/ara_bridge_configure.h"

#include <utility>

#include "korvanel/ara/binding_validation.h"
#include "korvanel/interface/plugin_retirement/plugin_operation.h"

namespace korvanel::interface::ara_commands {

std::vector<protocol::AraBridgeStatus> configure_ara_bridge_project(
    const protocol::AraBridgeProjectProjection& projection, daw::PageEventEmitter& page,
    runtime::AudioEngineState& audio, plugin_instances::PluginInstanceMap& instances,
    ara::AraBridgeRuntimeRegistry& registry, runtime::Engine& engine) {
  // Held to the end, so that no creation, removal or reset slips in between the registry's
  // change and what the engine and the page are told of it.
  const auto operation = plugin_retirement::begin_plugin_operation(
      audio, instances, plugin_retirement::RuntimeLockMode::shared);
  // configure returns two things: the statuses in binding order, and the engine keys of the
  // runtimes whose target changed.
  ara::AraConfigureResult configured = registry.configure(ara::index_and_validate(projection));
  // The detach sends all go out before any status is emitted.
  for (const ara::AraEngineKey& key : configured.dropped) {
    (void)engine.send(runtime::engine_command::DetachPluginRuntime{key});
  }
  for (const protocol::AraBridgeStatus& status : configured.statuses) {
    // A status that has no event form is not emitted, but it is still answered.
    if (auto event = protocol::ara_bridge_status_event(status)) {
      (void)page.emit(event->name, event->payload);
    }
  }
  return std::move(configured.statuses);
}

daw::Result<std::vector<protocol::AraBridgeStatus>> ara_bridge_configure_project_body(
    protocol::AraBridgeProjectProjection projection, dispatch::AppHandle& app,
    runtime::AudioEngineState& audio, plugin_instances::PluginInstanceMap& instances,
    ara::AraBridgeRuntimeRegistry& registry, runtime::Engine& engine) {
  // The app handle fills the PageEventEmitter& parameter, and the Result is built from a plain
  // vector, so this body never rejects once its arguments resolve.
  return configure_ara_bridge_project(projection, app, audio, instances, registry, engine);
}

}  // namespace korvanel::interface::ara_commands
