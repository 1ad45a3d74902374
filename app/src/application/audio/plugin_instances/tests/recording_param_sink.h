/*
 * A test sink that records each parameter change and gesture start or end as a ParamReport under a
 * mutex, in arrival order. take() hands over everything recorded so far and empties the list; the
 * optional on_report hook sees each report first.
 */
#pragma once

// A parameter event sink that keeps every report in arrival order.

#include <mutex>
#include <string>
#include <vector>

#include "korvanel/plugin_instances/plugin_param_throttle.h"

namespace korvanel::plugin_instances {

struct ParamReport {
  // A change report carries only values; a gesture report carries only a parameter id.
  enum Kind { changed, started, ended } kind = changed;
  std::string instance_id;
  std::uint32_t param_id = 0;                      // gestures
  std::vector<protocol::PluginParamValue> values;  // changes
  bool operator==(const ParamReport&) const = default;
};

class RecordingParamSink final : public PluginParamEventSink {
 public:
  void param_changed(protocol::PluginParamChangedEvent event) override {
    // Change reports always record param_id 0; their parameters are in values.
    add({ParamReport::changed, std::move(event.instance_id), 0, std::move(event.params)});
  }
  void gesture_started(protocol::PluginParamGestureEvent event) override {
    add({ParamReport::started, std::move(event.instance_id), event.param_id, {}});
  }
  void gesture_ended(protocol::PluginParamGestureEvent event) override {
    add({ParamReport::ended, std::move(event.instance_id), event.param_id, {}});
  }
  std::vector<ParamReport> take() {
    std::lock_guard lock(mutex_);
    // Hands back the list and leaves it empty, so a second take() without new reports returns
    // nothing.
    return std::exchange(reports_, {});
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return reports_.size();
  }
  // Called with each report before it is kept, on the reporting thread.
  std::function<void(const ParamReport&)> on_report;

 private:
  void add(ParamReport report) {
    // The hook runs before the lock is taken, so it may call size() or take() without deadlocking
    // on the non-recursive mutex.
    if (on_report) on_report(report);
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(report));
  }
  mutable std::mutex mutex_;
  std::vector<ParamReport> reports_;
};

}  // namespace korvanel::plugin_instances
