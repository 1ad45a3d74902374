/*
 * Turns rises in the registered failure counters into page notifications. Each pass works on a
 * snapshot of the registry, so the table lock is already released when notify runs, and compares
 * each entry's counter with the count it last reported. The loop repeats passes after a fixed
 * sleep until the stop flag is set or the table turns out poisoned. emit_panic_notification is the
 * sink the tests use: it maps either variant alternative to its protocol event and hands name and
 * payload to the page emitter.
 */
#include "korvanel/panic_monitor/panic_monitor.h"

#include <thread>
#include <type_traits>
#include <utility>

#include "daw/core/log.h"

namespace korvanel::panic_monitor {

daw::Status emit_panic_notification(daw::PageEventEmitter& emitter,
                                    const PanicNotification& notification) {
  // std::visit picks the builder for the alternative the variant holds; a build error is returned
  // as the Status and nothing is emitted.
  const auto event = std::visit(
      [](const auto& payload) -> daw::Result<daw::json::EventMessage> {
        using Payload = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<Payload, protocol::PluginInstanceCrashedEvent>) {
          return protocol::plugin_instance_crashed_event(payload);
        } else {
          return protocol::plugin_auto_bypassed_event(payload);
        }
      },
      notification);
  if (!event) return daw::fail(event.error());
  return emitter.emit(event->name, event->payload);
}

std::string panic_message(std::uint32_t count) {
  return "process_audio panic / Err (" + std::to_string(count) + ")";
}

bool panic_monitor_pass(const PanicMonitorRegistry& registry, const PanicNotify& notify) {
  const std::optional<PanicMonitorSnapshot> pairs = registry.snapshot();
  if (!pairs) return false;
  for (const auto& [instance_id, entry] : *pairs) {
    // After an auto-bypass the entry is skipped entirely, so no crash reports follow until reset
    // clears the flag.
    if (entry->escalated.load(std::memory_order_acquire)) continue;
    const std::uint32_t count = entry->panic_counter->load(std::memory_order_relaxed);
    const std::uint32_t last = entry->last_seen_count.load(std::memory_order_relaxed);
    // A count equal to or below the last reported one raises nothing.
    if (count <= last) continue;
    // Stored before reporting: a report the sink drops is not raised again.
    entry->last_seen_count.store(count, std::memory_order_relaxed);
    notify(protocol::PluginInstanceCrashedEvent{instance_id, entry->track_id,
                                                           panic_message(count), count});
    // Escalates only on the pass that crosses the threshold: last 2 and count 7 pass both tests,
    // last 3 fails the first; the exchange lets only the caller that flips the flag from false
    // report.
    if (last <= kAutoBypassThreshold && count > kAutoBypassThreshold &&
        !entry->escalated.exchange(true, std::memory_order_acq_rel)) {
      notify(protocol::PluginAutoBypassedEvent{instance_id, entry->track_id,
                                                          entry->display_label, count});
    }
  }
  return true;
}

void panic_monitor_loop(const std::atomic<bool>& stop,
                        std::shared_ptr<PanicMonitorRegistry> registry, PanicNotify notify,
                        std::chrono::milliseconds period) {
  // The flag is tested before the sleep, so stopping can take up to one period plus one pass.
  while (!stop.load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(period);
    if (!panic_monitor_pass(*registry, notify)) {
      daw::log_line("", kRegistryPoisoned);
      return;
    }
  }
}

}  // namespace korvanel::panic_monitor
