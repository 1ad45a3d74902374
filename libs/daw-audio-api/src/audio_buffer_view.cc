#include "daw/audio_api/audio_buffer_view.h"

namespace daw {

std::string AudioBufferError::to_string() const {
  return "audio buffer length mismatch: expected " + std::to_string(expected) + " samples, got " +
         std::to_string(actual);
}

Expected<AudioBufferView, AudioBufferError> AudioBufferView::create(float* data,
                                                                    std::uint64_t length,
                                                                    std::uint32_t frames,
                                                                    std::uint16_t channels) {
  // Both factors fit in 32 bits, so the product cannot overflow 64.
  const std::uint64_t expected = static_cast<std::uint64_t>(frames) * channels;
  if (length != expected) return Unexpected(AudioBufferError{expected, length});
  return AudioBufferView(data, length, frames, channels);
}

}  // namespace daw
