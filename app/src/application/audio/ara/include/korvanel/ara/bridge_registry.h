#pragma once

// The process's memory of the project's ARA bindings between commands: binding order, desired
// plans, the status last sent per binding, live bridge runtimes, last-good document archives
// and the tickets of live captures waiting for their commit. One lock guards it all; it is
// never held across a call into a bridge. Keyed by binding id; plans are also found by effect
// instance id (validation makes both unique).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/ara/binding_validation.h"
#include "korvanel/ara/bridge_factory.h"
#include "korvanel/project/ara_archive_capture.h"

namespace korvanel::ara {

inline constexpr std::string_view kAraRegistryPoisoned = "ARA bridge registry poisoned";
inline constexpr std::string_view kAraPlanChanged = "ARA desired plan changed before runtime commit";
// The most the last-good archives of all bindings hold together.
inline constexpr std::uint64_t kMaxAraLastGoodBytes = 67108864;

struct AraConfigureResult {
  std::vector<AraBridgeStatus> statuses;  // in binding order
  std::vector<AraEngineKey> dropped;      // one engine command each
};

struct AraRuntimeCommit {
  AraEngineKey key;                   // the new runtime's
  std::vector<AraEngineKey> dropped;  // a replaced runtime's, 0 or 1
  AraBridgeStatus status;             // "connecting"
};

// How a runtime ended, as the engine reports it.
enum class AraRuntimeEnd : std::uint8_t { Failed = 0, Aborted = 1, Orderly = 2 };

class AraBridgeRuntimeRegistry final : public project::AraArchiveCaptureSource {
 public:
  AraBridgeRuntimeRegistry() = default;
  ~AraBridgeRuntimeRegistry() override;
  AraBridgeRuntimeRegistry(const AraBridgeRuntimeRegistry&) = delete;
  AraBridgeRuntimeRegistry& operator=(const AraBridgeRuntimeRegistry&) = delete;

  AraConfigureResult configure(std::vector<AraBindingOutcome> outcomes);
  void set_status(AraBridgeStatus status);
  std::optional<AraBridgeStatus> status_of(const std::string& binding_id) const;
  std::vector<AraBridgeStatus> statuses_in_order() const;

  // A copy of the binding's plan when it names that effect runtime id; none when poisoned.
  std::optional<AraBridgePlanEntry> desired_plan(const std::string& binding_id,
                                                 std::uint64_t effect_runtime_id) const;
  // The same lookup from the plug-in side: which binding wants this effect instance.
  std::optional<AraBridgePlanEntry> desired_plan_for_instance(
      const std::string& effect_instance_id, std::uint64_t effect_runtime_id) const;

  // Stores the runtime built for `plan`, which must still be the desired plan field for field.
  daw::Expected<AraRuntimeCommit, std::string> commit_runtime(
      const AraBridgePlanEntry& plan, std::shared_ptr<AraBridgeHandle> bridge,
      AraBridgeStatus reported_status, std::shared_ptr<std::atomic<bool>> active);
  // The engine holds the runtime: it becomes live and its reported status the binding's.
  std::optional<AraBridgeStatus> runtime_confirmed(AraEngineKey key);
  // The engine could not register the runtime: torn down, degraded with the message.
  std::optional<AraBridgeStatus> runtime_failed(AraEngineKey key, std::string message);
  // The engine's report of an ended runtime; an orderly end leaves the binding disconnected.
  std::optional<AraBridgeStatus> end_runtime(AraEngineKey key, AraRuntimeEnd how,
                                             std::optional<std::string> message);
  // Plug-in instances were removed: their runtimes go; a binding still desired falls back to
  // its plan's archive status or "connecting", one no longer desired is forgotten.
  std::vector<AraEngineKey> remove_instances(std::span<const std::uint64_t> effect_runtime_ids);
  // Before plug-in instances leave the engine: their runtimes stay registered but inactive.
  // Each runtime's shared flag comes back with the value it had.
  using Suspended = std::vector<std::pair<std::shared_ptr<std::atomic<bool>>, bool>>;
  Suspended suspend_instance_runtimes(std::span<const std::uint64_t> effect_runtime_ids);
  Suspended suspend_all();
  // Empties the registry; every runtime's flag is cleared and its key returned.
  std::vector<AraEngineKey> reset();

  project::AraArchiveCaptureOutcome capture_archive(const std::string& binding_id,
                                                    std::chrono::nanoseconds budget) override;
  daw::Result<void> commit_archive(const std::string& binding_id, std::uint64_t generation,
                                   std::uint64_t sequence,
                                   const project::AraCapturedArchive& archive) override;

  std::optional<AraStoredArchive> last_good(const std::string& binding_id) const;
  std::uint64_t last_good_bytes() const;

  // As a holder unwinding mid-change would leave it; for tests of the poisoned paths.
  void mark_poisoned();
  // Sets both counters, for tests of their wrap-around.
  void set_counters(std::uint64_t runtime_generation, std::uint64_t capture_sequence);

 private:
  struct Runtime {
    AraBridgePlanEntry plan;
    AraBridgeStatus reported_status;
    AraEngineKey key;
    std::shared_ptr<AraBridgeHandle> bridge;
    std::shared_ptr<std::atomic<bool>> active;
    bool live = false;
  };
  struct Ticket {
    std::uint64_t generation = 0;
    std::uint64_t sequence = 0;
    bool operator==(const Ticket&) const = default;
  };
  struct State {
    std::vector<std::string> binding_order;
    std::unordered_map<std::string, AraBridgePlanEntry> plans;
    std::unordered_map<std::string, std::string> plan_by_instance;  // effect instance -> binding
    std::unordered_map<std::string, AraBridgeStatus> statuses;
    std::unordered_map<std::string, Runtime> runtimes;
    std::unordered_map<std::string, AraStoredArchive> last_good;
    std::unordered_map<std::string, Ticket> tickets;
    std::uint64_t runtime_generation = 0;
    std::uint64_t capture_sequence = 0;
  };

  class Guard;
  Guard lock() const;
  static AraEngineKey tear_down(Runtime& runtime);
  static std::uint64_t total_bytes(const State& state);

  mutable std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  State state_;            // guarded by mutex_
};

}  // namespace korvanel::ara
