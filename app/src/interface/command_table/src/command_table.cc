/*
 * Merges every row group into one vector sorted by name, built once on first use. The result is
 * served both as a plain span and as the dispatcher's CommandTable.
 */
#include "korvanel/interface/command_table/command_table.h"

#include <algorithm>
#include <vector>

#include "command_rows.h"

namespace korvanel::interface::command_table {
namespace {

using dispatch::CommandEntry;

// Every family's rows, sorted by name once; the table refuses a name that repeats.
std::vector<CommandEntry> gather_sorted_rows() {
  std::vector<CommandEntry> rows;
  for (const std::span<const CommandEntry> group :
       {project_rows(), engine_rows(), plugin_rows(), device_rows(), media_rows()}) {
    rows.insert(rows.end(), group.begin(), group.end());
  }
  // Once this sort runs, row order inside each group array has no effect. Equal names would end up
  // adjacent, in unspecified order.
  std::sort(rows.begin(), rows.end(),
            [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; });
  return rows;
}

const std::vector<CommandEntry>& sorted_rows() {
  // A function-local static is initialized once, with thread-safe initialization, so both public
  // accessors share this one vector.
  static const std::vector<CommandEntry> rows = gather_sorted_rows();
  return rows;
}

}  // namespace

std::span<const CommandEntry> all_commands() {
  return sorted_rows();
}

const dispatch::CommandTable& command_table() {
  static const dispatch::CommandTable table(sorted_rows());
  return table;
}

}  // namespace korvanel::interface::command_table
