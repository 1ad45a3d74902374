/*
 * Validates the page's configuration, wraps the result with the engine state and the restart
 * services in an `EngineConfigTransition`, and hands that to the caller's runner. The runner calls
 * `routing()` to plan and then `apply()` to commit. Each `routing()` opens a backend and takes its
 * own device snapshot, so a later plan sees the devices as they are then. The reply carries only
 * the diagnostics of the routing that `apply` published.
 */
#include "korvanel/engine_config/engine_config.h"

#include <utility>

namespace korvanel::engine_config {

EngineConfigTransition::EngineConfigTransition(runtime::AudioEngineState& state,
                                               PreparedEngineConfig config,
                                               RestartServices services)
    : state_(state), config_(std::move(config)), services_(std::move(services)) {}

daw::Result<EngineConfigTransitionKind> EngineConfigTransition::routing() {
  auto backend = state_.open_backend();
  if (!backend) return daw::fail(backend.error().to_string());
  auto devices = routing::snapshot_devices_for_routing(**backend);
  if (!devices) return daw::fail(std::move(devices).error());
  auto plan = plan_engine_config_transition(state_, config_, std::move(*devices));
  if (!plan) return daw::fail(std::move(plan).error());
  // The kind is read before the plan is moved into `plan_`.
  const EngineConfigTransitionKind kind = plan->kind;
  plan_ = std::move(*plan);
  return kind;
}

daw::Result<routing::CompiledDeviceRouting> EngineConfigTransition::apply(
    std::function<void()> release_retired_views) {
  if (!plan_) return daw::fail("engine config transition plan is missing");
  // The kept plan is moved out and cleared, so a second `apply` without a new `routing()` fails
  // with the missing-plan text.
  EngineConfigTransitionPlan plan = std::move(*plan_);
  plan_.reset();
  // The stored services are copied so the runner's release callback replaces the stored one for
  // this apply only.
  RestartServices services = services_;
  services.release_retired_views = std::move(release_retired_views);
  return apply_audio_engine_config(state_, config_, std::move(plan), services);
}

daw::Result<routing::EngineConfigReply> prepare_engine_config(
    runtime::AudioEngineState& state, const protocol::EngineConfigInput& input,
    const RestartServices& services, const EngineConfigRunner& run) {
  auto config = validate_engine_config(input);
  if (!config) return daw::fail(std::move(config).error());
  EngineConfigTransition transition(state, std::move(*config), services);
  auto published = run(transition);
  if (!published) return daw::fail(std::move(published).error());
  // Only the diagnostics of the published routing reach the reply.
  return routing::EngineConfigReply{std::move(published->diagnostics)};
}

}  // namespace korvanel::engine_config
