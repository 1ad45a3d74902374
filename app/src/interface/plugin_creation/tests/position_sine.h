#pragma once

// A 750 Hz sine of peak 0.8 on both channels, computed from the sample position, so that
// every run hears the same samples whenever it starts; and the RMS level of a stretch of
// output.

#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "daw/audio_api/mixer_source.h"

namespace korvanel::testing {

class PositionSine final : public daw::MixerSource {
 public:
  void render_at(std::uint64_t position, std::uint32_t rate, std::span<float> out) override {
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
      const double t = static_cast<double>(position + i / 2) / rate;
      const auto value = static_cast<float>(0.8 * std::sin(2 * 3.14159265358979323846 * 750.0 * t));
      out[i] += value;
      out[i + 1] += value;
    }
  }
  std::string_view name() const override { return "sine"; }
};

inline double rms(std::span<const float> samples) {
  double sum = 0;
  for (float s : samples) sum += double(s) * s;
  return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

}  // namespace korvanel::testing
