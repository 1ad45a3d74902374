#pragma once

// Generated test signals: silence with one-frame clicks (both channels) at given frames.

#include <cmath>
#include <cstdint>
#include <vector>

namespace korvanel::audio::analysis::testing {

inline std::vector<float> silence(std::uint64_t frames) {
  return std::vector<float>(2 * frames, 0.0f);
}

inline void click(std::vector<float>& samples, std::uint64_t frame, float level = 1.0f) {
  samples[2 * frame] = level;
  samples[2 * frame + 1] = level;
}

// Clicks every `period` frames from frame 0, each at the nearest frame (halves away from
// zero), for `seconds` at `rate`.
inline std::vector<float> click_track(std::uint32_t rate, double seconds, double period) {
  const auto frames = static_cast<std::uint64_t>(seconds * rate);
  std::vector<float> samples = silence(frames);
  for (std::uint64_t k = 0;; ++k) {
    const auto frame = static_cast<std::uint64_t>(std::round(static_cast<double>(k) * period));
    if (frame >= frames) break;
    click(samples, frame);
  }
  return samples;
}

}  // namespace korvanel::audio::analysis::testing
