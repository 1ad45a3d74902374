#include "korvanel/engine_config/engine_config.h"

#include <optional>
#include <utility>

#include "korvanel/engine_config/engine_config_plan.h"
#include "korvanel/engine_config/engine_config_validation.h"

namespace korvanel::engine_config {
namespace {

// The plan handed from the plan step to the apply step.
using PlanSlot = std::optional<EngineConfigTransitionPlan>;

daw::Result<bool> engine_config_transition_plan_step(runtime::AudioEngineState& state,
                                                     const PreparedEngineConfig& config,
                                                     PlanSlot& slot) {
  auto backend = state.open_backend();
  if (!backend) return daw::fail(backend.error().to_string());
  auto devices = routing::snapshot_devices_for_routing(**backend);
  if (!devices) return daw::fail(std::move(devices).error());
  auto plan = plan_engine_config_transition(state, config, std::move(*devices));
  if (!plan) return daw::fail(std::move(plan).error());
  const bool retire_all = plan->kind == EngineConfigTransitionKind::Restart;
  slot = std::move(*plan);
  return retire_all;
}

daw::Result<routing::CompiledDeviceRouting> engine_config_transition_apply(
    runtime::AudioEngineState& state, const PreparedEngineConfig& config, PlanSlot& slot,
    const RestartServices& services) {
  if (!slot) return daw::fail("engine config transition plan is missing");
  EngineConfigTransitionPlan plan = std::move(*slot);
  slot.reset();
  return apply_audio_engine_config(state, config, std::move(plan), services);
}

}  // namespace

daw::Result<routing::EngineConfigReply> prepare_engine_config(
    runtime::AudioEngineState& state, const protocol::EngineConfigInput& input,
    const RestartServices& services, PluginViewEntrySource& views) {
  auto config = validate_engine_config(input);
  if (!config) return daw::fail(std::move(config).error());
  PlanSlot slot;
  auto published = with_view_retirement_engine_config(
      state, views, [&] { return engine_config_transition_plan_step(state, *config, slot); },
      [&] { return engine_config_transition_apply(state, *config, slot, services); });
  if (!published) return daw::fail(std::move(published).error());
  return routing::EngineConfigReply{std::move(published->diagnostics)};
}

}  // namespace korvanel::engine_config
