#pragma once

// The level of one sine tone in a recording that holds several, each on a whole number of
// 10 Hz: the amplitude of the recording's Fourier component at the tone's frequency over each
// 0.1 s piece (whole periods of every such tone, so the others add nothing to it), and the
// median of the pieces, so that a period the loaded machine dropped, or a piece a change cut
// through, does not count.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

namespace korvanel::testing {

inline constexpr double kToneRate = 48000.0;
inline constexpr std::size_t kTonePiece = 4800;
// Below this a tone counts as silent: a muted track, or one the solo of another silences.
inline constexpr double kSilentDb = -90.0;

// The peak amplitude of the `frequency_hz` component of one piece, in dBFS.
inline double piece_tone_db(std::span<const float> piece, double frequency_hz) {
  const double step = 2.0 * std::numbers::pi * frequency_hz / kToneRate;
  double re = 0.0;
  double im = 0.0;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    re += piece[i] * std::cos(step * static_cast<double>(i));
    im -= piece[i] * std::sin(step * static_cast<double>(i));
  }
  const double amplitude = 2.0 * std::hypot(re, im) / static_cast<double>(piece.size());
  return 20.0 * std::log10(std::max(amplitude, 1e-12));
}

// The median over the channel's whole pieces; silent when there is no whole piece.
inline double tone_level_db(std::span<const float> channel, double frequency_hz) {
  std::vector<double> levels;
  for (std::size_t at = 0; at + kTonePiece <= channel.size(); at += kTonePiece) {
    levels.push_back(piece_tone_db(channel.subspan(at, kTonePiece), frequency_hz));
  }
  if (levels.empty()) return -240.0;
  std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2),
                   levels.end());
  return levels[levels.size() / 2];
}

}  // namespace korvanel::testing
