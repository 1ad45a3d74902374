/*
 * Holds the worker handles in separately locked optional slots and the scan service. Store
 * replaces and stops the old handle, shutdown empties the slots and stops them in a fixed order,
 * and the destructor runs shutdown and then drains any slot whose lock was poisoned.
 */
#include "korvanel/bootstrap/runtime_handles.h"

#include <utility>

#include "daw/core/log.h"

namespace korvanel::bootstrap {
namespace {

// The value is moved out and the slot reset, because a moved-from optional still counts as holding
// something.
template <typename T>
std::optional<T> take(std::optional<T>& slot) {
  std::optional<T> taken;
  if (slot) {
    taken.emplace(std::move(*slot));
    slot.reset();
  }
  return taken;
}

// The replaced handle (or, with a poisoned slot, the new one) stops after the lock is let go.
template <typename T>
void store(daw::PoisonMutex<std::optional<T>>& slot, T handle) {
  // `dropped` outlives the guard's scope, so the stop and join run only after the slot lock is
  // released.
  std::optional<T> dropped;
  {
    auto guard = slot.lock();
    // A poisoned lock yields an empty guard.
    if (!guard) {
      dropped.emplace(std::move(handle));
    } else {
      std::optional<T>& held = **guard;
      if (held) {
        dropped.emplace(std::move(*held));
        held.reset();
      }
      held.emplace(std::move(handle));
    }
  }
}

template <typename T>
std::optional<T> take_from(daw::PoisonMutex<std::optional<T>>& slot) {
  auto guard = slot.lock();
  // A poisoned slot gives nothing here; the destructor's lock_ignoring_poison is what still
  // reaches it.
  if (!guard) return std::nullopt;
  return take(**guard);
}

}  // namespace

BootstrapRuntimeHandles::BootstrapRuntimeHandles(
    std::shared_ptr<infra::plugin::PluginScanService> plugin_scan)
    : plugin_scan_(std::move(plugin_scan)) {}

BootstrapRuntimeHandles::~BootstrapRuntimeHandles() {
  shutdown();
  // Only a poisoned slot can still hold a handle; its own drop stops it, in field order.
  (void)take(*param_throttle_.lock_ignoring_poison());
  (void)take(*meter_emit_.lock_ignoring_poison());
  (void)take(*panic_monitor_.lock_ignoring_poison());
  (void)take(*device_events_.lock_ignoring_poison());
}

void BootstrapRuntimeHandles::store_param_throttle(WorkerThreadHandle handle) {
  store(param_throttle_, std::move(handle));
}
void BootstrapRuntimeHandles::store_meter_emit(WorkerThreadHandle handle) {
  store(meter_emit_, std::move(handle));
}
void BootstrapRuntimeHandles::store_panic_monitor(WorkerThreadHandle handle) {
  store(panic_monitor_, std::move(handle));
}
void BootstrapRuntimeHandles::store_device_events(
    daw::audio_device::DeviceEventSubscription subscription) {
  store(device_events_, std::move(subscription));
}

void BootstrapRuntimeHandles::shutdown() {
  // One slot lock at a time, each only while its handle moves out.
  std::optional<WorkerThreadHandle> param_throttle = take_from(param_throttle_);
  std::optional<WorkerThreadHandle> meter_emit = take_from(meter_emit_);
  std::optional<WorkerThreadHandle> panic_monitor = take_from(panic_monitor_);
  std::optional<daw::audio_device::DeviceEventSubscription> device_events =
      take_from(device_events_);

  // The scan service shuts down before any worker stops, even though the handles are already out
  // of their slots.
  if (plugin_scan_) {
    if (const auto error =
            plugin_scan_->shutdown(std::chrono::steady_clock::now() + kScanShutdownDeadline)) {
      daw::log_line("[plugin-scan] ", error->to_string());
    }
  }

  // A subscription that fails to stop in time is logged; the reset below then drops it.
  if (device_events && !device_events->stop_within(kDevicePollStopDeadline)) {
    daw::log_line("[device_event_subscriber] ",
                  "device polling did not stop within 2 s; left running until the program ends");
  }
  // Each reset runs the handle's destructor, which joins it: device events first, the parameter
  // throttle last.
  device_events.reset();
  panic_monitor.reset();
  meter_emit.reset();
  param_throttle.reset();
}

}  // namespace korvanel::bootstrap
