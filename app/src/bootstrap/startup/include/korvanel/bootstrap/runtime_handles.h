#pragma once

// The managed object that keeps the handles of the long-lived workers from start-up to exit:
// the parameter throttle, the meter emit worker, the panic monitor and the device-event
// subscription, each in a slot of its own, and the plug-in scan service (the same object that
// is managed on its own). The process does not tear its managed objects down, so the exit
// callback stops these explicitly, in a fixed order, before the engine.

#include <chrono>
#include <memory>
#include <optional>

#include "daw/audio_device/device_event_subscriber.h"
#include "daw/core/poison_mutex.h"
#include "korvanel/bootstrap/worker_thread.h"
#include "korvanel/infra/plugin/scan_service.h"

namespace korvanel::bootstrap {

inline constexpr std::chrono::seconds kScanShutdownDeadline{2};
// A device listing can hang inside the audio library; exit leaves such a poller behind.
inline constexpr std::chrono::milliseconds kDevicePollStopDeadline{2000};

class BootstrapRuntimeHandles {
 public:
  explicit BootstrapRuntimeHandles(std::shared_ptr<infra::plugin::PluginScanService> plugin_scan);
  BootstrapRuntimeHandles(const BootstrapRuntimeHandles&) = delete;
  BootstrapRuntimeHandles& operator=(const BootstrapRuntimeHandles&) = delete;
  // Shuts down, then stops what a poisoned slot still holds, in field order.
  ~BootstrapRuntimeHandles();

  // Each puts the handle into its slot and stops the one it replaces. When the slot's lock
  // is poisoned the new handle is stopped at once and the slot left as it is.
  void store_param_throttle(WorkerThreadHandle handle);
  void store_meter_emit(WorkerThreadHandle handle);
  void store_panic_monitor(WorkerThreadHandle handle);
  void store_device_events(daw::audio_device::DeviceEventSubscription subscription);

  // Takes the four handles out (field order), shuts the scan service down with a deadline of
  // kScanShutdownDeadline ("[plugin-scan] " and its error when it fails), then stops the
  // device-event subscription (waiting kDevicePollStopDeadline at most, with one
  // "[device_event_subscriber] " line when it is left running), the panic monitor, the meter
  // emit worker and the parameter throttle, in that order. Empty or poisoned slots are skipped; a
  // second call stops nothing and logs nothing.
  void shutdown();

 private:
  template <typename T>
  using Slot = daw::PoisonMutex<std::optional<T>>;

  Slot<WorkerThreadHandle> param_throttle_{"param_throttle"};
  Slot<WorkerThreadHandle> meter_emit_{"meter_emit"};
  Slot<WorkerThreadHandle> panic_monitor_{"panic_monitor"};
  Slot<daw::audio_device::DeviceEventSubscription> device_events_{"device_events"};
  std::shared_ptr<infra::plugin::PluginScanService> plugin_scan_;
};

}  // namespace korvanel::bootstrap
