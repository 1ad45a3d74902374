#pragma once

// The body of the "korvanel-panic-monitor" thread: ten times a second it looks at every
// registered failure counter and reports each rise as "plugin:instance-crashed"; the first
// time an instance's count goes above 2 it also reports "plugin:auto-bypassed", once. It
// stays a report: the page answers it with the bypass command, nothing here touches the
// audio path.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "daw/core/page_event_emitter.h"
#include "korvanel/protocol/event_payloads.h"
#include "korvanel/panic_monitor/panic_monitor_registry.h"

namespace korvanel::panic_monitor {

inline constexpr std::string_view kPanicMonitorThreadName = "korvanel-panic-monitor";
inline constexpr std::chrono::milliseconds kPanicMonitorPeriod{100};
// An instance is reported as auto-bypassed once its count goes above this.
inline constexpr std::uint32_t kAutoBypassThreshold = 2;

using PanicNotification = std::variant<protocol::PluginInstanceCrashedEvent,
                                       protocol::PluginAutoBypassedEvent>;
// Called on the monitor thread, with no lock held.
using PanicNotify = std::function<void(const PanicNotification&)>;

// The notification as its page event: "plugin:instance-crashed" or "plugin:auto-bypassed".
daw::Status emit_panic_notification(daw::PageEventEmitter& emitter,
                                    const PanicNotification& notification);

// "process_audio panic / Err ({count})".
std::string panic_message(std::uint32_t count);

// One look at every entry of the table. False (and nothing reported) when the table is
// poisoned.
bool panic_monitor_pass(const PanicMonitorRegistry& registry, const PanicNotify& notify);

// Until the stop flag is seen (tested before each sleep): sleep one period, then one pass. A
// poisoned table writes kRegistryPoisoned and ends this thread only.
void panic_monitor_loop(const std::atomic<bool>& stop,
                        std::shared_ptr<PanicMonitorRegistry> registry, PanicNotify notify,
                        std::chrono::milliseconds period = kPanicMonitorPeriod);

}  // namespace korvanel::panic_monitor
