#pragma once

// The argument of the plug-in runtime reset before a project load: the ids of the tracks and
// audio tracks of the project about to be loaded, and each audio track's mixer strip. Every
// key is required and null is refused; the array forms hold exactly three and five values.
// The declared order puts the audio track ids first.

#include <string>
#include <vector>

#include "daw/core/json/record.h"

namespace korvanel::protocol {

struct ProjectRuntimeTrackStrip {
  std::string track_id;
  float gain_db = 0.0f;  // any JSON number, to the nearest 32-bit float
  float pan = 0.0f;      // -1 left .. 1 right; not clamped here
  bool mute = false;
  bool solo = false;
  bool operator==(const ProjectRuntimeTrackStrip&) const = default;
};

struct ProjectRuntimeResetArgs {
  std::vector<std::string> audio_track_ids;
  std::vector<std::string> track_ids;
  std::vector<ProjectRuntimeTrackStrip> audio_track_strips;
  bool operator==(const ProjectRuntimeResetArgs&) const = default;
};

constexpr auto json_record(ProjectRuntimeTrackStrip*) {
  using daw::json::field;
  using S = ProjectRuntimeTrackStrip;
  return daw::json::record<S>("ProjectRuntimeTrackStrip", field("trackId", &S::track_id),
                              field("gainDb", &S::gain_db), field("pan", &S::pan),
                              field("mute", &S::mute), field("solo", &S::solo));
}

constexpr auto json_record(ProjectRuntimeResetArgs*) {
  using daw::json::field;
  using A = ProjectRuntimeResetArgs;
  return daw::json::record<A>("ProjectRuntimeResetArgs",
                              field("audioTrackIds", &A::audio_track_ids),
                              field("trackIds", &A::track_ids),
                              field("audioTrackStrips", &A::audio_track_strips));
}

}  // namespace korvanel::protocol
