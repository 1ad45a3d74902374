#pragma once

// The new project: fixed contents apart from three fresh version-4 UUIDs (the project id and
// the ids of the first tempo and time-signature points). It is already in loaded-and-
// normalized form, so the load normalizers leave it unchanged.
//
// `default_master_bus()` is declared in project.h (the root reader needs it too).

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvanel/project/arrangement.h"
#include "korvanel/project/project.h"
#include "korvanel/project/shared_record.h"
#include "korvanel/project/track.h"

namespace korvanel::project {

// The id of the one arrangement of a new project.
inline constexpr std::string_view kDefaultArrangementId = "arr-main";

// A whole new project: format 20, a new project id, the musical half of
// `ProjectModel::new_default`, empty collections beside it.
Project new_default_project();

// A MIDI track with the given values and every other field empty, off or neutral.
MidiTrack new_default_track(std::string id, std::string name, std::string color,
                            std::uint8_t midi_channel);

// The outputs of a new project's mixer routing: the master bus to the "main" port.
std::map<std::string, std::string> default_mixer_routing_outputs();

// One new clip list per track, in track order, each holding only the track id. Every entry is
// a record of its own, shared with no one.
std::vector<SharedRecord<ArrangementClipsForTrack>> new_clips_by_track(
    std::span<const Track> tracks);

}  // namespace korvanel::project
