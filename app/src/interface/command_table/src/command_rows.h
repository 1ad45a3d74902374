#pragma once

// The command table's rows in a few units, each with the families whose headers it needs:
// no single unit instantiates every command's handler. The families' headers dominate each
// unit's compile time, so the units are few. Each row is
// `dispatch::declared<kTheCommand>("family")`, where kTheCommand is the command's declaration
// (dispatch/command.h) in its family's header; the family's managed state is registered where
// the application is built.

#include <span>

#include "korvanel/interface/dispatch/command_entry.h"

namespace korvanel::interface::command_table {

// The project document and its files: loading, the mirror, saving and recovery, DAWproject, the file system.
std::span<const dispatch::CommandEntry> project_rows();
// The engine: transport, MIDI input, output and recording, the mixer strips.
std::span<const dispatch::CommandEntry> engine_rows();
// Plug-ins: parameters, windows, instances, scanning and ARA.
std::span<const dispatch::CommandEntry> plugin_rows();
// Audio devices and track inputs, preferences, the native menu and the MCP bridge.
std::span<const dispatch::CommandEntry> device_rows();
// Audio clips, media folders, analysis and mixdown.
std::span<const dispatch::CommandEntry> media_rows();

}  // namespace korvanel::interface::command_table
