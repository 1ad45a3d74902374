#pragma once

// Small records hanging from the project root: where each bus's output goes, the quantize
// settings, macros, track groups, the scale and the generator code libraries the project
// loads. None applies a range or value rule beyond its JSON types: a macro's value may lie
// outside its range, a scale's mode is free text, and so on.

#include <cstdint>
#include <map>
#include <string>

#include "daw/core/json/record.h"

namespace korvanel::project {

// From a bus id ("__master__", a track, folder bus or return bus) to a logical output port
// id. Ordered by the ids' bytes, which is also the written order; a repeated key keeps the
// later value.
struct ProjectMixerRouting {
  std::map<std::string, std::string> outputs;
  bool operator==(const ProjectMixerRouting&) const = default;
};

constexpr auto json_record(ProjectMixerRouting*) {
  using daw::json::field;
  return daw::json::record<ProjectMixerRouting>(
      "ProjectMixerRouting", field("outputs", &ProjectMixerRouting::outputs).or_default());
}

struct ProjectQuantizeSettings {
  double fraction_of_beat = 0.0;
  double proportion = 0.0;
  bool quantise_note_offs = false;
  double swing = 0.0;
  bool operator==(const ProjectQuantizeSettings&) const = default;
};

constexpr auto json_record(ProjectQuantizeSettings*) {
  using daw::json::field;
  using Q = ProjectQuantizeSettings;
  return daw::json::record<Q>(
      "ProjectQuantizeSettings", field("fractionOfBeat", &Q::fraction_of_beat),
      field("proportion", &Q::proportion), field("quantiseNoteOffs", &Q::quantise_note_offs),
      field("swing", &Q::swing));
}

// A named value a MIDI mapping can drive by its id.
struct ProjectMacro {
  std::string id;
  std::string name;
  double value = 0.0;
  double default_value = 0.0;
  double min = 0.0;
  double max = 0.0;
  bool operator==(const ProjectMacro&) const = default;
};

constexpr auto json_record(ProjectMacro*) {
  using daw::json::field;
  using M = ProjectMacro;
  return daw::json::record<M>("ProjectMacro", field("id", &M::id), field("name", &M::name),
                              field("value", &M::value), field("defaultValue", &M::default_value),
                              field("min", &M::min), field("max", &M::max));
}

struct TrackGroup {
  std::string id;
  std::string name;
  std::string color;
  bool operator==(const TrackGroup&) const = default;
};

constexpr auto json_record(TrackGroup*) {
  using daw::json::field;
  return daw::json::record<TrackGroup>("TrackGroup", field("id", &TrackGroup::id),
                                       field("name", &TrackGroup::name),
                                       field("color", &TrackGroup::color));
}

struct ProjectScale {
  std::uint8_t root = 0;
  std::string mode;
  bool operator==(const ProjectScale&) const = default;
};

constexpr auto json_record(ProjectScale*) {
  using daw::json::field;
  return daw::json::record<ProjectScale>("ProjectScale", field("root", &ProjectScale::root),
                                         field("mode", &ProjectScale::mode));
}

// One generator code library the project loads.
struct LoadedLibRef {
  std::string source;
  std::string filename;
  bool operator==(const LoadedLibRef&) const = default;
};

constexpr auto json_record(LoadedLibRef*) {
  using daw::json::field;
  return daw::json::record<LoadedLibRef>("LoadedLibRef", field("source", &LoadedLibRef::source),
                                         field("filename", &LoadedLibRef::filename));
}

}  // namespace korvanel::project
