/*
 * Takes a plug-in operation's locks in a fixed order: first the engine state's operation lock,
 * shared or exclusive, then the instance map's operation gate. The operation sequence is advanced
 * while both are held.
 */
#include "korvanel/interface/plugin_retirement/plugin_operation.h"

#include <utility>

namespace korvanel::interface::plugin_retirement {

PluginOperationGuard begin_plugin_operation(const PluginOperationContext& context,
                                            RuntimeLockMode mode) {
  return begin_plugin_operation(context.audio, context.instances, mode);
}

PluginOperationGuard begin_plugin_operation(runtime::AudioEngineState& audio,
                                            plugin_instances::PluginInstanceMap& instances,
                                            RuntimeLockMode mode) {
  std::shared_mutex& lock = audio.operation_lock();
  PluginOperationGuard::RuntimeLock runtime;
  if (mode == RuntimeLockMode::exclusive) {
    // The request count is raised before blocking on the exclusive lock and lowered once the lock
    // is held. It therefore counts exclusive operations that are still waiting.
    std::atomic<std::uint32_t>& waiting = audio.exclusive_operation_requests();
    ++waiting;
    std::unique_lock held(lock);
    --waiting;
    runtime = std::move(held);
  } else {
    runtime = std::shared_lock(lock);
  }
  auto gate = instances.operation_gate().lock_ignoring_poison();
  const std::uint64_t sequence = instances.advance_operation_sequence();
  return PluginOperationGuard(std::move(gate), std::move(runtime), sequence);
}

}  // namespace korvanel::interface::plugin_retirement
