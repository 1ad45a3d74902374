#pragma once

// The two conversions every file we write uses: positions to ticks at 480 per quarter and
// tempos to microseconds per quarter.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "daw/core/saturating.h"
#include "daw/midi/smf_event.h"

namespace korvanel::audio::midi_files {

// round(max(q, 0) x 480), half away from zero, saturating; a position that is not a number
// counts as 0.
inline std::uint64_t ticks_of_quarters(double quarters) {
  const double clamped = quarters > 0.0 ? quarters : 0.0;
  return daw::saturating_cast<std::uint64_t>(std::round(clamped * daw::midi::kSmfTicksPerQuarter));
}

// round(60,000,000 / max(bpm, 1)), clamped to 1..0xFFFFFF.
inline std::uint32_t micros_per_quarter(double bpm) {
  const double micros = std::round(60'000'000.0 / std::max(bpm, 1.0));
  return static_cast<std::uint32_t>(std::clamp(micros, 1.0, double{daw::midi::kSmfMaxTempo}));
}

// The delta from `previous` to `tick`: a step back is 0, a gap beyond 28 bits is cut there.
inline std::uint32_t delta_ticks(std::uint64_t previous, std::uint64_t tick) {
  const std::uint64_t gap = tick > previous ? tick - previous : 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(gap, daw::midi::kSmfMaxVarlen));
}

}  // namespace korvanel::audio::midi_files
