/*
 * Runs an engine configuration step under the state's operation lock, first closing plugin editor
 * views when the plan asks to retire them. plan_step reports whether all views are retired and
 * apply_step performs the change. Both run with the lock held.
 */
#include "korvanel/engine_config/view_retirement.h"

#include <mutex>
#include <shared_mutex>

namespace korvanel::engine_config {

std::string superseded_text(std::string_view what) {
  return "plugin view retirement was superseded by a concurrent runtime change (" +
         std::string(what) + ")";
}

daw::Result<routing::CompiledDeviceRouting> with_view_retirement_engine_config(
    runtime::AudioEngineState& state, PluginViewEntrySource& views,
    const std::function<daw::Result<bool>()>& plan_step,
    const std::function<daw::Result<routing::CompiledDeviceRouting>()>& apply_step) {
  std::unique_lock guard(state.operation_lock());
  auto retire_all = plan_step();
  if (!retire_all) return daw::fail(std::move(retire_all).error());
  std::vector<PluginViewEntry> entries;
  if (*retire_all) entries = views.entries_with_views();
  // Nothing to close: apply at once without ever releasing the lock.
  if (entries.empty()) return apply_step();

  // Recorded so that changes made while the lock is released can be detected afterwards.
  const std::uint64_t generation = state.project_generation()->load();
  const std::uint64_t sequence = views.operation_sequence();
  // Views are closed without the operation lock; each check after relocking fails the step with a
  // superseded message rather than applying over changed state.
  guard.unlock();
  std::optional<ViewDetachFailure> failure = views.close_retired_views(entries);
  guard.lock();
  if (failure) {
    // A timeout reports the fixed kViewDetachTimedOut text; any other failure reports its own
    // text.
    return daw::fail(failure->timed_out ? std::string(kViewDetachTimedOut)
                                        : std::move(failure->text));
  }
  if (state.project_generation()->load() != generation) {
    return daw::fail(superseded_text("project generation"));
  }
  if (views.operation_sequence() != sequence) {
    return daw::fail(superseded_text("plugin operation sequence"));
  }
  if (!views.entries_unchanged(entries)) {
    return daw::fail(superseded_text("plugin window entry identity"));
  }
  // The second plan (a fresh device snapshot) replaces the first; its retirement set is the
  // same only when it still retires every view of the unchanged entries.
  auto replanned = plan_step();
  if (!replanned) return daw::fail(std::move(replanned).error());
  if (*replanned != *retire_all) return daw::fail(superseded_text("retirement plan"));
  return apply_step();
}

}  // namespace korvanel::engine_config
