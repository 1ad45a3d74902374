#pragma once

// The sample rate that commands assume for the running engine: its output stream's rate,
// 48000 while no engine runs. The engine state implements the provider (answering 48000
// itself when its lock is poisoned); commands hold it as a pointer that is null without an
// engine. Never fails.

#include <cstdint>

namespace korvanel::platform {

inline constexpr std::uint32_t kSampleRateWithoutEngine = 48000;

class EngineSampleRate {
 public:
  virtual ~EngineSampleRate() = default;
  // The output rate of the running engine, or kSampleRateWithoutEngine when none runs.
  virtual std::uint32_t current_sample_rate() const = 0;
};

inline std::uint32_t current_sample_rate(const EngineSampleRate* engine) {
  return engine != nullptr ? engine->current_sample_rate() : kSampleRateWithoutEngine;
}

}  // namespace korvanel::platform
