#pragma once

// export_project_midi: the MIDI content of a project (the page's own document) as a format 1
// Standard MIDI File at 480 ticks per quarter: a conductor track with the tempo map (linear
// ramps sampled every quarter of a beat) and the time signatures, then one track per exported
// MIDI track with its name, its initial program, the notes of its clips in the active
// arrangement and the clips' controller lanes (curved segments sampled every 1/24 beat).
//
// A loop region keeps the events from its start to its end, both included, moved to start at
// 0. The conductor moves with them: the tempo and meter in force at the region's start are
// written at tick 0, later changes inside the region keep their place relative to the notes,
// and changes outside it are dropped. (Leaving the conductor at project positions would play
// every tempo or meter change at the wrong place.)

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/protocol/midi_file_records.h"
#include "korvanel/project/project.h"

namespace korvanel::audio::midi_files {

using protocol::ExportProjectMidiOptions;

// Whether a MIDI track is written: not muted (unless muted tracks are included), soloed when
// any MIDI track is, not switched off ("__off__" output), and named by the id list when one
// is given.
bool midi_export_track_filter(const ExportProjectMidiOptions& options, bool any_midi_solo,
                              const std::set<std::string, std::less<>>& requested_ids,
                              const project::MidiTrack& track);

// The file's bytes, or "Failed to encode MIDI: {}".
daw::Result<std::vector<std::uint8_t>> render_project_midi_file(
    const project::Project& project, const ExportProjectMidiOptions& options);

// Renders, then writes through a temporary file; nothing is written when rendering fails.
daw::Status export_project_midi_body(const std::filesystem::path& path,
                                     const project::Project& project,
                                     const ExportProjectMidiOptions& options);

}  // namespace korvanel::audio::midi_files
