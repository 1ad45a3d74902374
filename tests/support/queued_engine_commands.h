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
#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "korvanel/runtime/engine/engine.h"

namespace korvanel::testing {

// Whether two commands are the same alternative with equal values. Alternatives that do not
// compare by value (those that carry a reply sender, a runtime or a device message) are
// never the same.
inline bool same_engine_command(const runtime::EngineCommand& a, const runtime::EngineCommand& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        if constexpr (std::equality_comparable<T>) {
          return left == std::get<T>(b);
        } else {
          return false;
        }
      },
      a);
}

class QueuedEngineCommands {
 public:
  explicit QueuedEngineCommands(runtime::Engine& engine)
      : receiver_(engine.open_without_thread()) {}

  // Every command queued so far, in queue order; the queue is empty afterwards.
  std::vector<runtime::EngineCommand> take_all() {
    std::vector<runtime::EngineCommand> taken;
    for (;;) {
      runtime::Received<runtime::EngineCommand> received = receiver_.try_receive();
      if (received.status != runtime::ReceiveStatus::Value || !received.value) return taken;
      taken.push_back(std::move(*received.value));
    }
  }

  // The one command queued so far; none when nothing or more than one was queued.
  std::optional<runtime::EngineCommand> take_one() {
    std::vector<runtime::EngineCommand> taken = take_all();
    if (taken.size() != 1) return std::nullopt;
    return std::move(taken.front());
  }

  // Waits up to `timeout` for the next command (for commands answered on another thread).
  template <typename Rep, typename Period>
  std::optional<runtime::EngineCommand> wait_next(std::chrono::duration<Rep, Period> timeout) {
    runtime::Received<runtime::EngineCommand> received = receiver_.receive_for(timeout);
    if (received.status != runtime::ReceiveStatus::Value) return std::nullopt;
    return std::move(received.value);
  }

 private:
  runtime::EngineCommandReceiver receiver_;
};

}  // namespace korvanel::testing
