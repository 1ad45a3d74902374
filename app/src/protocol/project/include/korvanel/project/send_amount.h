#pragma once

// One send of a track or bus to a return bus. Unlike a bus's own fader, a send's gain has no
// default, and a send is post-fader unless it says otherwise.

#include <string>

#include "daw/core/json/record.h"

namespace korvanel::project {

struct SendAmount {
  std::string target_bus_id;
  float gain_db = 0.0f;
  bool post_fader = true;
  bool operator==(const SendAmount&) const = default;
};

constexpr auto json_record(SendAmount*) {
  using daw::json::field;
  return daw::json::record<SendAmount>(
      "SendAmount", field("targetBusId", &SendAmount::target_bus_id),
      field("gainDb", &SendAmount::gain_db),
      field("postFader", &SendAmount::post_fader).or_default([] { return true; }));
}

}  // namespace korvanel::project
