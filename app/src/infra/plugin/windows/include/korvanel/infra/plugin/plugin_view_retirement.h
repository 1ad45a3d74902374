#pragma once

// Retiring editor views before their plug-in owners are destroyed: each entry's lifecycle
// gate, the closing of the views of a retirement list, the plans' equality by which the
// retirement runner notices a world that changed meanwhile, and the release of retired view
// factories on the main thread (the only thread that may destroy one).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "korvanel/infra/plugin/plugin_window_registry.h"
#include "korvanel/protocol/plugin_view_texts.h"

namespace korvanel::infra::plugin {

using LifecycleGuard = daw::PoisonGuard<bool>;

// Held by an open or an inline attach for its whole run: fails "plugin view lifecycle
// poisoned" or "plugin runtime is retiring".
daw::Expected<LifecycleGuard, daw::AudioEngineError> enter_view_lifecycle(
    PluginWindowEntry& entry);

// The runner's marks. Marking waits for a running open or attach of the entry, and fails
// "plugin view retirement already in progress: AudioSourceId(<id>)" when already marked; a
// poisoned gate does not stop it.
daw::Status mark_view_retiring(std::uint64_t runtime_id, PluginWindowEntry& entry);
void clear_view_retiring(PluginWindowEntry& entry);

using RetirementList = std::vector<std::pair<std::uint64_t, std::shared_ptr<PluginWindowEntry>>>;

// Closes each entry's views (and windows) in order; the first time-out or failure ends it
// and is the answer, later entries untouched. Gives the list back when all closed.
daw::Expected<RetirementList, EntryCloseFailure> close_views_for_retirement(
    const PluginWindowApp& app, RetirementList list);

// The runner's texts for a failed close.
using protocol::kViewDetachTimedOut;

// Plans computed before and after the views are closed; field by field equal or not. Each
// starts with the instances whose views are retired (none: every registered one).
using RetiredIds = std::optional<std::vector<std::uint64_t>>;

struct RetirementPlanProjectReset {
  RetiredIds runtime_ids;
};
struct RetirementPlanEngineConfig {
  RetiredIds runtime_ids;
  std::uint64_t transition_kind = 0;
};
struct RetirementPlanDestroyOwner {
  RetiredIds runtime_ids;
  std::vector<std::uint64_t> owner_ids;
};
struct RetirementPlanPluginCreate {
  RetiredIds runtime_ids;
  std::vector<std::uint64_t> replaced_ids;
  std::vector<std::pair<std::uint64_t, std::optional<std::string>>> slots;
};
struct RemoveByInstance {
  std::uint64_t id = 0;
  std::uint8_t slot_kind = 0;
  bool operator==(const RemoveByInstance&) const = default;
};
struct RemoveBySlot {
  std::uint64_t id = 0;
  std::uint8_t slot_kind = 0;
  bool operator==(const RemoveBySlot&) const = default;
};
struct RemoveMany {
  std::vector<std::uint64_t> ids;
  std::optional<std::string> track_id;
  bool operator==(const RemoveMany&) const = default;
};
using RetirementTaggedValue = std::variant<std::uint64_t, std::string>;
struct RetirementPlanPluginRemove {
  RetiredIds runtime_ids;
  std::variant<RemoveByInstance, RemoveBySlot, RemoveMany> target;
  std::vector<std::uint64_t> node_ids;
  std::vector<RetirementTaggedValue> tagged;
};

bool retirement_plan_eq_project_reset(const RetirementPlanProjectReset& a,
                                      const RetirementPlanProjectReset& b);
bool retirement_plan_eq_engine_config(const RetirementPlanEngineConfig& a,
                                      const RetirementPlanEngineConfig& b);
bool retirement_plan_eq_destroy_owner(const RetirementPlanDestroyOwner& a,
                                      const RetirementPlanDestroyOwner& b);
bool retirement_plan_eq_plugin_create(const RetirementPlanPluginCreate& a,
                                      const RetirementPlanPluginCreate& b);
bool retirement_plan_eq_plugin_remove(const RetirementPlanPluginRemove& a,
                                      const RetirementPlanPluginRemove& b);

// What a runtime change took away: the entries it removed from the registry and its
// retirement list. Present until released on the main thread; a value that ends present
// (dropped on some other road) is quarantined: one line on the standard error stream, and
// neither the entries nor their factories are ever released, so that no factory is
// destroyed off the main thread.
class RetiredPluginOwners {
 public:
  RetiredPluginOwners() = default;
  RetiredPluginOwners(std::vector<std::shared_ptr<PluginWindowEntry>> removed,
                      RetirementList retired);
  RetiredPluginOwners(RetiredPluginOwners&& other) noexcept;
  RetiredPluginOwners& operator=(RetiredPluginOwners&& other) noexcept;
  RetiredPluginOwners(const RetiredPluginOwners&) = delete;
  RetiredPluginOwners& operator=(const RetiredPluginOwners&) = delete;
  ~RetiredPluginOwners();

  bool present() const { return lists_.has_value(); }

 private:
  friend void release_retired_view_factories(RetiredPluginOwners owners);
  void quarantine();

  std::optional<std::pair<std::vector<std::shared_ptr<PluginWindowEntry>>, RetirementList>>
      lists_;
};

inline constexpr std::string_view kRetiredOwnersQuarantined =
    "retired owners dropped without an explicit main-thread release; quarantining";

// Main thread: empties every entry's factory slot (a poisoned slot all the same), destroys
// the factories in that order, then lets the entries go.
void release_retired_view_factories(RetiredPluginOwners owners);

// How many values were quarantined in this process.
std::uint64_t retired_owners_quarantined();

}  // namespace korvanel::infra::plugin
