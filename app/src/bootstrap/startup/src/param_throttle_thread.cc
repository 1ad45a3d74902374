/*
 * Drives the plug-in parameter throttle: a loop that drains, then pauses, until the stop flag is
 * set. The spawn wraps that loop in a named worker thread whose pause is a real sleep.
 */
#include "korvanel/bootstrap/param_throttle_thread.h"

#include <thread>
#include <utility>

namespace korvanel::bootstrap {

void plugin_param_throttle_loop(const std::atomic<bool>& stop, const ParamThrottleDrain& drain,
                                std::chrono::milliseconds interval,
                                const ParamThrottlePause& pause) {
  // The flag is read only before each drain, so a stop set during a pause is seen when the pause
  // ends. With the 33 ms interval, that is at most one pause and one drain late; a flag set
  // beforehand gives no drain.
  while (!stop.load(std::memory_order_acquire)) {
    drain();
    pause(interval);
  }
}

daw::Result<WorkerThreadHandle> spawn_plugin_param_throttle(
    std::shared_ptr<std::atomic<bool>> stop, ParamThrottleDrain drain,
    std::chrono::milliseconds interval) {
  return spawn_worker_thread(
      kParamThrottleThreadName, std::move(stop),
      [drain = std::move(drain), interval](const std::atomic<bool>& stop_flag) {
        // The pause is passed in so the loop can run without sleeping.
        plugin_param_throttle_loop(stop_flag, drain, interval, [](std::chrono::milliseconds pause) {
          std::this_thread::sleep_for(pause);
        });
      });
}

}  // namespace korvanel::bootstrap
