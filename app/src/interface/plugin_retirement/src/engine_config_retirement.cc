/*
 * Builds the engine-configuration runner, which runs each transition through the view retirement
 * runner with the runtime transition lock exclusive. The plan step reads the transition's kind
 * from its routing. A restart plan leaves `runtime_ids` unset, so every editor is retired; any
 * other kind gets an empty list and commits without retiring. The commit step applies the
 * transition and hands it a callback that releases the retired entries' view factories on the main
 * thread.
 */
#include "korvanel/interface/plugin_retirement/engine_config_retirement.h"

#include <memory>
#include <utility>

#include "daw/core/log.h"
#include "korvanel/interface/plugin_retirement/view_retirement_runner.h"

namespace korvanel::interface::plugin_retirement {

using engine_config::EngineConfigTransitionKind;
using infra::plugin::RetirementPlanEngineConfig;

RetirementPlanEngineConfig engine_config_retirement_plan(EngineConfigTransitionKind kind) {
  RetirementPlanEngineConfig plan;
  // An unset `runtime_ids` means every instance. An engaged but empty list makes the runner commit
  // at once with an empty set. For example, Restart leaves it unset and every view is marked,
  // while any other kind takes the immediate commit.
  if (kind != EngineConfigTransitionKind::Restart) plan.runtime_ids.emplace();
  plan.transition_kind = static_cast<std::uint64_t>(kind);
  return plan;
}

engine_config::EngineConfigRunner with_view_retirement_engine_config(
    PluginOperationContext context, infra::plugin::PluginWindowApp app) {
  return [context, app = std::move(app)](engine_config::EngineConfigTransition& transition)
             -> daw::Result<routing::CompiledDeviceRouting> {
    const auto plan_step = [&]() -> daw::Result<RetirementPlanEngineConfig> {
      auto kind = transition.routing();
      if (!kind) return daw::fail(std::move(kind).error());
      return engine_config_retirement_plan(*kind);
    };
    const auto commit_step = [&](RetirementPlanEngineConfig, RetiredWindowEntries set) {
      // Marks cleared when the set is let go unreleased (a failure before the restart).
      auto retired = std::make_shared<RetiredWindowEntries>(std::move(set));
      return transition.apply([&context, &app, retired] {
        // Nothing was retired (a non-restart plan, or no window entries marked), so there is no
        // factory to release.
        if (retired->empty()) return;
        auto released = infra::plugin::release_plugin_factory_on_main_thread(
            std::move(*retired), app, context.windows);
        if (!released) {
          daw::log_line("[plugin] ", "post-commit cleanup warning: " + released.error().to_string());
        }
      });
    };
    return with_plugin_view_retirement(context, RuntimeLockMode::exclusive,
                                       close_retired_views_of(app), plan_step,
                                       &infra::plugin::retirement_plan_eq_engine_config,
                                       commit_step)
        .answer();
  };
}

}  // namespace korvanel::interface::plugin_retirement
