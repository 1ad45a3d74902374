#pragma once

// The page's Standard MIDI File commands, over the bodies of the MIDI file library; each
// writes through a temporary file beside the target and answers on the calling thread:
//   export_project_midi {path, project, options}   -> null
//   write_midi_file {path, notes, tempoBpm}        -> null   (tempoBpm read as a 32-bit float)
//   read_midi_file {path}                          -> {notes, lengthBeats, tempoMap?,
//                                                      timeSignatureMap?}

#include <string>
#include <vector>

#include "korvanel/audio/midi_files/midi_file_commands.h"
#include "korvanel/audio/midi_files/project_midi_export.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/project/project.h"
#include "korvanel/protocol/midi_file_records.h"

namespace korvanel::interface::project_commands {

inline constexpr auto kExportProjectMidi = dispatch::sync_command(
    "export_project_midi", &audio::midi_files::export_project_midi_body,
    dispatch::arg<std::string>("path"), dispatch::arg<project::Project>("project"),
    dispatch::arg<protocol::ExportProjectMidiOptions>("options"));

inline constexpr auto kWriteMidiFile = dispatch::sync_command(
    "write_midi_file", &audio::midi_files::write_midi_file_body, dispatch::arg<std::string>("path"),
    dispatch::arg<std::vector<protocol::MidiExportNote>>("notes"),
    dispatch::arg<float>("tempoBpm"));

inline constexpr auto kReadMidiFile = dispatch::sync_command(
    "read_midi_file", &audio::midi_files::read_midi_file_body, dispatch::arg<std::string>("path"));

}  // namespace korvanel::interface::project_commands
