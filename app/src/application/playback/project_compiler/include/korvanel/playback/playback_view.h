#pragma once

// What every playback compile reads of a project: the tracks, the arrangements with the id of
// the one that plays, the chord events and the scale's root. The view refers to storage the
// caller owns, so a caller can also compile a cut-down view (one track, an arrangement holding
// one clip) after a live edit without copying the project.

#include <cstdint>
#include <span>
#include <string_view>

#include "daw/core/chord.h"
#include "daw/core/tempo_map.h"
#include "daw/core/text_hash.h"
#include "korvanel/project/arrangement.h"
#include "korvanel/project/project.h"
#include "korvanel/project/track.h"

namespace korvanel::playback {

struct ProjectPlaybackView {
  std::span<const project::Track> tracks;
  std::span<const project::Arrangement> arrangements;
  std::string_view active_arrangement_id;
  std::span<const daw::ChordEvent> chord_events;
  // The project scale's root pitch class; 0 without a scale. Chord follow transposes from it.
  std::uint8_t scale_root = 0;

  // A view of the whole project; valid while the model lives and is not changed.
  static ProjectPlaybackView of(const project::ProjectModel& model);
};

// Instrument track id to the runtime id of its instrument plug-in instance. An instrument
// track without an entry plays neither notes nor automation.
using InstrumentTable = daw::TextMap<std::uint64_t>;

// One entry per instrument track whose instrument slot holds a plug-in: the runtime id derived
// from the plug-in instance's id.
InstrumentTable instrument_table_of(std::span<const project::Track> tracks);

// The project's tempo map: its tempo points, or its "bpm" when it has none.
daw::TempoMap tempo_map_of(const project::ProjectModel& model);

}  // namespace korvanel::playback
