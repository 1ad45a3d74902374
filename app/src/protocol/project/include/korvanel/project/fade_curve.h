#pragma once

// The shape of an audio clip's fade or crossfade.

#include <cstdint>

#include "daw/core/json/enumeration.h"

namespace korvanel::project {

enum class FadeCurve : std::uint8_t { linear, equal_power, exponential };

constexpr auto json_enum(FadeCurve*) {
  return daw::json::enumeration<FadeCurve>({"linear", "equalPower", "exponential"});
}

}  // namespace korvanel::project
