#pragma once

// The locks a plug-in runtime operation holds: the runtime transition lock of the audio engine
// state (shared for changes of single instances, exclusive for changes of the whole runtime),
// then the instance map's operation gate; taking them draws the operation's sequence number.
// Poisoned locks are taken over. Released in the other order: the runtime lock first.

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <variant>

#include "daw/core/poison_mutex.h"
#include "korvanel/infra/plugin/plugin_window_registry.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::interface::plugin_retirement {

enum class RuntimeLockMode : std::uint8_t { shared, exclusive };

// The three objects every plug-in runtime operation works on.
struct PluginOperationContext {
  runtime::AudioEngineState& audio;
  plugin_instances::PluginInstanceMap& instances;
  infra::plugin::PluginWindowRegistry& windows;
};

class PluginOperationGuard {
 public:
  PluginOperationGuard(PluginOperationGuard&&) noexcept = default;
  PluginOperationGuard& operator=(PluginOperationGuard&&) = delete;
  PluginOperationGuard(const PluginOperationGuard&) = delete;
  PluginOperationGuard& operator=(const PluginOperationGuard&) = delete;
  ~PluginOperationGuard() = default;

  // The operation sequence just after this operation advanced it.
  std::uint64_t sequence() const { return sequence_; }

 private:
  friend PluginOperationGuard begin_plugin_operation(runtime::AudioEngineState& audio,
                                                     plugin_instances::PluginInstanceMap& instances,
                                                     RuntimeLockMode mode);
  using RuntimeLock =
      std::variant<std::shared_lock<std::shared_mutex>, std::unique_lock<std::shared_mutex>>;
  PluginOperationGuard(daw::PoisonGuard<plugin_instances::PluginOperationGate> gate,
                       RuntimeLock runtime, std::uint64_t sequence)
      : gate_(std::move(gate)), runtime_(std::move(runtime)), sequence_(sequence) {}

  // Members go in reverse order: the runtime lock before the gate.
  daw::PoisonGuard<plugin_instances::PluginOperationGate> gate_;
  RuntimeLock runtime_;
  std::uint64_t sequence_;
};

PluginOperationGuard begin_plugin_operation(const PluginOperationContext& context,
                                            RuntimeLockMode mode);
// The same for an operation that retires no editor views (reorder, bypass, the ARA
// configuration).
PluginOperationGuard begin_plugin_operation(runtime::AudioEngineState& audio,
                                            plugin_instances::PluginInstanceMap& instances,
                                            RuntimeLockMode mode);

}  // namespace korvanel::interface::plugin_retirement
