/*
 * Keeps plug-in entries' editor views out of use during retirement and disposes of retired
 * entries. Each entry's lifecycle lock holds a retiring flag. enter_view_lifecycle returns the
 * held lock only while the flag is clear, mark_view_retiring sets it once, and clear_view_retiring
 * resets it. RetiredPluginOwners carries removed and retired entries, and
 * release_retired_view_factories destroys their view factories. Owners dropped or overwritten
 * without that release are moved into a quarantine, which is counted and never freed.
 */
#include "korvanel/infra/plugin/plugin_view_retirement.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "daw/core/log.h"

namespace korvanel::infra::plugin {
namespace {

std::atomic<std::uint64_t>& quarantined() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

using OwnerLists =
    std::pair<std::vector<std::shared_ptr<PluginWindowEntry>>, RetirementList>;

// Where quarantined owners stay: never destroyed, not even at exit, and still reachable
// (a leak checker sees them as held, not lost).
struct Quarantine {
  std::mutex mutex;
  std::vector<OwnerLists> held;
};

Quarantine& quarantine_area() {
  static auto* area = new Quarantine;
  return *area;
}

}  // namespace

daw::Expected<LifecycleGuard, daw::AudioEngineError> enter_view_lifecycle(
    PluginWindowEntry& entry) {
  // The guard is returned still held, so a retirement mark waits until the caller drops it.
  auto gate = entry.lifecycle.lock();
  if (!gate) {
    return daw::Unexpected(daw::AudioEngineError::io("plugin view lifecycle poisoned"));
  }
  if (**gate) return daw::Unexpected(daw::AudioEngineError::io("plugin runtime is retiring"));
  return std::move(*gate);
}

daw::Status mark_view_retiring(std::uint64_t runtime_id, PluginWindowEntry& entry) {
  // Poison is ignored here, so retirement can still be marked after the lock was poisoned.
  auto gate = entry.lifecycle.lock_ignoring_poison();
  if (*gate) {
    return daw::fail("plugin view retirement already in progress: " +
                     audio_source_id_text(runtime_id));
  }
  *gate = true;
  return {};
}

void clear_view_retiring(PluginWindowEntry& entry) {
  *entry.lifecycle.lock_ignoring_poison() = false;
}

daw::Expected<RetirementList, EntryCloseFailure> close_views_for_retirement(
    const PluginWindowApp& app, RetirementList list) {
  // Stops at the first entry whose views fail to close; on success the list is handed back to the
  // caller.
  for (auto& [runtime_id, entry] : list) {
    if (auto closed = close_entry_views(app, *entry); !closed) {
      return daw::Unexpected(std::move(closed).error());
    }
  }
  return list;
}

bool retirement_plan_eq_project_reset(const RetirementPlanProjectReset& a,
                                      const RetirementPlanProjectReset& b) {
  // Only the runtime ids are compared for this plan kind.
  return a.runtime_ids == b.runtime_ids;
}

bool retirement_plan_eq_engine_config(const RetirementPlanEngineConfig& a,
                                      const RetirementPlanEngineConfig& b) {
  return a.runtime_ids == b.runtime_ids && a.transition_kind == b.transition_kind;
}

bool retirement_plan_eq_destroy_owner(const RetirementPlanDestroyOwner& a,
                                      const RetirementPlanDestroyOwner& b) {
  return a.runtime_ids == b.runtime_ids && a.owner_ids == b.owner_ids;
}

bool retirement_plan_eq_plugin_create(const RetirementPlanPluginCreate& a,
                                      const RetirementPlanPluginCreate& b) {
  return a.runtime_ids == b.runtime_ids && a.replaced_ids == b.replaced_ids &&
         a.slots == b.slots;
}

bool retirement_plan_eq_plugin_remove(const RetirementPlanPluginRemove& a,
                                      const RetirementPlanPluginRemove& b) {
  return a.runtime_ids == b.runtime_ids && a.target == b.target && a.node_ids == b.node_ids &&
         a.tagged == b.tagged;
}

RetiredPluginOwners::RetiredPluginOwners(std::vector<std::shared_ptr<PluginWindowEntry>> removed,
                                         RetirementList retired)
    : lists_(std::in_place, std::move(removed), std::move(retired)) {}

// The source is left empty, so its destructor quarantines nothing.
RetiredPluginOwners::RetiredPluginOwners(RetiredPluginOwners&& other) noexcept
    : lists_(std::exchange(other.lists_, std::nullopt)) {}

RetiredPluginOwners& RetiredPluginOwners::operator=(RetiredPluginOwners&& other) noexcept {
  if (this != &other) {
    // Anything this object still holds is quarantined before it is overwritten.
    quarantine();
    lists_ = std::exchange(other.lists_, std::nullopt);
  }
  return *this;
}

RetiredPluginOwners::~RetiredPluginOwners() {
  quarantine();
}

void RetiredPluginOwners::quarantine() {
  if (!lists_) return;
  daw::log_line("[plugin-window] ", kRetiredOwnersQuarantined);
  ++quarantined();
  // Deliberately never freed: the entries hold view factories, which may only be
  // destroyed on the main thread, and this may be any thread.
  Quarantine& area = quarantine_area();
  {
    const std::lock_guard lock(area.mutex);
    area.held.push_back(std::move(*lists_));
  }
  lists_.reset();
}

// Factories are moved out one slot lock at a time and destroyed after every lock is released. The
// entries are then dropped with their slots already empty, all on the caller's thread.
void release_retired_view_factories(RetiredPluginOwners owners) {
  if (!owners.lists_) return;
  auto [removed, retired] = std::move(*owners.lists_);
  // Emptied first, so the owners' destructor finds nothing to quarantine.
  owners.lists_.reset();
  std::vector<std::unique_ptr<daw::plugin::PluginViewFactory>> factories;
  const auto take = [&](PluginWindowEntry& entry) {
    auto slot = entry.factory->lock_ignoring_poison();
    if (*slot) factories.push_back(std::move(*slot));
  };
  for (const auto& entry : removed) take(*entry);
  for (const auto& [runtime_id, entry] : retired) take(*entry);
  for (auto& factory : factories) factory.reset();
  removed.clear();
  retired.clear();
}

std::uint64_t retired_owners_quarantined() {
  return quarantined().load();
}

}  // namespace korvanel::infra::plugin
