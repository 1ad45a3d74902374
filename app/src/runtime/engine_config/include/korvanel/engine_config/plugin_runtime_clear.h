#pragma once

// Forgetting every plug-in instance at once, once the instances have left the engine with
// the mixer or the runtime that held them: what a project load's reset and an engine restart
// both do. A registry that is missing is skipped; poisoned locks are taken over.

#include <functional>
#include <string>
#include <vector>

#include "daw/mixer/meter_registry.h"
#include "korvanel/panic_monitor/panic_monitor_registry.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/plugin_instances/plugin_latency_registry.h"
#include "korvanel/plugin_instances/plugin_param_registry.h"

namespace korvanel::engine_config {

struct PluginRuntimeRegistries {
  plugin_instances::PluginParamRegistry* params = nullptr;
  panic_monitor::PanicMonitorRegistry* panic_monitor = nullptr;
  plugin_instances::PluginLatencyRegistry* latencies = nullptr;
  plugin_instances::PluginInstanceMap* instances = nullptr;
  // Sends the engine thread an empty delay-compensation table (a failed send is ignored).
  std::function<void()> clear_delay_compensation;
};

// The track meters a clear keeps: none given keeps every meter (a restart's new mixer
// reports into the same cells).
struct KeptTrackMeters {
  daw::mixer::MeterRegistry* meters = nullptr;
  const std::vector<std::string>* track_ids = nullptr;
};

// In order: the parameter entries, the panic monitor entries, the latency records, the meter
// cells of tracks not kept (the fixed strips' stay), the instance map's entries and chains,
// then the empty delay compensation.
void clear_plugin_runtime(const PluginRuntimeRegistries& registries, KeptTrackMeters kept = {});

}  // namespace korvanel::engine_config
