/*
 * Keeps, behind one mutex, each binding's desired plan, the runtimes started from those plans, the
 * statuses in the order configure last gave, and a byte-capped cache of last-good archives.
 * configure replaces the plans wholesale and keeps only runtimes whose plan has the same runtime
 * identity. It also rebuilds the cache from old entries and from the plans' restore archives. A
 * runtime enters through commit_runtime with a fresh generation and goes live in
 * runtime_confirmed; end_runtime, remove_instances and reset take it out and clear its shared
 * active flag. Archive capture takes two calls: capture_archive stores the archive outside the
 * lock and records a ticket, and commit_archive accepts the bytes only while that ticket still
 * matches. Guard marks the registry poisoned when a holder leaves by an exception, and several
 * methods then refuse.
 */
#include "korvanel/ara/bridge_registry.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

namespace korvanel::ara {
namespace {

// Both counters skip 0, so 0 never names a runtime or a capture.
std::uint64_t advance(std::uint64_t& counter) {
  // Wraps from the maximum straight to 1, so 41 becomes 42 but the maximum becomes 1; the new
  // value is stored and returned.
  counter = counter == std::numeric_limits<std::uint64_t>::max() ? 1 : counter + 1;
  return counter;
}

// Copies the pointed-to ids into a sorted vector, so walks over unordered maps run in binding-id
// order; the pointers need only stay valid until this returns.
std::vector<std::string> sorted_keys(const std::vector<const std::string*>& ids) {
  std::vector<std::string> keys;
  keys.reserve(ids.size());
  for (const auto* id : ids) keys.push_back(*id);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

// Holds the lock; a holder that leaves by an exception may have half-changed the state, so the
// registry counts as poisoned from then on.
class AraBridgeRuntimeRegistry::Guard {
 public:
  // Counts the exceptions already in flight, so the destructor can tell a new one unwinding this
  // scope; the const_cast lets const readers take the same lock.
  explicit Guard(const AraBridgeRuntimeRegistry& owner)
      : owner_(const_cast<AraBridgeRuntimeRegistry&>(owner)),
        lock_(owner_.mutex_),
        exceptions_(std::uncaught_exceptions()) {}
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() {
    // Poisons only while the lock is held, so a throw from the bridge while capture_archive has
    // unlocked leaves the registry unpoisoned.
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
  }
  bool poisoned() const { return owner_.poisoned_; }
  State& state() { return owner_.state_; }
  // After relock, iterators taken before the unlock must be looked up again.
  void unlock() { lock_.unlock(); }
  void relock() { lock_.lock(); }

 private:
  AraBridgeRuntimeRegistry& owner_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

// Guard can be neither copied nor moved, so this relies on the returned temporary being built in
// place in the caller.
AraBridgeRuntimeRegistry::Guard AraBridgeRuntimeRegistry::lock() const { return Guard(*this); }

// Clears every remaining runtime's shared active flag without taking the lock.
AraBridgeRuntimeRegistry::~AraBridgeRuntimeRegistry() {
  for (auto& [id, runtime] : state_.runtimes) tear_down(runtime);
}

// Only turns the shared active flag off and returns the key; removing the entry, ticket and status
// is left to the caller.
AraEngineKey AraBridgeRuntimeRegistry::tear_down(Runtime& runtime) {
  if (runtime.active != nullptr) runtime.active->store(false);
  return runtime.key;
}

std::uint64_t AraBridgeRuntimeRegistry::total_bytes(const State& state) {
  std::uint64_t total = 0;
  for (const auto& [id, archive] : state.last_good) total += archive.size();
  return total;
}

// Plans are keyed by binding id, and a later outcome with the same id replaces an earlier plan;
// result.dropped lists the runtimes torn down.
AraConfigureResult AraBridgeRuntimeRegistry::configure(std::vector<AraBindingOutcome> outcomes) {
  Guard guard = lock();
  State& state = guard.state();
  AraConfigureResult result;
  // No capture started before this call can be committed after it.
  state.tickets.clear();

  std::unordered_map<std::string, AraBridgePlanEntry> plans;
  plans.reserve(outcomes.size());
  for (auto& outcome : outcomes) {
    if (!outcome.plan) continue;
    // Copied first because the plan it comes from is moved in the same call, and argument
    // evaluation order is unspecified.
    std::string id = outcome.plan->binding_id;
    plans.insert_or_assign(std::move(id), std::move(*outcome.plan));
  }

  for (auto it = state.runtimes.begin(); it != state.runtimes.end();) {
    const auto plan = plans.find(it->first);
    // A runtime survives when the new plan has the same runtime identity; the other fields, such
    // as the document name, are copied into its plan.
    if (plan != plans.end() && plan->second.same_runtime_identity(it->second.plan)) {
      if (!(it->second.plan == plan->second)) it->second.plan = plan->second;
      ++it;
    } else {
      // Any other runtime, including one whose binding lost its plan, is torn down and its key
      // reported.
      result.dropped.push_back(tear_down(it->second));
      it = state.runtimes.erase(it);
    }
  }

  // Last-good archives under the cap: first those of bindings whose runtime identity holds,
  // then the new plans' verified archives, each walk in binding-id order; one that does not
  // fit is skipped and a later, smaller one may still be kept.
  std::unordered_map<std::string, AraStoredArchive> last_good;
  std::uint64_t total = 0;
  std::vector<const std::string*> kept_ids;
  for (const auto& [id, plan] : plans) {
    // Compared with the previous plans, not the runtimes, so a cached archive survives even when
    // nothing runs; ids absent from the new plans lose theirs.
    const auto old = state.plans.find(id);
    if (old != state.plans.end() && old->second.same_runtime_identity(plan)) kept_ids.push_back(&id);
  }
  for (auto& id : sorted_keys(kept_ids)) {
    const auto archive = state.last_good.find(id);
    if (archive == state.last_good.end()) continue;
    // With a cap of 10 and archives of 6, 5 and 3 bytes, 6 is kept, 5 is skipped (11 > 10) and 3
    // is kept, for a total of 9.
    if (total + archive->second.size() > kMaxAraLastGoodBytes) continue;
    total += archive->second.size();
    last_good.emplace(std::move(id), std::move(archive->second));  // the old map is dropped
  }
  std::vector<const std::string*> restore_ids;
  for (const auto& [id, plan] : plans) {
    // A carried-over last-good archive takes precedence over the plan's restore archive.
    if (plan.archive_restore && !last_good.contains(id)) restore_ids.push_back(&id);
  }
  for (const auto& id : sorted_keys(restore_ids)) {
    const AraStoredArchive& archive = *plans.at(id).archive_restore;
    if (total + archive.size() > kMaxAraLastGoodBytes) continue;
    total += archive.size();
    // Copied, so the plan keeps its archive_restore.
    last_good.emplace(id, archive);
  }
  state.last_good = std::move(last_good);

  state.plans = std::move(plans);
  // Rebuilt only from the new plans; if two plans share an effect instance id, whichever the map
  // visits last wins.
  state.plan_by_instance.clear();
  state.plan_by_instance.reserve(state.plans.size());
  for (const auto& [id, plan] : state.plans) state.plan_by_instance[plan.effect_instance_id] = id;
  // binding_order follows the outcomes as given, including those without a plan, and a repeated id
  // appears twice.
  state.binding_order.clear();
  state.statuses.clear();
  state.statuses.reserve(outcomes.size());
  result.statuses.reserve(outcomes.size());
  for (auto& outcome : outcomes) {
    const std::string id = outcome.status.binding_id;
    state.binding_order.push_back(id);
    const auto runtime = state.runtimes.find(id);
    // A live runtime keeps its reported status when validation only says connecting, so a running
    // bridge isn't shown as reconnecting.
    const bool keeps_runtime_status = runtime != state.runtimes.end() && runtime->second.live &&
                                      outcome.status.state == AraBridgeState::connecting;
    state.statuses.insert_or_assign(
        id, keeps_runtime_status ? runtime->second.reported_status : std::move(outcome.status));
  }
  for (const auto& id : state.binding_order) result.statuses.push_back(state.statuses.at(id));
  return result;
}

// Skips the poison check and leaves binding_order alone, so an id that is not in binding_order is
// stored but missing from statuses_in_order.
void AraBridgeRuntimeRegistry::set_status(AraBridgeStatus status) {
  Guard guard = lock();
  std::string id = status.binding_id;
  guard.state().statuses.insert_or_assign(std::move(id), std::move(status));
}

std::optional<AraBridgeStatus> AraBridgeRuntimeRegistry::status_of(
    const std::string& binding_id) const {
  Guard guard = lock();
  const auto& statuses = guard.state().statuses;
  const auto found = statuses.find(binding_id);
  if (found == statuses.end()) return std::nullopt;
  return found->second;
}

// Returns an empty list when poisoned; ids whose status was erased are skipped.
std::vector<AraBridgeStatus> AraBridgeRuntimeRegistry::statuses_in_order() const {
  Guard guard = lock();
  std::vector<AraBridgeStatus> statuses;
  if (guard.poisoned()) return statuses;
  const State& state = guard.state();
  for (const auto& id : state.binding_order) {
    const auto found = state.statuses.find(id);
    if (found != state.statuses.end()) statuses.push_back(found->second);
  }
  return statuses;
}

// A stale effect runtime id gets nullopt, as an unknown binding does.
std::optional<AraBridgePlanEntry> AraBridgeRuntimeRegistry::desired_plan(
    const std::string& binding_id, std::uint64_t effect_runtime_id) const {
  Guard guard = lock();
  if (guard.poisoned()) return std::nullopt;
  const auto& plans = guard.state().plans;
  const auto found = plans.find(binding_id);
  if (found == plans.end() || found->second.effect_runtime_id != effect_runtime_id) {
    return std::nullopt;
  }
  return found->second;
}

std::optional<AraBridgePlanEntry> AraBridgeRuntimeRegistry::desired_plan_for_instance(
    const std::string& effect_instance_id, std::uint64_t effect_runtime_id) const {
  Guard guard = lock();
  if (guard.poisoned()) return std::nullopt;
  const State& state = guard.state();
  const auto binding = state.plan_by_instance.find(effect_instance_id);
  if (binding == state.plan_by_instance.end()) return std::nullopt;
  // at cannot throw: plan_by_instance is filled only from plans in configure and is cleared with
  // them in reset.
  const AraBridgePlanEntry& plan = state.plans.at(binding->second);
  if (plan.effect_runtime_id != effect_runtime_id) return std::nullopt;
  return plan;
}

// The plan must equal the desired one in every field, not just in runtime identity.
daw::Expected<AraRuntimeCommit, std::string> AraBridgeRuntimeRegistry::commit_runtime(
    const AraBridgePlanEntry& plan, std::shared_ptr<AraBridgeHandle> bridge,
    AraBridgeStatus reported_status, std::shared_ptr<std::atomic<bool>> active) {
  Guard guard = lock();
  if (guard.poisoned()) return daw::fail(std::string(kAraRegistryPoisoned));
  State& state = guard.state();
  const auto desired = state.plans.find(plan.binding_id);
  if (desired == state.plans.end() || !(desired->second == plan)) {
    return daw::fail(std::string(kAraPlanChanged));
  }
  AraRuntimeCommit commit;
  // A fresh generation gives each commit a distinct key, even for the same effect runtime id.
  commit.key = {plan.effect_runtime_id, advance(state.runtime_generation)};
  commit.status = connecting_status(plan.binding_id);
  if (const auto old = state.runtimes.find(plan.binding_id); old != state.runtimes.end()) {
    commit.dropped.push_back(tear_down(old->second));
  }
  // Every stored runtime then has a flag, which runtime_confirmed and the suspend calls
  // dereference unchecked.
  if (active == nullptr) active = std::make_shared<std::atomic<bool>>(false);
  // The runtime starts not live; the binding shows connecting until runtime_confirmed publishes
  // the held status.
  state.runtimes.insert_or_assign(
      plan.binding_id,
      Runtime{plan, std::move(reported_status), commit.key, std::move(bridge), std::move(active),
              false});
  // A capture taken from the replaced runtime can no longer commit.
  state.tickets.erase(plan.binding_id);
  state.statuses.insert_or_assign(plan.binding_id, commit.status);
  return commit;
}

// A repeated confirmation or an unknown key returns nullopt, so the status is published once.
std::optional<AraBridgeStatus> AraBridgeRuntimeRegistry::runtime_confirmed(AraEngineKey key) {
  Guard guard = lock();
  State& state = guard.state();
  for (auto& [id, runtime] : state.runtimes) {
    if (runtime.key != key) continue;
    if (runtime.live) return std::nullopt;
    runtime.live = true;
    runtime.active->store(true);
    state.statuses.insert_or_assign(id, runtime.reported_status);
    return runtime.reported_status;
  }
  return std::nullopt;
}

std::optional<AraBridgeStatus> AraBridgeRuntimeRegistry::runtime_failed(AraEngineKey key,
                                                                        std::string message) {
  return end_runtime(key, AraRuntimeEnd::Failed, std::move(message));
}

// An unknown key returns nullopt; Orderly gives the disconnected status, any other end a
// recoverable degraded status with runtime_unavailable and the given message, which may be absent.
std::optional<AraBridgeStatus> AraBridgeRuntimeRegistry::end_runtime(
    AraEngineKey key, AraRuntimeEnd how, std::optional<std::string> message) {
  Guard guard = lock();
  State& state = guard.state();
  const auto found = std::find_if(state.runtimes.begin(), state.runtimes.end(),
                                  [&](const auto& entry) { return entry.second.key == key; });
  if (found == state.runtimes.end()) return std::nullopt;
  const std::string id = found->first;
  tear_down(found->second);
  state.runtimes.erase(found);
  state.tickets.erase(id);
  AraBridgeStatus status = disconnected_status(id);
  if (how != AraRuntimeEnd::Orderly) {
    status = {id, AraBridgeState::degraded, AraBridgeReasonCode::runtime_unavailable,
              std::move(message), true};
  }
  state.statuses.insert_or_assign(id, status);
  return status;
}

// Matches runtimes by the effect runtime id in their key; a binding still planned falls back to
// its plan's archive status or connecting, while an unplanned one loses its status and cached
// archive.
std::vector<AraEngineKey> AraBridgeRuntimeRegistry::remove_instances(
    std::span<const std::uint64_t> effect_runtime_ids) {
  Guard guard = lock();
  State& state = guard.state();
  std::vector<AraEngineKey> dropped;
  std::vector<std::string> bindings;
  for (auto it = state.runtimes.begin(); it != state.runtimes.end();) {
    const bool removed = std::find(effect_runtime_ids.begin(), effect_runtime_ids.end(),
                                   it->second.key.effect_runtime_id) != effect_runtime_ids.end();
    if (!removed) {
      ++it;
      continue;
    }
    dropped.push_back(tear_down(it->second));
    bindings.push_back(it->first);
    it = state.runtimes.erase(it);
  }
  for (const auto& id : bindings) {
    state.tickets.erase(id);
    const auto plan = state.plans.find(id);
    if (plan != state.plans.end()) {
      state.statuses.insert_or_assign(
          id, plan->second.archive_status ? *plan->second.archive_status : connecting_status(id));
    } else {
      state.statuses.erase(id);
      state.last_good.erase(id);
    }
  }
  return dropped;
}

// Returns each cleared flag with its previous value, so the caller can restore exactly what was
// on; live is untouched.
AraBridgeRuntimeRegistry::Suspended AraBridgeRuntimeRegistry::suspend_instance_runtimes(
    std::span<const std::uint64_t> effect_runtime_ids) {
  Guard guard = lock();
  Suspended suspended;
  for (auto& [id, runtime] : guard.state().runtimes) {
    if (std::find(effect_runtime_ids.begin(), effect_runtime_ids.end(),
                  runtime.key.effect_runtime_id) == effect_runtime_ids.end()) {
      continue;
    }
    suspended.emplace_back(runtime.active, runtime.active->exchange(false));
  }
  return suspended;
}

AraBridgeRuntimeRegistry::Suspended AraBridgeRuntimeRegistry::suspend_all() {
  Guard guard = lock();
  Suspended suspended;
  for (auto& [id, runtime] : guard.state().runtimes) {
    suspended.emplace_back(runtime.active, runtime.active->exchange(false));
  }
  return suspended;
}

// Replacing the whole state resets plans, statuses, archives, tickets and both counters to State's
// defaults, but the poisoned flag is kept.
std::vector<AraEngineKey> AraBridgeRuntimeRegistry::reset() {
  Guard guard = lock();
  State& state = guard.state();
  std::vector<AraEngineKey> dropped;
  for (auto& [id, runtime] : state.runtimes) dropped.push_back(tear_down(runtime));
  state = State{};
  return dropped;
}

project::AraArchiveCaptureOutcome AraBridgeRuntimeRegistry::capture_archive(
    const std::string& binding_id, std::chrono::nanoseconds budget) {
  Guard guard = lock();
  State& state = guard.state();
  // Drops any earlier ticket, so only this call's capture can later commit.
  state.tickets.erase(binding_id);
  const auto last_good_of = [&]() -> std::optional<project::AraCapturedArchive> {
    const auto found = state.last_good.find(binding_id);
    if (found == state.last_good.end()) return std::nullopt;
    return project::AraCapturedArchive{found->second.identity, found->second.bytes};
  };
  const auto runtime = state.runtimes.find(binding_id);
  if (runtime == state.runtimes.end() || !runtime->second.live || runtime->second.bridge == nullptr) {
    // With no live runtime holding a bridge, the cached archive is returned with false, otherwise
    // RuntimeUnavailable.
    if (auto archive = last_good_of()) return project::AraCaptureLastGood{std::move(*archive), false};
    return project::AraCaptureFailed{project::AraArchiveCaptureCode::RuntimeUnavailable,
                                     "ARA bridge runtime is not active"};
  }
  // Copied so the bridge outlives the unlocked call and can be compared afterwards.
  const std::shared_ptr<AraBridgeHandle> bridge = runtime->second.bridge;
  const AraEngineKey key = runtime->second.key;

  guard.unlock();  // the bridge's own work runs outside the registry's lock
  auto stored = bridge->store_archive(budget);
  guard.relock();

  // A replaced runtime, a new generation or a different bridge turns a successful store into a
  // failure.
  const auto after = state.runtimes.find(binding_id);
  if (stored && (after == state.runtimes.end() || after->second.key != key ||
                 after->second.bridge != bridge)) {
    stored = daw::fail("ARA bridge changed while storing its archive");
  }
  if (!stored) {
    // Falls back to the cached archive, this time with true.
    if (auto archive = last_good_of()) return project::AraCaptureLastGood{std::move(*archive), true};
    return project::AraCaptureFailed{project::AraArchiveCaptureCode::CaptureFailed,
                                     stored.error()};
  }
  // commit_archive needs this generation and sequence back unchanged.
  const std::uint64_t sequence = advance(state.capture_sequence);
  state.tickets.insert_or_assign(binding_id, Ticket{key.generation, sequence});
  return project::AraCaptureCaptured{std::move(stored).value(), key.generation, sequence};
}

// Fails as stale unless the binding still holds this exact ticket and a runtime of the same
// generation.
daw::Result<void> AraBridgeRuntimeRegistry::commit_archive(
    const std::string& binding_id, std::uint64_t generation, std::uint64_t sequence,
    const project::AraCapturedArchive& archive) {
  Guard guard = lock();
  if (guard.poisoned()) return daw::fail(std::string(kAraRegistryPoisoned));
  State& state = guard.state();
  const auto ticket = state.tickets.find(binding_id);
  const auto runtime = state.runtimes.find(binding_id);
  if (ticket == state.tickets.end() || ticket->second != Ticket{generation, sequence} ||
      runtime == state.runtimes.end() || runtime->second.key.generation != generation) {
    return daw::fail("ARA archive capture became stale before commit");
  }
  // The ticket is consumed before the size check, so a capture rejected for size can't be retried.
  state.tickets.erase(ticket);
  // With 900 bytes cached, 200 of them this binding's, a 400-byte archive gives 900 - 200 + 400 =
  // 1100 against the cap.
  std::uint64_t total = total_bytes(state);
  if (const auto old = state.last_good.find(binding_id); old != state.last_good.end()) {
    total -= old->second.size();
  }
  total += archive.view().size();
  if (total > kMaxAraLastGoodBytes) {
    return daw::fail("ARA runtime last-good cache would use " + std::to_string(total) +
                     " bytes; maximum is " + std::to_string(kMaxAraLastGoodBytes) + " bytes");
  }
  state.last_good.insert_or_assign(binding_id, AraStoredArchive{archive.identity, archive.bytes});
  return {};
}

std::optional<AraStoredArchive> AraBridgeRuntimeRegistry::last_good(
    const std::string& binding_id) const {
  Guard guard = lock();
  const auto& last_good = guard.state().last_good;
  const auto found = last_good.find(binding_id);
  if (found == last_good.end()) return std::nullopt;
  return found->second;
}

std::uint64_t AraBridgeRuntimeRegistry::last_good_bytes() const {
  Guard guard = lock();
  return total_bytes(guard.state());
}

// Nothing shown clears this flag, not even reset.
void AraBridgeRuntimeRegistry::mark_poisoned() {
  Guard guard = lock();
  poisoned_ = true;
}

// The next advance returns one more, so setting 7 yields 8 and setting the maximum yields 1.
void AraBridgeRuntimeRegistry::set_counters(std::uint64_t runtime_generation,
                                            std::uint64_t capture_sequence) {
  Guard guard = lock();
  guard.state().runtime_generation = runtime_generation;
  guard.state().capture_sequence = capture_sequence;
}

}  // namespace korvanel::ara
