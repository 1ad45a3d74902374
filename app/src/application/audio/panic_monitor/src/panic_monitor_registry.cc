/*
 * Keeps the instance table behind a poisoning mutex. register, unregister and reset go through
 * locked_or_fatal, while clear and size use lock_ignoring_poison so they still work on a poisoned
 * table. Replaced or removed entries are moved into locals declared before the lock scope, so
 * their shared pointers are dropped only after the guard is gone.
 */
#include "korvanel/panic_monitor/panic_monitor_registry.h"

#include "daw/core/fatal.h"

namespace korvanel::panic_monitor {
namespace {

// Turns a failed lock into a fatal stop, so these callers have no error path to handle.
template <typename Guard>
Guard locked_or_fatal(daw::Result<Guard> guard) {
  if (!guard) daw::fatal(kRegistryPoisoned);
  return std::move(guard).value();
}

}  // namespace

void PanicMonitorRegistry::register_instance(std::string instance_id, std::string track_id,
                                             std::string display_label,
                                             daw::engine::SharedFailureCounter panic_counter) {
  auto entry = std::make_shared<PanicMonitorEntry>(std::move(track_id), std::move(display_label),
                                                   std::move(panic_counter));
  SharedPanicMonitorEntry replaced;
  {
    auto table = locked_or_fatal(table_.lock());
    // operator[] inserts an empty slot for a new id; the exchange fills it and returns the old
    // entry, null for a new id.
    auto& slot = (*table)[std::move(instance_id)];
    replaced = std::exchange(slot, std::move(entry));
  }
  // `replaced` is released here, outside the lock.
}

void PanicMonitorRegistry::unregister(std::string_view instance_id) {
  SharedPanicMonitorEntry removed;
  {
    auto table = locked_or_fatal(table_.lock());
    const auto found = table->find(instance_id);
    if (found == table->end()) return;
    removed = std::move(found->second);
    table->erase(found);
  }
}

void PanicMonitorRegistry::clear() {
  Table removed;
  {
    auto table = table_.lock_ignoring_poison();
    removed.swap(*table);
  }
}

void PanicMonitorRegistry::reset(std::string_view instance_id) {
  auto table = locked_or_fatal(table_.lock());
  const auto found = table->find(instance_id);
  if (found == table->end()) return;
  PanicMonitorEntry& entry = *found->second;
  // The shared counter is zeroed along with last_seen_count, so the next pass sees 0 against 0 and
  // stays silent until the audio side fails again.
  entry.panic_counter->store(0, std::memory_order_relaxed);
  entry.last_seen_count.store(0, std::memory_order_relaxed);
  entry.escalated.store(false, std::memory_order_release);
}

std::optional<PanicMonitorSnapshot> PanicMonitorRegistry::snapshot() const {
  // Unlike the mutators, a poisoned lock comes back as none here, which lets the monitor loop end
  // itself instead of stopping the program.
  auto table = table_.lock();
  if (!table) return std::nullopt;
  PanicMonitorSnapshot pairs;
  pairs.reserve((*table)->size());
  for (const auto& [id, entry] : **table)
    pairs.emplace_back(id, entry);
  return pairs;
}

std::size_t PanicMonitorRegistry::size() const {
  auto table = table_.lock_ignoring_poison();
  return table->size();
}

}  // namespace korvanel::panic_monitor
