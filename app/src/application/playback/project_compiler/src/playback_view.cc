/*
 * Builds the playback inputs from a project model: a view of its tracks, arrangements, chords and
 * scale root, a table from instrument track id to runtime instrument id, and its tempo map.
 */
#include "korvanel/playback/playback_view.h"

#include <variant>

#include "daw/core/runtime_id.h"

namespace korvanel::playback {

ProjectPlaybackView ProjectPlaybackView::of(const project::ProjectModel& model) {
  // A project without a scale uses root 0.
  return ProjectPlaybackView{
      .tracks = model.tracks,
      .arrangements = model.arrangements,
      .active_arrangement_id = model.active_arrangement_id,
      .chord_events = model.chord_events,
      .scale_root = model.scale.has_value() ? model.scale->root : std::uint8_t{0},
  };
}

InstrumentTable instrument_table_of(std::span<const project::Track> tracks) {
  InstrumentTable table;
  for (const project::Track& track : tracks) {
    const auto* instrument_track = std::get_if<project::InstrumentTrack>(&track);
    // Tracks without an instrument are left out of the table.
    if (instrument_track == nullptr || !instrument_track->instrument.has_value()) continue;
    // try_emplace keeps the first entry when two tracks share an id.
    table.try_emplace(instrument_track->id,
                      daw::runtime_id_from_str(instrument_track->instrument->id));
  }
  return table;
}

daw::TempoMap tempo_map_of(const project::ProjectModel& model) {
  return daw::TempoMap(model.tempo_map, model.bpm);
}

}  // namespace korvanel::playback
