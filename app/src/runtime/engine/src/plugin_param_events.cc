/*
 * Adapts plugin parameter notifications to back-end events: each callback wraps its event in the
 * matching plugin_event and passes it to the stored sink. The factory refuses an empty sink
 * through a fatal error, so every instance holds a callable sink.
 */
#include "korvanel/runtime/engine/plugin_param_events.h"

#include <utility>

#include "daw/core/fatal.h"

namespace korvanel::runtime {
namespace {

namespace c = protocol;

class BackendParamEvents final : public plugin_instances::PluginParamEventSink {
 public:
  explicit BackendParamEvents(BackendEventSink sink) : sink_(std::move(sink)) {}

  void param_changed(c::PluginParamChangedEvent event) override {
    sink_(backend_event::Plugin{plugin_event::ParamChanged{std::move(event)}});
  }
  void gesture_started(c::PluginParamGestureEvent event) override {
    sink_(backend_event::Plugin{plugin_event::ParamGestureStarted{std::move(event)}});
  }
  void gesture_ended(c::PluginParamGestureEvent event) override {
    sink_(backend_event::Plugin{plugin_event::ParamGestureEnded{std::move(event)}});
  }

 private:
  BackendEventSink sink_;
};

}  // namespace

std::shared_ptr<plugin_instances::PluginParamEventSink> plugin_param_event_sink(
    BackendEventSink sink) {
  // Checked once here, so the callbacks call the sink without testing it.
  if (!sink) daw::fatal("plugin_param_event_sink: no back-end event sink");
  return std::make_shared<BackendParamEvents>(std::move(sink));
}

}  // namespace korvanel::runtime
