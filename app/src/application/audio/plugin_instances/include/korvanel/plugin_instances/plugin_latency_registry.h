#pragma once

// The latency each live plug-in instance reported when it was created, in samples, and
// whether it is bypassed: what the delay compensation sums along an instrument's chains. A
// placeholder MIDI processor (a slot without a plug-in) has no record. Nothing here fails: a
// poisoned registry writes nothing and reads 0, and clearing takes it over.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "daw/core/poison_mutex.h"

namespace korvanel::plugin_instances {

struct PluginLatencyRecord {
  std::uint32_t latency = 0;
  bool bypassed = false;
  bool operator==(const PluginLatencyRecord&) const = default;
};

class PluginLatencyRegistry {
 public:
  // A fresh record, not bypassed, replacing any earlier one of the id.
  void insert(std::uint64_t runtime_id, std::uint32_t latency);
  void remove(std::uint64_t runtime_id);
  // Only an existing record changes.
  void set_bypassed(std::uint64_t runtime_id, bool bypassed);
  // The latency of a record that is not bypassed, else 0.
  std::uint32_t effective_latency(std::uint64_t runtime_id) const;
  void clear();

  std::optional<PluginLatencyRecord> record(std::uint64_t runtime_id) const;

 private:
  friend struct PluginRegistriesTestAccess;
  mutable daw::PoisonMutex<std::unordered_map<std::uint64_t, PluginLatencyRecord>> records_{
      "plugin latency registry"};
};

}  // namespace korvanel::plugin_instances
