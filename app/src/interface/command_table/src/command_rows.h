#pragma once

// The command table's rows, one unit per group of families: each unit instantiates the
// handlers of its own commands only, so that no single unit compiles every command of the
// program. Each row is `dispatch::declared<kTheCommand>("family")`, where kTheCommand is the
// command's declaration (dispatch/command.h) in its family's header; the family's managed
// state is registered where the application is built.

#include <span>

#include "korvanel/interface/dispatch/command_entry.h"

namespace korvanel::interface::command_table {

// The project document: loading, MIDI files, the mirror's debug checks.
std::span<const dispatch::CommandEntry> project_rows();
// The mirror of the page's project: snapshots and change batches.
std::span<const dispatch::CommandEntry> mirror_rows();
// Transport and the engine's playing state.
std::span<const dispatch::CommandEntry> transport_rows();
// MIDI input, output and recording.
std::span<const dispatch::CommandEntry> midi_recording_rows();
// Plug-in parameters and windows.
std::span<const dispatch::CommandEntry> plugin_rows();
// Plug-in instances: creation, removal, order, bypass and state.
std::span<const dispatch::CommandEntry> plugin_instance_rows();
// Plug-in instances: scanning, ARA archives and the ARA bridge.
std::span<const dispatch::CommandEntry> plugin_scan_and_ara_rows();
// The mixer strips of tracks and buses.
std::span<const dispatch::CommandEntry> strip_rows();
// Audio devices, the engine configuration and track inputs.
std::span<const dispatch::CommandEntry> device_rows();
// DAWproject files and the file system.
std::span<const dispatch::CommandEntry> file_rows();
// Saving, autosave and recovery.
std::span<const dispatch::CommandEntry> project_file_rows();
// Audio clips.
std::span<const dispatch::CommandEntry> audio_clip_rows();
// Media folders and analysis.
std::span<const dispatch::CommandEntry> media_rows();
// Mixdown, stems and bounces.
std::span<const dispatch::CommandEntry> mixdown_rows();
// Preferences, the native menu and the MCP bridge.
std::span<const dispatch::CommandEntry> app_rows();

}  // namespace korvanel::interface::command_table
