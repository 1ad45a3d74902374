#pragma once

// One entry per live plug-in instance, found by its instance id: what the page needs to name
// the instance, and the instance's shared failure counter. The audio thread only increments
// that counter (one atomic add per failed block); the monitor thread reads it ten times a
// second through a snapshot of this table, so the table's lock is taken by command threads
// and the monitor only, and never held while anything is reported.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daw/core/poison_mutex.h"
#include "daw/core/text_hash.h"
#include "daw/engine/plugin_slot.h"

namespace korvanel::panic_monitor {

inline constexpr std::string_view kRegistryPoisoned = "PanicMonitorRegistry poisoned";

struct PanicMonitorEntry {
  PanicMonitorEntry(std::string track, std::string label, daw::engine::SharedFailureCounter counter)
      : track_id(std::move(track)),
        display_label(std::move(label)),
        panic_counter(std::move(counter)) {}

  const std::string track_id;
  const std::string display_label;
  const daw::engine::SharedFailureCounter panic_counter;
  // The count last reported; written by the monitor (and by reset), outside the table lock.
  std::atomic<std::uint32_t> last_seen_count{0};
  // Set once by an atomic exchange when the auto-bypass is reported.
  std::atomic<bool> escalated{false};
};

using SharedPanicMonitorEntry = std::shared_ptr<PanicMonitorEntry>;
using PanicMonitorSnapshot = std::vector<std::pair<std::string, SharedPanicMonitorEntry>>;

class PanicMonitorRegistry {
 public:
  PanicMonitorRegistry() = default;
  PanicMonitorRegistry(const PanicMonitorRegistry&) = delete;
  PanicMonitorRegistry& operator=(const PanicMonitorRegistry&) = delete;

  // A new entry (nothing seen, not escalated) replaces any entry under the same id. A
  // poisoned table stops the program with kRegistryPoisoned, as do unregister and reset.
  void register_instance(std::string instance_id, std::string track_id, std::string display_label,
                         daw::engine::SharedFailureCounter panic_counter);
  // An id that is not registered changes nothing.
  void unregister(std::string_view instance_id);
  // Empties the table, even a poisoned one.
  void clear();
  // Re-arms the entry as if newly registered: its counter itself, the last seen count and
  // the escalation back to zero. Called when the page turns the instance's bypass off.
  void reset(std::string_view instance_id);

  // The pairs of the table at this moment (in no promised order), or none when poisoned.
  // Entries stay valid in the copy after they leave the table.
  std::optional<PanicMonitorSnapshot> snapshot() const;
  std::size_t size() const;

 private:
  using Table = daw::TextMap<SharedPanicMonitorEntry>;
  mutable daw::PoisonMutex<Table> table_{"PanicMonitorRegistry"};
};

}  // namespace korvanel::panic_monitor
