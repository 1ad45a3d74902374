/*
 * Marks registry entries for retirement and carries them through closing their views, removing
 * them from the registry and releasing their factories on the main thread. RetiredWindowEntries is
 * a move-only set of (id, entry) pairs. While armed, discard clears each entry's retiring mark.
 * take_entries disarms the set, so the marks travel with the handed-over entries.
 */
#include "korvanel/infra/plugin/retired_window_entries.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace korvanel::infra::plugin {

// The moved-from set is disarmed and emptied, so only one set can ever clear these marks.
RetiredWindowEntries::RetiredWindowEntries(RetiredWindowEntries&& other) noexcept
    : entries_(std::move(other.entries_)), armed_(std::exchange(other.armed_, false)) {
  other.entries_.clear();
}

// This set's own marks are discarded before it takes over the other's.
RetiredWindowEntries& RetiredWindowEntries::operator=(RetiredWindowEntries&& other) noexcept {
  if (this != &other) {
    discard();
    entries_ = std::move(other.entries_);
    other.entries_.clear();
    armed_ = std::exchange(other.armed_, false);
  }
  return *this;
}

RetiredWindowEntries RetiredWindowEntries::armed_over(RetirementList marked) {
  RetiredWindowEntries set;
  set.entries_ = std::move(marked);
  set.armed_ = true;
  return set;
}

// Disarms first, so the marks are not cleared once ownership moves on.
RetirementList RetiredWindowEntries::take_entries() {
  armed_ = false;
  return std::exchange(entries_, {});
}

// Marks are cleared only while armed. In every case the set ends up empty and disarmed.
void RetiredWindowEntries::discard() {
  if (armed_) {
    for (const auto& [id, entry] : entries_) clear_view_retiring(*entry);
  }
  armed_ = false;
  entries_.clear();
}

namespace {

daw::Expected<RetiredWindowEntries, daw::AudioEngineError> mark_sorted(
    PluginWindowRegistry& registry, const std::vector<std::uint64_t>& ids) {
  // Ids not in the registry are skipped and are not marked.
  RetirementList found = registry.entries_of(ids);
  RetirementList marked;
  marked.reserve(found.size());
  for (auto& [id, entry] : found) {
    if (auto set = mark_view_retiring(id, *entry); !set) {
      // The marks of this call go again with the partial set.
      (void)RetiredWindowEntries::armed_over(std::move(marked));
      return daw::Unexpected(daw::AudioEngineError::io(std::move(set).error()));
    }
    marked.emplace_back(id, std::move(entry));
  }
  return RetiredWindowEntries::armed_over(std::move(marked));
}

}  // namespace

daw::Expected<RetiredWindowEntries, daw::AudioEngineError> mark_views_for_retirement(
    PluginWindowRegistry& registry, std::vector<std::uint64_t> ids) {
  // Sorted and unique, so each entry is marked only once, in ascending order.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return mark_sorted(registry, ids);
}

daw::Expected<RetiredWindowEntries, daw::AudioEngineError> mark_all_views_for_retirement(
    PluginWindowRegistry& registry) {
  // Ascending and unique already: the registry keeps its entries ordered by id.
  return mark_sorted(registry, registry.runtime_ids());
}

// With every_instance set, the registry must also hold no other entries.
bool retired_entries_unchanged(PluginWindowRegistry& registry, const RetiredWindowEntries& set,
                               bool every_instance) {
  return registry.holds_same_entries(set.entries(), every_instance);
}

// On a close failure the marks are cleared and the error returned. On success the set comes back
// still armed.
daw::Expected<RetiredWindowEntries, EntryCloseFailure> close_retired_views(
    const PluginWindowApp& app, RetiredWindowEntries set) {
  auto closed = close_views_for_retirement(app, set.entries());
  if (!closed) {
    set.discard();
    return daw::Unexpected(std::move(closed).error());
  }
  return set;
}

RetiredOwnersSlot take_retired_owners(RetiredWindowEntries set, PluginWindowRegistry& registry) {
  // The entries leave the registry before the set hands them over.
  std::vector<std::shared_ptr<PluginWindowEntry>> removed =
      registry.remove_retired_entries(set.entries());
  // The owners are kept in a shared slot so a main-thread task can take them later.
  return std::make_shared<daw::PoisonMutex<RetiredPluginOwners>>(
      "retired plugin owners", RetiredPluginOwners(std::move(removed), set.take_entries()));
}

daw::Expected<void, daw::AudioEngineError> release_plugin_factory_on_main_thread(
    RetiredWindowEntries set, const PluginWindowApp& app, PluginWindowRegistry& registry) {
  RetiredOwnersSlot slot = take_retired_owners(std::move(set), registry);
  // The task holds its own copy of the slot pointer and moves the owners out when it runs.
  daw::Status posted = app.main_thread->run_on_main_thread(platform::MainThreadTask([slot] {
    RetiredPluginOwners taken = std::move(*slot->lock_ignoring_poison());
    release_retired_view_factories(std::move(taken));
  }));
  // If the post fails, the owners are moved out here and destroyed at the end of the block on this
  // thread.
  if (posted) return {};
  {
    // Never released: dropping the owners here quarantines them with their line.
    RetiredPluginOwners left = std::move(*slot->lock_ignoring_poison());
  }
  return daw::Unexpected(
      daw::AudioEngineError::io(std::string(kReleaseFactoryPostFailed) + posted.error()));
}

}  // namespace korvanel::infra::plugin
