#pragma once

// What page commands queue for the engine thread, with no engine thread: the engine handle's
// command channel is opened without a thread and this end takes what `Engine::send` put on
// it, so a test can compare the exact `EngineCommand` of a call (or see that none came).
// For the effects of the commands, run a real engine thread instead.
//
//   auto engine = harness.manage(std::make_shared<runtime::Engine>());
//   QueuedEngineCommands queued(*engine);
//   harness.call("engine_play_note", R"({"trackId":"t1","pitch":60,"velocity":100})");
//   EXPECT_TRUE(same_engine_command(*queued.take_one(), ec::PlayNote{"t1", 60, 100}));

#include <chrono>
#include <optional>
#include <vector>

#include "korvanel/runtime/engine/engine_command.h"

namespace korvanel::runtime {
class Engine;
}

namespace korvanel::testing {

// Whether two commands are the same alternative with equal values. Alternatives that do not
// compare by value (those that carry a reply sender, a runtime or a device message) are
// never the same.
bool same_engine_command(const runtime::EngineCommand& a, const runtime::EngineCommand& b);

class QueuedEngineCommands {
 public:
  explicit QueuedEngineCommands(runtime::Engine& engine);

  // Every command queued so far, in queue order; the queue is empty afterwards.
  std::vector<runtime::EngineCommand> take_all();

  // The one command queued so far; none when nothing or more than one was queued.
  std::optional<runtime::EngineCommand> take_one();

  // Waits up to `timeout` for the next command (for commands answered on another thread).
  std::optional<runtime::EngineCommand> wait_next(std::chrono::milliseconds timeout);

 private:
  runtime::EngineCommandReceiver receiver_;
};

}  // namespace korvanel::testing
