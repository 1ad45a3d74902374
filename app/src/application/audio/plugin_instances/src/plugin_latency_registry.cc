/*
 * Keeps one latency record per runtime id, each with a bypass flag, behind a lock whose lock()
 * yields nothing once poisoned. When that happens, writes are skipped and reads report no record.
 * Only clear takes the lock ignoring poison, so it can still empty the map.
 */
#include "korvanel/plugin_instances/plugin_latency_registry.h"

namespace korvanel::plugin_instances {

void PluginLatencyRegistry::insert(std::uint64_t runtime_id, std::uint32_t latency) {
  // Overwrites any earlier record for the id, so inserting again also clears a bypass.
  if (auto records = records_.lock()) (**records)[runtime_id] = {latency, false};
}

void PluginLatencyRegistry::remove(std::uint64_t runtime_id) {
  if (auto records = records_.lock()) (*records)->erase(runtime_id);
}

void PluginLatencyRegistry::set_bypassed(std::uint64_t runtime_id, bool bypassed) {
  auto records = records_.lock();
  if (!records) return;
  if (const auto found = (*records)->find(runtime_id); found != (*records)->end()) {
    found->second.bypassed = bypassed;
  }
}

std::uint32_t PluginLatencyRegistry::effective_latency(std::uint64_t runtime_id) const {
  const std::optional<PluginLatencyRecord> found = record(runtime_id);
  // Example: a record of {512, true} gives 0, a record of {512, false} gives 512, and no record
  // gives 0.
  return found && !found->bypassed ? found->latency : 0;
}

void PluginLatencyRegistry::clear() {
  records_.lock_ignoring_poison()->clear();
}

std::optional<PluginLatencyRecord> PluginLatencyRegistry::record(std::uint64_t runtime_id) const {
  auto records = records_.lock();
  if (!records) return std::nullopt;
  const auto found = (*records)->find(runtime_id);
  if (found == (*records)->end()) return std::nullopt;
  return found->second;
}

}  // namespace korvanel::plugin_instances
