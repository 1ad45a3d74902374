#pragma once

// One row of the command table: the name the page invokes, the kind, the family the command
// belongs to and the handler that runs it. A row whose body is not built yet is a
// placeholder: it answers "command {name} is not available yet" without reading anything.

#include <span>
#include <string_view>

#include "korvanel/interface/dispatch/invocation.h"

namespace korvanel::interface::dispatch {

class AppHandle;
class StateRegistry;

enum class CommandKind : unsigned char { sync, async };

struct CommandEntry;

// Runs a synchronous command to its answer, or starts an asynchronous command's task.
using CommandHandler = void (*)(const CommandEntry& entry, Invocation invocation, AppHandle& app);

// One parameter of a declared command, for tools and tests that go over the whole table.
struct ParamInfo {
  enum class Kind : unsigned char { required_json, optional_json, state, app };
  Kind kind;
  std::string_view key;
  // For a state parameter: whether `states` holds its object.
  bool (*is_managed)(const StateRegistry& states) = nullptr;
};

struct CommandEntry {
  std::string_view name;
  CommandKind kind = CommandKind::sync;
  std::string_view family;  // e.g. "transport", "file_system"
  CommandHandler handler = nullptr;
  bool built = false;
  std::span<const ParamInfo> params;  // in declaration order; empty for a placeholder
};

void answer_not_available_sync(const CommandEntry& entry, Invocation invocation, AppHandle& app);
void answer_not_available_async(const CommandEntry& entry, Invocation invocation, AppHandle& app);

constexpr CommandEntry placeholder(std::string_view name, CommandKind kind,
                                   std::string_view family) {
  return CommandEntry{name, kind, family,
                      kind == CommandKind::sync ? &answer_not_available_sync
                                                : &answer_not_available_async,
                      false,
                      {}};
}

}  // namespace korvanel::interface::dispatch
