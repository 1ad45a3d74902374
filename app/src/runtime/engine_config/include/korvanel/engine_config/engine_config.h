#pragma once

// The body of audio_set_engine_config: validate the configuration, then plan and apply it
// inside the plug-in view retirement runner, and answer the published routing diagnostics.
// The runner belongs to the command layer (it closes editor views); it receives the change
// as a transition of two steps, plan and apply, with the plan kept between them.

#include <functional>
#include <optional>

#include "daw/core/expected.h"
#include "korvanel/engine_config/engine_config_apply.h"
#include "korvanel/engine_config/engine_config_plan.h"
#include "korvanel/engine_config/engine_config_validation.h"
#include "korvanel/protocol/engine_config_records.h"
#include "korvanel/routing/routing_replies.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::engine_config {

class EngineConfigTransition {
 public:
  EngineConfigTransition(runtime::AudioEngineState& state, PreparedEngineConfig config,
                         RestartServices services);

  // The plan step: a fresh device snapshot, the transition planned against the running
  // engine and kept for apply (a second plan replaces the first); answers its kind. Only a
  // restart retires the plug-in editors.
  daw::Result<EngineConfigTransitionKind> routing();
  // The commit step: applies the kept plan ("engine config transition plan is missing"
  // without one). `release_retired_views` runs once a restart has dropped the old runtime and
  // moved the project generation on.
  daw::Result<routing::CompiledDeviceRouting> apply(std::function<void()> release_retired_views);

 private:
  runtime::AudioEngineState& state_;
  PreparedEngineConfig config_;
  RestartServices services_;
  std::optional<EngineConfigTransitionPlan> plan_;
};

// Runs a transition's two steps, retiring the editor views between them when the plan asks.
using EngineConfigRunner =
    std::function<daw::Result<routing::CompiledDeviceRouting>(EngineConfigTransition&)>;

daw::Result<routing::EngineConfigReply> prepare_engine_config(
    runtime::AudioEngineState& state, const protocol::EngineConfigInput& config,
    const RestartServices& services, const EngineConfigRunner& run);

}  // namespace korvanel::engine_config
