#pragma once

// Volume as a normalized fader position: 0 at -60 dB (treated as silence) up to 1 at
// +6 dB, linear in decibels. Pure functions, safe on the audio thread.

namespace daw {

inline constexpr double kFaderFloorDb = -60.0;
inline constexpr double kFaderSpanDb = 66.0;

// Position in [0, 1]; at or below the floor, and for any non-finite gain, 0.
double gain_db_to_fader(double gain_db) noexcept;
// Same for a linear gain factor; zero, negative and non-finite factors give 0.
double gain_to_fader(double gain) noexcept;
// Gain in dB, at most +6; -infinity for positions at or below 0 and non-finite positions.
double fader_to_gain_db(double position) noexcept;

}  // namespace daw
