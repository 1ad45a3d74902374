#pragma once

// The parameter throttle's thread, "korvanel-plugin-param-throttle" ("kvl-param-thr" as the
// system shows it): one drain of the plug-in parameter registry as soon as it starts, then
// one every 33 ms, until its stop flag is set. A drain turns what the live instances'
// parameter stores and gesture queues collected since the last one into the page's
// parameter events; the thread itself knows nothing of plug-ins, so it takes the drain as a
// callable. The set-up hook starts it and keeps its handle in BootstrapRuntimeHandles, whose
// shut-down sets the flag and joins it (within one drain plus one pause).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "daw/core/expected.h"
#include "korvanel/bootstrap/worker_thread.h"

namespace korvanel::bootstrap {

inline constexpr std::chrono::milliseconds kParamThrottleInterval{33};
inline constexpr WorkerThreadName kParamThrottleThreadName{
    "kvl-param-thr", "spawn korvanel-plugin-param-throttle thread"};

// One tick of the throttle. It raises its own events and has no failure of its own.
using ParamThrottleDrain = std::function<void()>;
// How the loop waits between two drains; the thread sleeps.
using ParamThrottlePause = std::function<void(std::chrono::milliseconds)>;

// The thread's body. The flag is tested before each drain, so a stop set while a drain runs
// or while the loop pauses is seen before the next drain; the first drain comes before the
// first pause.
void plugin_param_throttle_loop(const std::atomic<bool>& stop, const ParamThrottleDrain& drain,
                                std::chrono::milliseconds interval,
                                const ParamThrottlePause& pause);

// Starts the thread over `drain`, pausing `interval` after each drain. Fails with
// "spawn korvanel-plugin-param-throttle thread: " and the system's reason when the thread
// cannot be made; the set-up hook stops the program with it.
daw::Result<WorkerThreadHandle> spawn_plugin_param_throttle(
    std::shared_ptr<std::atomic<bool>> stop, ParamThrottleDrain drain,
    std::chrono::milliseconds interval = kParamThrottleInterval);

}  // namespace korvanel::bootstrap
