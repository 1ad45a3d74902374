#pragma once

// The rate at which clip audio is analysed and written: the running engine's output rate,
// 48000 when no engine runs. The engine state implements the provider; commands take it as
// a pointer that is null without an engine.

#include <cstdint>

namespace korvanel::audio::media {

inline constexpr std::uint32_t kSampleRateWithoutEngine = 48000;

class EngineSampleRate {
 public:
  virtual ~EngineSampleRate() = default;
  // The output rate of the running engine, or 48000 when it has none.
  virtual std::uint32_t current_sample_rate() const = 0;
};

inline std::uint32_t current_sample_rate(const EngineSampleRate* engine) {
  return engine != nullptr ? engine->current_sample_rate() : kSampleRateWithoutEngine;
}

}  // namespace korvanel::audio::media
