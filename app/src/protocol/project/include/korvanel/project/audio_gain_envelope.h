#pragma once

// One point of an audio clip's gain envelope: a beat from the clip start and a gain in
// decibels. Placing the points in samples is left to the clip player, which has the tempo map.

#include <string>

#include "daw/core/json/record.h"

namespace korvanel::project {

struct AudioClipGainPoint {
  // Only the page's editor uses the id; playback ignores it.
  std::string id;
  double beat = 0.0;
  float gain_db = 0.0f;
  bool operator==(const AudioClipGainPoint&) const = default;
};

// A missing "id" reads as the empty id; the array form still needs all three values.
constexpr auto json_record(AudioClipGainPoint*) {
  using daw::json::field;
  return daw::json::record<AudioClipGainPoint>(
      "AudioClipGainPoint", field("id", &AudioClipGainPoint::id).default_if_missing(),
      field("beat", &AudioClipGainPoint::beat), field("gainDb", &AudioClipGainPoint::gain_db));
}

}  // namespace korvanel::project
