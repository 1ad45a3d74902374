#pragma once

// The engine configuration as a use of the view retirement runner: the runtime transition
// lock exclusive for both steps; a restart retires every editor (the old runtime takes every
// plug-in instance with it), any other kind none. The retired entries go to the main thread
// for their release once the restart has dropped the old runtime.

#include "korvanel/engine_config/engine_config.h"
#include "korvanel/infra/plugin/plugin_view_retirement.h"
#include "korvanel/interface/plugin_retirement/plugin_operation.h"

namespace korvanel::interface::plugin_retirement {

// The plan of one transition: every instance for a restart, none otherwise, and the kind.
infra::plugin::RetirementPlanEngineConfig engine_config_retirement_plan(
    engine_config::EngineConfigTransitionKind kind);

engine_config::EngineConfigRunner with_view_retirement_engine_config(
    PluginOperationContext context, infra::plugin::PluginWindowApp app);

}  // namespace korvanel::interface::plugin_retirement
