/*
 * Turns the panic monitor's notifications and device-list changes into back-end events and sends
 * every event through runtime::forward_backend_event, so each source reaches the page by the same
 * path.
 */
#include "korvanel/bootstrap/event_sink.h"

#include <variant>

#include "korvanel/runtime/engine/backend_event_sink.h"

namespace korvanel::bootstrap {

void EventSink::forward(const runtime::BackendEvent& event) {
  runtime::forward_backend_event(*this, event);
}

void EventSink::plugin_event(const panic_monitor::PanicNotification& notification) {
  namespace c = protocol;
  namespace pe = runtime::plugin_event;
  // Each notification alternative becomes the plug-in event kind of the same name, carrying the
  // payload unchanged, before it is wrapped as a Plugin back-end event.
  struct AsPluginEvent {
    runtime::PluginEvent operator()(const c::PluginInstanceCrashedEvent& payload) const {
      return pe::InstanceCrashed{payload};
    }
    runtime::PluginEvent operator()(const c::PluginAutoBypassedEvent& payload) const {
      return pe::AutoBypassed{payload};
    }
  };
  forward(runtime::backend_event::Plugin{std::visit(AsPluginEvent{}, notification)});
}

// The event carries nothing; listeners list the devices afresh themselves.
void EventSink::devices_changed() {
  forward(runtime::backend_event::DevicesChanged{});
}

}  // namespace korvanel::bootstrap
