#pragma once

// One send of a track, folder or return bus to a return bus, as the page sends it with the
// send commands and inside an audio clip registration.

#include <cstdint>

#include "daw/core/json/record.h"

namespace korvanel::protocol {

struct TrackSendInput {
  std::uint8_t return_index = 0;
  float gain_db = 0.0f;
  bool post_fader = false;
  bool operator==(const TrackSendInput&) const = default;
};

// Every key required; the array form has exactly three values.
constexpr auto json_record(TrackSendInput*) {
  using daw::json::field;
  using S = TrackSendInput;
  return daw::json::record<S>("TrackSendInput", field("returnIndex", &S::return_index),
                              field("gainDb", &S::gain_db), field("postFader", &S::post_fader));
}

}  // namespace korvanel::protocol
