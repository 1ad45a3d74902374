#pragma once

// What the engine's plug-in holders share: how an instance is lent to the plug-in control
// worker and given back, the per-slot failure counter that the crash bookkeeping watches,
// and the one guarded call into a plug-in's process.

#include <atomic>
#include <cstdint>
#include <memory>

#include "daw/core/expected.h"
#include "daw/plugin_api/plugin_instance.h"
#include "daw/plugin_api/plugin_process_request.h"

namespace daw::engine {

using PluginInstancePtr = std::unique_ptr<plugin::PluginInstance>;

// Counts failed and throwing process calls of one plug-in; shared with the crash
// bookkeeping, which reads and clears it from another thread.
using FailureCounter = std::atomic<std::uint32_t>;
using SharedFailureCounter = std::shared_ptr<FailureCounter>;

inline SharedFailureCounter make_failure_counter() {
  return std::make_shared<FailureCounter>(0);
}

enum class LendRefusal : std::uint8_t {
  NoSlot,  // the address holds nothing
  Busy,    // already lent, or nothing to lend
};

using LendResult = Expected<PluginInstancePtr, LendRefusal>;

enum class RestoreStatus : std::uint8_t {
  Ok,
  SlotGone,  // the slot no longer exists; the instance comes back
  Rejected,  // not lent, wrong token or occupied; the instance comes back
};

struct RestoreResult {
  RestoreStatus status = RestoreStatus::Ok;
  // The instance handed back when the status is not Ok.
  PluginInstancePtr returned;
};

// Calls process under an exception guard: true when it answered success without throwing.
// A caught exception is released here; the plug-in is never asked again for this block.
inline bool process_guarded(plugin::PluginInstance& instance,
                            plugin::PluginProcessRequest& request) noexcept {
  try {
    return instance.process(request).has_value();
  } catch (...) {
    return false;
  }
}

}  // namespace daw::engine
