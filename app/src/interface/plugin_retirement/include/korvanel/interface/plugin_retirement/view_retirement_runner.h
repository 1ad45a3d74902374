#pragma once

// The one runner of every change of the live plug-in runtime (creation, removal, a track
// owner's teardown, the engine configuration, the reset before a project load). Editor views
// hold on to their plug-ins and close only on the GUI main thread, so:
//   1. under the operation guard, plan the change;
//   2. when the plan names instances with window entries: mark those entries retiring, let
//      the guard go, have the main thread close their views, take the guard again and check
//      that nothing moved meanwhile (project generation, operation sequence, the very same
//      entries, an equal fresh plan);
//   3. commit under the guard, handing the commit the retired entries (the empty set when
//      none were retired). The commit owns the set: it hands it on to the main-thread release
//      (marks kept) or lets it go (marks cleared).
// Nothing here retries. The waits on the main thread (30 s per view) block the calling
// thread, so command bodies call the runner from blocking jobs, never on a task thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "daw/core/expected.h"
#include "korvanel/infra/plugin/retired_window_entries.h"
#include "korvanel/interface/plugin_retirement/plugin_operation.h"

namespace korvanel::interface::plugin_retirement {

using infra::plugin::RetiredWindowEntries;

inline constexpr std::string_view kSupersededByGeneration = "project generation";
inline constexpr std::string_view kSupersededBySequence = "plugin operation sequence";
inline constexpr std::string_view kSupersededByEntryIdentity = "plugin window entry identity";
inline constexpr std::string_view kSupersededByPlan = "retirement plan";

// "plugin view retirement was superseded by a concurrent runtime change (<reason>)".
std::string superseded_text(std::string_view reason);

template <typename T>
struct ViewRetirementOutcome {
  enum class Kind : std::uint8_t { success, failure, detach_timed_out, superseded };
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  Kind kind = Kind::failure;
  std::optional<Value> value;  // success only
  std::string text;            // the failure's text, or the reason a run was superseded

  // The answer every use gives its command: the commit's value, a failure's text unchanged,
  // the detach time-out's text, or the superseded text with its reason.
  daw::Expected<T, std::string> answer() && {
    switch (kind) {
      case Kind::success:
        if constexpr (std::is_void_v<T>) {
          return {};
        } else {
          return std::move(*value);
        }
      case Kind::detach_timed_out:
        return daw::fail(std::string(infra::plugin::kViewDetachTimedOut));
      case Kind::superseded:
        return daw::fail(superseded_text(text));
      case Kind::failure:
        break;
    }
    return daw::fail(std::move(text));
  }
};

// What every use passes as the detach step: the registry's close_retired_views for `app`.
inline auto close_retired_views_of(infra::plugin::PluginWindowApp app) {
  return [app = std::move(app)](RetiredWindowEntries set) {
    return infra::plugin::close_retired_views(app, std::move(set));
  };
}

// `plan_step`: () -> daw::Result<Plan>, run under the guard, a second time after a
// retirement (it must not consume its inputs). `Plan::runtime_ids` is the retirement scope
// (none: every instance). `plans_equal`: the use's plan equality. `commit_step`:
// (Plan, RetiredWindowEntries) -> daw::Result<T> or daw::Status, run at most once, under the
// guard. `detach_step`: (RetiredWindowEntries) -> the set back, or an EntryCloseFailure.
template <typename PlanStep, typename PlansEqual, typename CommitStep, typename DetachStep>
auto with_plugin_view_retirement(const PluginOperationContext& context, RuntimeLockMode mode,
                                 DetachStep&& detach_step, PlanStep&& plan_step,
                                 PlansEqual&& plans_equal, CommitStep&& commit_step) {
  using Plan = typename std::invoke_result_t<PlanStep&>::value_type;
  using Committed = std::invoke_result_t<CommitStep&, Plan, RetiredWindowEntries>;
  using T = typename Committed::value_type;
  using Outcome = ViewRetirementOutcome<T>;
  using Kind = typename Outcome::Kind;
  const auto failed = [](Kind kind, std::string text) {
    Outcome outcome;
    outcome.kind = kind;
    outcome.text = std::move(text);
    return outcome;
  };
  const auto commit = [&](Plan plan, RetiredWindowEntries set) {
    Committed committed = commit_step(std::move(plan), std::move(set));
    if (!committed) return failed(Kind::failure, std::move(committed).error());
    Outcome outcome;
    outcome.kind = Kind::success;
    if constexpr (std::is_void_v<T>) {
      outcome.value.emplace();
    } else {
      outcome.value.emplace(std::move(*committed));
    }
    return outcome;
  };

  std::optional<PluginOperationGuard> guard(begin_plugin_operation(context, mode));
  const std::uint64_t first_sequence = guard->sequence();
  daw::Result<Plan> first = plan_step();
  if (!first) return failed(Kind::failure, std::move(first).error());

  const bool every_instance = !first->runtime_ids.has_value();
  if (!every_instance && first->runtime_ids->empty()) {
    return commit(std::move(*first), RetiredWindowEntries());
  }
  auto marked = every_instance
                    ? infra::plugin::mark_all_views_for_retirement(context.windows)
                    : infra::plugin::mark_views_for_retirement(context.windows,
                                                               *first->runtime_ids);
  if (!marked) return failed(Kind::failure, marked.error().to_string());
  if (marked->empty()) return commit(std::move(*first), RetiredWindowEntries());

  const std::uint64_t generation = context.audio.project_generation()->load();
  guard.reset();
  auto detached = detach_step(std::move(*marked));
  if (!detached) {
    // The step has let the set go, and with it the marks.
    if (detached.error().timed_out()) return failed(Kind::detach_timed_out, {});
    return failed(Kind::failure, detached.error().error->to_string());
  }
  RetiredWindowEntries set = std::move(*detached);

  guard.emplace(begin_plugin_operation(context, mode));
  // On any answer below but the commit, the guard goes first, then the set with its marks.
  const auto superseded = [&](std::string_view reason) {
    guard.reset();
    set.discard();
    return failed(Kind::superseded, std::string(reason));
  };
  if (context.audio.project_generation()->load() != generation) {
    return superseded(kSupersededByGeneration);
  }
  if (guard->sequence() != first_sequence + 1) return superseded(kSupersededBySequence);
  if (!infra::plugin::retired_entries_unchanged(context.windows, set, every_instance)) {
    return superseded(kSupersededByEntryIdentity);
  }
  daw::Result<Plan> second = plan_step();
  if (!second) {
    guard.reset();
    set.discard();
    return failed(Kind::failure, std::move(second).error());
  }
  if (!plans_equal(*first, *second)) return superseded(kSupersededByPlan);
  return commit(std::move(*second), std::move(set));
}

}  // namespace korvanel::interface::plugin_retirement

namespace korvanel::interface::plugin_retirement {

// The teardown of a track's runtime owner: the runtime transition lock shared, the owner's
// instances retired, plans compared as destroy-owner plans. Answers as the runner's table.
template <typename PlanStep, typename CommitStep>
auto with_view_retirement_destroy_owner(const PluginOperationContext& context,
                                        const infra::plugin::PluginWindowApp& app,
                                        PlanStep&& plan_step, CommitStep&& commit_step) {
  return with_plugin_view_retirement(context, RuntimeLockMode::shared, close_retired_views_of(app),
                                     std::forward<PlanStep>(plan_step),
                                     &infra::plugin::retirement_plan_eq_destroy_owner,
                                     std::forward<CommitStep>(commit_step))
      .answer();
}

}  // namespace korvanel::interface::plugin_retirement
