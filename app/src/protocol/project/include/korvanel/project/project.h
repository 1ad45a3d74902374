#pragma once

// The root of a project document: one flat JSON object whose keys belong to two records held
// side by side. `ProjectModel` is the musical and mixer content; `KorvanelProjectExtras` is
// what the file carries beside it (format version, project id, page-side collections).
// Reading fills the extras first and the model second from the same object, so that a
// document missing both "formatVersion" and "name" is reported as missing "formatVersion";
// keys neither half names are dropped. Writing interleaves the two halves in one fixed order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/json/record.h"
#include "korvanel/project/ara_extension_binding.h"
#include "korvanel/project/arrangement.h"
#include "korvanel/project/bus_track.h"
#include "korvanel/project/folder_bus_track.h"
#include "korvanel/project/midi_mapping_definition.h"
#include "korvanel/project/project_small_records.h"
#include "korvanel/project/routing_graph_error.h"
#include "korvanel/project/tempo_records.h"
#include "korvanel/project/track.h"

namespace korvanel::project {

// The format every new or saved document carries.
inline constexpr std::uint32_t kCurrentFormatVersion = 20;

// The master bus of a document that names none: "__master__", "Master", grey, unity gain.
BusTrack default_master_bus();

struct ProjectModel {
  std::string name;
  float bpm = 0.0f;
  std::uint32_t length_bars = 0;
  TimeSignature time_signature;
  std::vector<TempoPoint> tempo_map;
  std::vector<TimeSignaturePoint> time_signature_map;
  std::vector<ChordEvent> chord_events;
  std::optional<ProjectScale> scale;
  std::vector<Track> tracks;
  // Row order of the timeline; the page's own, carried unchanged.
  std::vector<std::string> timeline_order;
  std::vector<FolderBusTrack> folder_buses;
  ProjectMixerRouting mixer_routing;
  std::vector<Arrangement> arrangements;
  std::string active_arrangement_id;
  BusTrack master_bus = default_master_bus();
  std::vector<BusTrack> return_buses;
  std::vector<MidiMappingDefinition> midi_mappings;

  // The musical half of a new project (default_project.cc).
  static ProjectModel new_default();

  // Load normalization (project_normalization.cc): each brings one part of a loaded document
  // into the form the rest of the system accepts, silently clearing or dropping what cannot
  // be used. Clip-list entries shared with another holder are copied before they change.
  void normalize_tempo_and_meter_maps();
  void normalize_audio_clip_warps();
  void prune_audio_crossfades();
  void prune_stale_output_routes();

  // Routing checks (routing_errors.cc): the mixer inputs naming missing or unusable
  // sources, then one cycle entry per circle of tracks feeding each other.
  std::vector<RoutingGraphError> mixer_input_reference_errors() const;
  std::vector<RoutingGraphError> routing_errors() const;

  bool operator==(const ProjectModel&) const = default;
};

// Required keys are reported missing in declaration order: name, bpm, lengthBars,
// timeSignature, tracks, mixerRouting. The write rules are those of the root's order (the
// root writer interleaves the two halves and takes each key's rule from here).
constexpr auto json_record(ProjectModel*) {
  using daw::json::field;
  using M = ProjectModel;
  return daw::json::record<M>(
             "ProjectModel", field("name", &M::name), field("bpm", &M::bpm),
             field("lengthBars", &M::length_bars), field("timeSignature", &M::time_signature),
             field("tempoMap", &M::tempo_map).or_default(),
             field("timeSignatureMap", &M::time_signature_map).or_default(),
             field("chordEvents", &M::chord_events).or_default().skip_if_empty(),
             field("scale", &M::scale).skip_if_none(), field("tracks", &M::tracks),
             field("timelineOrder", &M::timeline_order).or_default().skip_if_empty(),
             field("folderBuses", &M::folder_buses).or_default().skip_if_empty(),
             field("mixerRouting", &M::mixer_routing),
             field("arrangements", &M::arrangements).or_default(),
             field("activeArrangementId", &M::active_arrangement_id).or_default(),
             field("masterBus", &M::master_bus).or_default(default_master_bus),
             field("returnBuses", &M::return_buses).or_default().skip_if_empty(),
             field("midiMappings", &M::midi_mappings).or_default().skip_if_empty())
      .object_only();
}

struct KorvanelProjectExtras {
  std::uint32_t format_version = kCurrentFormatVersion;
  std::string id;
  std::vector<TrackGroup> track_groups;
  std::vector<LoadedLibRef> loaded_libs;
  std::vector<std::string> disabled_factory_libs;
  std::optional<std::string> notes;
  std::vector<ProjectMacro> macros;
  std::optional<ProjectQuantizeSettings> quantize_settings;
  std::vector<AraExtensionBinding> ara_extension_bindings;

  bool operator==(const KorvanelProjectExtras&) const = default;
};

constexpr auto json_record(KorvanelProjectExtras*) {
  using daw::json::field;
  using E = KorvanelProjectExtras;
  return daw::json::record<E>(
             "KorvanelProjectExtras", field("formatVersion", &E::format_version),
             field("id", &E::id).or_default(),
             field("trackGroups", &E::track_groups).or_default().skip_if_empty(),
             field("loadedLibs", &E::loaded_libs).or_default(),
             field("disabledFactoryLibs", &E::disabled_factory_libs).or_default(),
             field("notes", &E::notes).skip_if_none(),
             field("macros", &E::macros).or_default().skip_if_empty(),
             field("quantizeSettings", &E::quantize_settings).skip_if_none(),
             field("araExtensionBindings", &E::ara_extension_bindings).or_default().skip_if_empty())
      .object_only();
}

struct Project {
  ProjectModel model;
  KorvanelProjectExtras extras;

  bool operator==(const Project&) const = default;
};

}  // namespace korvanel::project

namespace daw::json {

// The root is an object only ("struct Project"); see the top of this file for the order of
// reading and writing.
template <>
struct Codec<korvanel::project::Project> {
  static bool read(const Value& value, korvanel::project::Project& out, ReadContext& context);
  static void write(Writer& writer, const korvanel::project::Project& value);
};

}  // namespace daw::json
