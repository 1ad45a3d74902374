#pragma once

// The table of every command the page can invoke, fixed at build time (see command_table.cc).

#include <span>

#include "korvanel/interface/dispatch/command_entry.h"
#include "korvanel/interface/dispatch/dispatcher.h"

namespace korvanel::interface::command_table {

// The rows, sorted by name.
std::span<const dispatch::CommandEntry> all_commands();
const dispatch::CommandTable& command_table();

}  // namespace korvanel::interface::command_table
