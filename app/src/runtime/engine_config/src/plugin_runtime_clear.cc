/*
 * Clears each plugin runtime registry that is present, skipping null ones, and trims meters to the
 * kept track ids when both are given. Plugin instances are cleared only after params, panic
 * monitor, latencies and meters, and delay compensation is cleared last.
 */
#include "korvanel/engine_config/plugin_runtime_clear.h"

namespace korvanel::engine_config {

void clear_plugin_runtime(const PluginRuntimeRegistries& registries, KeptTrackMeters kept) {
  if (registries.params != nullptr) registries.params->clear();
  if (registries.panic_monitor != nullptr) registries.panic_monitor->clear();
  if (registries.latencies != nullptr) registries.latencies->clear();
  if (kept.meters != nullptr && kept.track_ids != nullptr) {
    kept.meters->retain_track_meters(*kept.track_ids);
  }
  if (registries.instances != nullptr) registries.instances->clear();
  if (registries.clear_delay_compensation) registries.clear_delay_compensation();
}

}  // namespace korvanel::engine_config
