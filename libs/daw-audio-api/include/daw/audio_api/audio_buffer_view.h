#pragma once

// A non-owning view of interleaved 32-bit float samples: frame after frame, and within a
// frame channel after channel.

#include <cstdint>
#include <span>
#include <string>

#include "daw/core/expected.h"

namespace daw {

struct AudioBufferError {
  // The only failure: the sample count is not frames × channels.
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;

  std::string to_string() const;
  bool operator==(const AudioBufferError&) const = default;
};

class AudioBufferView {
 public:
  static Expected<AudioBufferView, AudioBufferError> create(float* data, std::uint64_t length,
                                                            std::uint32_t frames,
                                                            std::uint16_t channels);

  float* data() const { return data_; }
  std::uint64_t length() const { return length_; }
  std::uint32_t frames() const { return frames_; }
  std::uint16_t channels() const { return channels_; }

  std::span<float> samples() const { return {data_, static_cast<std::size_t>(length_)}; }
  // The samples of one frame, one per channel.
  std::span<float> frame(std::uint32_t index) const {
    return {data_ + static_cast<std::size_t>(index) * channels_, channels_};
  }

 private:
  AudioBufferView(float* data, std::uint64_t length, std::uint32_t frames, std::uint16_t channels)
      : data_(data), length_(length), frames_(frames), channels_(channels) {}

  float* data_;
  std::uint64_t length_;
  std::uint32_t frames_;
  std::uint16_t channels_;
};

}  // namespace daw
