/*
 * Test-only access to private locks and tables of the plug-in registries. It poisons a chosen lock
 * by throwing while holding it, and reads the instance map's tables past the poisoned mark.
 */
#pragma once

// Marks the registries' locks as a holder unwinding mid-change would leave them.

#include <stdexcept>

#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/plugin_instances/plugin_latency_registry.h"
#include "korvanel/plugin_instances/plugin_param_registry.h"

namespace korvanel::plugin_instances {

enum class MapLock { entries, midi_processor_chains, effect_chains, operation_gate };

struct PluginRegistriesTestAccess {
  // The throw unwinds the held guard, which is what leaves the mutex marked poisoned; the catch
  // keeps the exception out of the test.
  template <typename T>
  static void poison(daw::PoisonMutex<T>& mutex) {
    try {
      auto held = mutex.lock_ignoring_poison();
      throw std::runtime_error("fails while holding the lock");
    } catch (const std::runtime_error&) {
    }
  }
  // Picks which of the map's four locks to poison, so each lock's failure path can be tested on
  // its own.
  static void poison(PluginInstanceMap& map, MapLock lock) {
    switch (lock) {
      case MapLock::entries:
        return poison(map.entries_);
      case MapLock::midi_processor_chains:
        return poison(map.midi_processor_chains_);
      case MapLock::effect_chains:
        return poison(map.effect_chains_);
      case MapLock::operation_gate:
        return poison(map.gate_);
    }
  }
  // What the tables hold, read past a poisoned mark.
  static RuntimeIds midi_chain(PluginInstanceMap& map, std::uint64_t owner) {
    auto chains = map.midi_processor_chains_.lock_ignoring_poison();
    const auto found = chains->find(owner);
    return found == chains->end() ? RuntimeIds{} : found->second;
  }
  static bool has_entry(PluginInstanceMap& map, std::uint64_t id) {
    return map.entries_.lock_ignoring_poison()->contains(id);
  }
  // The latency and parameter registries each have one lock, so these overloads take no selector.
  static void poison(PluginLatencyRegistry& registry) { poison(registry.records_); }
  static void poison(PluginParamRegistry& registry) { poison(registry.entries_); }
};

}  // namespace korvanel::plugin_instances
