/*
 * Lets a test take the commands an engine queued, through a receiver opened without a thread,
 * instead of a thread running them. take_all drains the queue without waiting, take_one expects
 * exactly one command, and wait_next blocks up to a timeout.
 */
#include "queued_engine_commands.h"

#include <concepts>
#include <type_traits>
#include <utility>
#include <variant>

#include "korvanel/runtime/engine/engine.h"

namespace korvanel::testing {

bool same_engine_command(const runtime::EngineCommand& a, const runtime::EngineCommand& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        // A command whose type has no operator== never counts as the same, not even compared with
        // itself.
        if constexpr (std::equality_comparable<T>) {
          return left == std::get<T>(b);
        } else {
          return false;
        }
      },
      a);
}

QueuedEngineCommands::QueuedEngineCommands(runtime::Engine& engine)
    : receiver_(engine.open_without_thread()) {}

std::vector<runtime::EngineCommand> QueuedEngineCommands::take_all() {
  std::vector<runtime::EngineCommand> taken;
  for (;;) {
    runtime::Received<runtime::EngineCommand> received = receiver_.try_receive();
    // Any status other than Value, or a Value with no command in it, ends the drain.
    if (received.status != runtime::ReceiveStatus::Value || !received.value) return taken;
    taken.push_back(std::move(*received.value));
  }
}

std::optional<runtime::EngineCommand> QueuedEngineCommands::take_one() {
  // Drains everything: when two or more were queued, all of them are dropped and none is returned.
  std::vector<runtime::EngineCommand> taken = take_all();
  if (taken.size() != 1) return std::nullopt;
  return std::move(taken.front());
}

std::optional<runtime::EngineCommand> QueuedEngineCommands::wait_next(
    std::chrono::milliseconds timeout) {
  runtime::Received<runtime::EngineCommand> received = receiver_.receive_for(timeout);
  if (received.status != runtime::ReceiveStatus::Value) return std::nullopt;
  return std::move(received.value);
}

}  // namespace korvanel::testing
