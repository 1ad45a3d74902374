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

namespace detail {

// A missing "id" key reads as an empty id, yet the array form still needs all three values:
// the field is treated like an optional one, whose short array fails.
constexpr auto gain_point_id_field() {
  auto id = daw::json::field("id", &AudioClipGainPoint::id);
  id.presence = daw::json::Presence::optional;
  return id;
}

}  // namespace detail

constexpr auto json_record(AudioClipGainPoint*) {
  using daw::json::field;
  return daw::json::record<AudioClipGainPoint>("AudioClipGainPoint", detail::gain_point_id_field(),
                                               field("beat", &AudioClipGainPoint::beat),
                                               field("gainDb", &AudioClipGainPoint::gain_db));
}

}  // namespace korvanel::project
