#pragma once

// The one entry point of page commands. handle() picks the command whose name equals the
// invoked name byte for byte and either runs it to its answer on the calling thread
// (synchronous) or starts it as a detached task (asynchronous); either way it returns true
// and the invocation is answered exactly once. A name that is no command is released
// unanswered and handle() returns false: the shell then answers command_not_found_text().
//
// Names beginning with "plugin:" address the shell's own services and never come here.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "korvanel/interface/dispatch/app_handle.h"
#include "korvanel/interface/dispatch/command_entry.h"
#include "korvanel/interface/dispatch/invocation.h"

namespace korvanel::interface::dispatch {

// Rows sorted by name bytes, each name once; matching allocates nothing.
class CommandTable {
 public:
  // Stops the program when the rows are not sorted or a name repeats.
  explicit CommandTable(std::span<const CommandEntry> sorted_rows);

  const CommandEntry* find(std::string_view name) const;
  std::span<const CommandEntry> rows() const { return rows_; }

 private:
  std::span<const CommandEntry> rows_;
  std::size_t shortest_ = 0;
  std::size_t longest_ = 0;
};

// The rows in name order, for building a table at compile time.
template <std::size_t N>
constexpr std::array<CommandEntry, N> sorted_by_name(std::array<CommandEntry, N> rows) {
  std::sort(rows.begin(), rows.end(),
            [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; });
  return rows;
}

class CommandDispatcher {
 public:
  CommandDispatcher(const CommandTable& table, AppHandle& app) : table_(table), app_(app) {}

  bool handle(Invocation invocation) const;

 private:
  const CommandTable& table_;
  AppHandle& app_;
};

}  // namespace korvanel::interface::dispatch
