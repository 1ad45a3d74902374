/*
 * Builds the default project: two MIDI tracks and an instrument track, a "Main" arrangement with
 * one empty clip entry per track, a single 120 BPM 4/4 anchor for tempo and meter, and a master
 * bus routed to "main". Each new project gets a fresh random id and the current format version.
 */
#include "korvanel/project/default_project.h"

#include <utility>

#include "daw/core/uuid.h"

namespace korvanel::project {
namespace {

InstrumentTrack new_default_instrument_track() {
  InstrumentTrack track;
  track.id = "track-3";
  track.name = "Instrument";
  track.color = "#7ad17a";
  return track;
}

// Clip entries follow the given tracks one for one, so this needs the final track list.
Arrangement new_main_arrangement(std::span<const Track> tracks) {
  Arrangement arrangement;
  arrangement.id = std::string(kDefaultArrangementId);
  arrangement.name = "Main";
  arrangement.kind = ArrangementKind::main;
  arrangement.clips_by_track = new_clips_by_track(tracks);
  return arrangement;
}

}  // namespace

BusTrack default_master_bus() {
  BusTrack bus;
  // This id is the key that the default routing maps to the "main" output.
  bus.id = "__master__";
  bus.name = "Master";
  bus.color = "#888888";
  bus.role = BusRoleMaster{};
  return bus;
}

MidiTrack new_default_track(std::string id, std::string name, std::string color,
                            std::uint8_t midi_channel) {
  MidiTrack track;
  track.id = std::move(id);
  track.name = std::move(name);
  track.color = std::move(color);
  track.midi_channel = midi_channel;
  return track;
}

std::map<std::string, std::string> default_mixer_routing_outputs() {
  return {{"__master__", "main"}};
}

// Entries are made in track order with only the track id set, so every track starts with no clips.
std::vector<SharedRecord<ArrangementClipsForTrack>> new_clips_by_track(
    std::span<const Track> tracks) {
  std::vector<SharedRecord<ArrangementClipsForTrack>> entries;
  entries.reserve(tracks.size());
  for (const Track& track : tracks) {
    ArrangementClipsForTrack entry;
    entry.track_id = track_id(track);
    entries.emplace_back(std::move(entry));
  }
  return entries;
}

ProjectModel ProjectModel::new_default() {
  std::vector<Track> tracks;
  tracks.reserve(3);
  tracks.emplace_back(new_default_track("track-1", "Track 1", "#4f8cff", 0));
  tracks.emplace_back(new_default_track("track-2", "Track 2", "#ff7a59", 1));
  tracks.emplace_back(new_default_instrument_track());

  ProjectModel model;
  // The arrangement is built from `tracks` before they are moved into the model; swapping these
  // two lines would leave it with no entries.
  model.arrangements.push_back(new_main_arrangement(tracks));
  model.tracks = std::move(tracks);
  model.name = "Untitled";
  // The anchor points at beat 0 and bar 0 agree with the root bpm and time signature set below.
  model.tempo_map.push_back(
      TempoPoint{.id = daw::new_uuid_v4(), .beat = 0.0, .bpm = 120.0, .curve = TempoCurve::step});
  model.time_signature_map.push_back(
      TimeSignaturePoint{.id = daw::new_uuid_v4(), .bar = 0, .numerator = 4, .denominator = 4});
  model.mixer_routing.outputs = default_mixer_routing_outputs();
  model.active_arrangement_id = std::string(kDefaultArrangementId);
  model.master_bus = default_master_bus();
  model.bpm = 120.0f;
  model.length_bars = 32;
  model.time_signature = TimeSignature{.numerator = 4, .denominator = 4};
  return model;
}

Project new_default_project() {
  Project project;
  project.extras.id = daw::new_uuid_v4();
  project.model = ProjectModel::new_default();
  project.extras.format_version = kCurrentFormatVersion;
  return project;
}

}  // namespace korvanel::project
