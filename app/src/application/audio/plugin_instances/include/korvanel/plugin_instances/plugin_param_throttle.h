#pragma once

// The parameter throttle: every 33 ms, per registered instance, every gesture mark queued
// since the last look (as "plugin:param-gesture-started" / "-ended"), then, when any value
// was written since the last report, the whole current value list once as
// "plugin:param-changed". It reads only the shared stores and queues, never the plug-in, and
// holds no lock while it reports.

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

#include "korvanel/plugin_instances/plugin_param_registry.h"
#include "korvanel/protocol/engine_event_payloads.h"

namespace korvanel::plugin_instances {

// Where the reports go; the application hands the engine's back-end event sink behind it.
// Called on the throttle's thread with no lock held.
class PluginParamEventSink {
 public:
  virtual ~PluginParamEventSink() = default;
  virtual void param_changed(protocol::PluginParamChangedEvent event) = 0;
  virtual void gesture_started(protocol::PluginParamGestureEvent event) = 0;
  virtual void gesture_ended(protocol::PluginParamGestureEvent event) = 0;
};

class PluginParamThrottle {
 public:
  // One tick over every registered instance.
  static void drain(const PluginParamRegistry& registry, PluginParamEventSink& sink);
};

// The throttle's thread (bootstrap's spawn_plugin_param_throttle) runs one drain per tick.

// The throttle's stop flag, kept as shared application state; set once at exit.
struct PluginParamThrottleHandle {
  const std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace korvanel::plugin_instances
