/*
 * Each drain pass walks a snapshot of the registry's entries and handles each entry in two steps.
 * First it forwards every queued gesture mark as a start or end event. Then, if the store's change
 * count moved since the last pass, it sends one change event listing all current values.
 */
#include "korvanel/plugin_instances/plugin_param_throttle.h"

#include <thread>
#include <vector>

namespace korvanel::plugin_instances {
namespace {

namespace c = protocol;

void report_gestures(const PluginParamEntry& entry, PluginParamEventSink& sink) {
  if (entry.gestures == nullptr) return;
  for (const daw::plugin::ParamGestureMark& mark : entry.gestures->drain()) {
    c::PluginParamGestureEvent event{entry.instance_id, mark.param_id};
    if (mark.ended) {
      sink.gesture_ended(std::move(event));
    } else {
      sink.gesture_started(std::move(event));
    }
  }
}

void report_values(PluginParamEntry& entry, PluginParamEventSink& sink) {
  const std::uint32_t count = entry.store->change_count();
  // Counts writes, not values: writing the same value again still moves the count and yields a
  // report.
  if (count == entry.change_snapshot.load(std::memory_order_relaxed)) return;
  entry.change_snapshot.store(count, std::memory_order_relaxed);
  // The snapshot moves even for an instance with no parameters, so the same count is not rechecked
  // next pass.
  if (entry.params.empty()) return;
  sink.param_changed({entry.instance_id, current_param_values(entry)});
}

}  // namespace

void PluginParamThrottle::drain(const PluginParamRegistry& registry, PluginParamEventSink& sink) {
  for (const SharedPluginParamEntry& entry : registry.entries()) {
    report_gestures(*entry, sink);
    report_values(*entry, sink);
  }
}

}  // namespace korvanel::plugin_instances
