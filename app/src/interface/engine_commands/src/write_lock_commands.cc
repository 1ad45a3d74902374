#include "korvanel/interface/engine_commands/write_lock_commands.h"

#include <utility>

#include "korvanel/interface/dispatch/completion_jobs.h"

namespace korvanel::interface::engine_commands {

namespace c = protocol;

// Sends a write-lock replacement to the engine and waits on a write-lock apply job of the app's
// async runtime, at most kWriteLockApplyTimeout, for the engine's reply. A refused send fails at
// once with the send's own error and starts no wait. A reply becomes the result and a timeout
// gives its own text. Empty, Disconnected, and a Value status with no value all end in the
// disconnect text.
dispatch::Task<daw::Result<c::AutomationWriteLockReply>> automation_replace_write_locks_body(
    runtime::Engine& engine, c::AutomationWriteLockReplaceRequest request,
    dispatch::AppHandle& app) {
  auto sent = engine.send_automation_write_locks(std::move(request));
  if (!sent) co_return daw::fail(std::move(sent).error());
  // Named: GCC 12 mishandles temporaries inside a co_await expression.
  auto job = dispatch::await_write_lock_apply_job<c::AutomationWriteLockReply>(
      app.async_runtime(),
      [receiver = std::move(sent).value()]() mutable -> daw::Result<c::AutomationWriteLockReply> {
        auto received = receiver.receive_for(kWriteLockApplyTimeout);
        switch (received.status) {
          case runtime::ReceiveStatus::Value:
            if (received.value) return std::move(*received.value);
            // Falls through to the disconnect failure after the switch.
            break;
          case runtime::ReceiveStatus::TimedOut:
            return daw::fail(std::string(kWriteLockApplyTimedOut));
          case runtime::ReceiveStatus::Empty:
          case runtime::ReceiveStatus::Disconnected:
            break;
        }
        return daw::fail(std::string(kWriteLockEngineDisconnected));
      });
  co_return co_await job;
}

}  // namespace korvanel::interface::engine_commands
