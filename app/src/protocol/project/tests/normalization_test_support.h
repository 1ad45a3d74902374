#pragma once

// Small project models for the load normalization and routing check tests: tracks with a
// chosen mixer input, buses by id, and a model holding them; and the load normalizers run
// one after the other.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvanel/project/project.h"

namespace korvanel::project::normalization_tests {

inline MixerInput from_track(std::string id) {
  return MixerOutputInput{MixerOutputSourceKind::track, std::move(id)};
}
inline MixerInput from_return(std::string id) {
  return MixerOutputInput{MixerOutputSourceKind::return_bus, std::move(id)};
}
inline MixerInput from_master() {
  return MixerOutputInput{MixerOutputSourceKind::master, ""};
}
inline MixerInput from_input_port(std::string port) {
  return InputPortInput{std::move(port)};
}
inline MixerInput own_source() {
  return TrackSourceInput{};
}

inline Track audio_track(std::string id, std::optional<MixerInput> input = std::nullopt) {
  AudioTrack track;
  track.id = std::move(id);
  track.mixer_input = std::move(input);
  return track;
}

inline Track instrument_track(std::string id, std::optional<MixerInput> input = std::nullopt) {
  InstrumentTrack track;
  track.id = std::move(id);
  track.mixer_input = std::move(input);
  return track;
}

inline Track midi_track(std::string id) {
  MidiTrack track;
  track.id = std::move(id);
  return track;
}

inline BusTrack return_bus(std::string id) {
  BusTrack bus;
  bus.id = std::move(id);
  bus.role = BusRoleReturn{0};
  return bus;
}

inline FolderBusTrack folder_bus(std::string id) {
  FolderBusTrack bus;
  bus.id = std::move(id);
  return bus;
}

inline ProjectModel model_with_tracks(std::vector<Track> tracks) {
  ProjectModel model;
  model.tracks = std::move(tracks);
  return model;
}

// `model` after the load normalizers of the project model, in the loader's order.
inline ProjectModel normalized_as_loaded(ProjectModel model) {
  model.normalize_tempo_and_meter_maps();
  model.normalize_audio_clip_warps();
  model.prune_audio_crossfades();
  model.prune_stale_output_routes();
  return model;
}

}  // namespace korvanel::project::normalization_tests
