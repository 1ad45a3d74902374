#pragma once

// Per live plug-in instance, what the page needs to show and follow its parameters: the
// instance's page id, its parameter descriptors (a descriptor's position is its index in the
// value store), and the value store and gesture queue it shares with the host side. Keyed
// by the instance's runtime id. Nobody sees this registry's lock poisoned: readers then find
// nothing and writers change nothing (clearing takes it over).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "daw/core/poison_mutex.h"
#include "daw/plugin_api/param_gesture_queue.h"
#include "daw/plugin_api/param_value_buffer.h"
#include "daw/plugin_api/plugin_info.h"
#include "korvanel/protocol/engine_event_payloads.h"

namespace korvanel::plugin_instances {

struct PluginParamEntry {
  PluginParamEntry(std::string instance_id, std::vector<daw::plugin::PluginParamInfo> params,
                   std::shared_ptr<daw::plugin::ParamValueBuffer> store,
                   std::shared_ptr<daw::plugin::ParamGestureQueue> gestures);

  const std::string instance_id;
  const std::vector<daw::plugin::PluginParamInfo> params;
  const std::shared_ptr<daw::plugin::ParamValueBuffer> store;
  const std::shared_ptr<daw::plugin::ParamGestureQueue> gestures;  // null when it has none
  // The store's change count when the throttle last reported (at first: at registration).
  // Written by the throttle only.
  std::atomic<std::uint32_t> change_snapshot;
};

using SharedPluginParamEntry = std::shared_ptr<PluginParamEntry>;

class PluginParamRegistry {
 public:
  PluginParamRegistry() = default;
  PluginParamRegistry(const PluginParamRegistry&) = delete;
  PluginParamRegistry& operator=(const PluginParamRegistry&) = delete;

  // Replaces any entry of the key. `store` must not be null.
  void register_instance(std::uint64_t key, std::string instance_id,
                         std::shared_ptr<daw::plugin::ParamValueBuffer> store,
                         std::vector<daw::plugin::PluginParamInfo> params,
                         std::shared_ptr<daw::plugin::ParamGestureQueue> gestures);
  // The removed entry's instance id, or none.
  std::optional<std::string> unregister(std::uint64_t key);
  void clear();

  SharedPluginParamEntry entry(std::uint64_t key) const;
  // Every entry at this moment, in no promised order; empty behind a poisoned lock. The
  // entries stay usable after they leave the registry.
  std::vector<SharedPluginParamEntry> entries() const;

 private:
  friend struct PluginRegistriesTestAccess;
  mutable daw::PoisonMutex<std::unordered_map<std::uint64_t, SharedPluginParamEntry>> entries_{
      "plugin parameter registry"};
};

// The instance's descriptors in store order; empty for an unknown instance.
std::vector<daw::plugin::PluginParamInfo> list_plugin_params(const PluginParamRegistry& registry,
                                                             std::string_view instance_id);

// One value per descriptor, each with `from_host` true (the store's own flag goes only into
// the change events); empty for an unknown instance.
std::vector<protocol::PluginParamValue> get_plugin_param_values(const PluginParamRegistry& registry,
                                                                std::string_view instance_id);

// The current values of an entry, one per descriptor.
std::vector<protocol::PluginParamValue> current_param_values(const PluginParamEntry& entry);

}  // namespace korvanel::plugin_instances
