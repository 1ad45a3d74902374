/*
 * Converts between gains and a 0..1 fader position that is linear in decibels, starting at
 * kFaderFloorDb and spanning kFaderSpanDb. Non-finite values, and values at or below the floor,
 * map to position 0.
 */
#include "daw/core/fader.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace daw {

double gain_db_to_fader(double gain_db) noexcept {
  // +infinity included: a broken gain must not become full volume.
  if (!std::isfinite(gain_db) || gain_db <= kFaderFloorDb) return 0.0;
  return std::clamp((gain_db - kFaderFloorDb) / kFaderSpanDb, 0.0, 1.0);
}

double gain_to_fader(double gain) noexcept {
  if (!std::isfinite(gain) || gain <= 0.0) return 0.0;
  // Linear gain 1.0 is 0 dB.
  return gain_db_to_fader(20.0 * std::log10(gain));
}

double fader_to_gain_db(double position) noexcept {
  if (!std::isfinite(position) || position <= 0.0) {
    return -std::numeric_limits<double>::infinity();
  }
  // Positions above 1 read as 1.
  return std::min(position, 1.0) * kFaderSpanDb + kFaderFloorDb;
}

}  // namespace daw
