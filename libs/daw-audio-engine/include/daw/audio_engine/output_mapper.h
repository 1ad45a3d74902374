#pragma once

// Writes the mixer's interleaved stereo into a device buffer of any width: both channels
// averaged into one device channel, each into its own, or nothing. Runs on the audio thread;
// touches only its arguments.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "daw/core/poison_mutex.h"

namespace daw::audio_engine {

enum class OutputMode : std::uint16_t { kMono = 0, kStereo = 1, kOff = 2 };

struct OutputMapping {
  // 0 mono, 1 stereo, 2 off; any other value behaves as stereo.
  std::uint16_t mode = static_cast<std::uint16_t>(OutputMode::kStereo);
  std::uint16_t first_channel = 0;   // the mono channel, or the left one
  std::uint16_t second_channel = 1;  // the right channel in stereo

  static OutputMapping mono(std::uint16_t channel) {
    return {static_cast<std::uint16_t>(OutputMode::kMono), channel, 0};
  }
  static OutputMapping stereo(std::uint16_t left, std::uint16_t right) {
    return {static_cast<std::uint16_t>(OutputMode::kStereo), left, right};
  }
  static OutputMapping off() { return {static_cast<std::uint16_t>(OutputMode::kOff), 0, 0}; }

  bool operator==(const OutputMapping&) const = default;
};

struct OutputMapper {
  // Clears `device` and writes `frames` frames of `stereo` into it. A mapping that does not fit
  // the device, a source shorter than the frames or a device shorter than them leaves the
  // device silent.
  static void map(const OutputMapping& mapping, std::span<const float> stereo,
                  std::span<float> device, std::size_t frames) noexcept;
  // The same added onto what `device` holds (further outputs after the main one): a mapping
  // or a source that does not fit adds nothing.
  static void add(const OutputMapping& mapping, std::span<const float> stereo,
                  std::span<float> device, std::size_t frames) noexcept;
};

// A stream's channel count, with 0 read as 1 so that it can divide.
constexpr std::uint16_t channel_count_or_one(std::uint16_t channels) noexcept {
  return channels == 0 ? 1 : channels;
}

// Takes the value out of a shared slot and leaves it empty; nothing when the slot's lock is
// poisoned. It may block on the lock, so never call it on the audio thread.
template <typename T>
std::optional<T> take_locked_slot(PoisonMutex<std::optional<T>>& slot) {
  auto guard = slot.lock();
  if (!guard) return std::nullopt;
  return std::exchange(**guard, std::nullopt);
}

}  // namespace daw::audio_engine
