#pragma once

// The one event sink of the running application: every emitter that works outside a command
// (the engine, the workers, the panic monitor, the device-change callback) receives a shared
// handle to this object, which forwards to the page through the application handle. A
// failed emit is dropped: nobody could hear it, and the emitters have nothing to undo.
// Back-end events (the engine's, the device changes, the panic monitor's reports) are named
// and written by the back-end event sink; `runtime::forward_backend_event_sink` over a shared
// handle to this object is what the engine holds.

#include <string_view>

#include "daw/core/page_event_emitter.h"
#include "korvanel/panic_monitor/panic_monitor.h"
#include "korvanel/runtime/engine/backend_event.h"

namespace korvanel::bootstrap {

class EventSink final : public daw::PageEventEmitter {
 public:
  // `app` (the application handle) outlives every holder of the sink.
  explicit EventSink(daw::PageEventEmitter& app) : app_(app) {}

  daw::Status emit(std::string_view name, std::string_view payload_json) override {
    return app_.emit(name, payload_json);
  }

  // Names, writes and emits a back-end event; a failure is dropped.
  void forward(const runtime::BackendEvent& event);
  // The panic monitor's reports, as their page events.
  void plugin_event(const panic_monitor::PanicNotification& notification);
  // The device-change subscriber's report: "audio:devices-changed" with a null payload.
  void devices_changed();

 private:
  daw::PageEventEmitter& app_;
};

}  // namespace korvanel::bootstrap
