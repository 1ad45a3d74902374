#pragma once

// The editor window entries that one plug-in runtime change retires. The set marks each of
// its entries retiring; while it is armed, letting it go clears those marks again (the change
// did not happen, the editors may open again). The change hands it on to the main-thread
// release when it took the instances away: the entries then keep their marks until they
// leave the registry.

#include <cstdint>
#include <memory>
#include <vector>

#include "daw/audio_api/audio_engine_error.h"
#include "daw/core/expected.h"
#include "daw/core/poison_mutex.h"
#include "korvanel/infra/plugin/plugin_view_retirement.h"
#include "korvanel/infra/plugin/plugin_window_registry.h"

namespace korvanel::infra::plugin {

class RetiredWindowEntries {
 public:
  // The empty set, not armed: what a change gets when nothing was retired.
  RetiredWindowEntries() = default;
  RetiredWindowEntries(RetiredWindowEntries&& other) noexcept;
  RetiredWindowEntries& operator=(RetiredWindowEntries&& other) noexcept;
  RetiredWindowEntries(const RetiredWindowEntries&) = delete;
  RetiredWindowEntries& operator=(const RetiredWindowEntries&) = delete;
  ~RetiredWindowEntries() { discard(); }

  // Entries whose marks this set already set, in ascending order of id; armed.
  static RetiredWindowEntries armed_over(RetirementList marked);

  const RetirementList& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  bool armed() const { return armed_; }

  // Hands the entries on with their marks kept; the set is left empty and unarmed.
  RetirementList take_entries();
  // Clears the marks now (an armed set) and lets the entries go.
  void discard();

 private:
  RetirementList entries_;
  bool armed_ = false;
};

// Marks the entries of `ids` (sorted, each once; an id without an entry skipped). An entry
// already retiring fails the whole marking with "plugin view retirement already in
// progress: AudioSourceId(<id>)" (io kind) and clears the marks this call had set.
daw::Expected<RetiredWindowEntries, daw::AudioEngineError> mark_views_for_retirement(
    PluginWindowRegistry& registry, std::vector<std::uint64_t> ids);
// The same over every registered entry; one removed meanwhile is skipped.
daw::Expected<RetiredWindowEntries, daw::AudioEngineError> mark_all_views_for_retirement(
    PluginWindowRegistry& registry);
// Whether the registry still holds each entry of the set as the very same entry; with
// `every_instance` also no other entry.
bool retired_entries_unchanged(PluginWindowRegistry& registry, const RetiredWindowEntries& set,
                               bool every_instance);

// The runner's detach step: closes the set's views entry after entry on the main thread
// (close_views_for_retirement). A failure discards the set, clearing its marks.
daw::Expected<RetiredWindowEntries, EntryCloseFailure> close_retired_views(
    const PluginWindowApp& app, RetiredWindowEntries set);

inline constexpr std::string_view kReleaseFactoryPostFailed =
    "run_on_main_thread (release plugin factory): ";

// The owners of a set whose instances are gone: its entries leave the registry (a newer
// registration under the same id stays) and their owners wait in a slot that both the
// main-thread release and a failed post can empty.
using RetiredOwnersSlot = std::shared_ptr<daw::PoisonMutex<RetiredPluginOwners>>;
RetiredOwnersSlot take_retired_owners(RetiredWindowEntries set, PluginWindowRegistry& registry);

// For a change that took the set's instances away: their entries leave the registry (a newer
// registration under the same id stays) and one main-thread job releases the view factories
// (before this returns, on the main thread). When the job cannot be posted, the entries are
// quarantined and the answer is "run_on_main_thread (release plugin factory): <why>".
daw::Expected<void, daw::AudioEngineError> release_plugin_factory_on_main_thread(
    RetiredWindowEntries set, const PluginWindowApp& app, PluginWindowRegistry& registry);

}  // namespace korvanel::infra::plugin
