#pragma once

// Decoded samples to 32-bit floats, and decoded buffers onto the stereo pair.
//
// Integer codes become floats first and are then divided in float arithmetic, without
// clamping or dither. The 8, 16 and 24-bit formats divide by 2^(bits-1) - 1, so their most
// negative code lands slightly below -1; the 32-bit formats scale by 2^-31.

#include <cstddef>
#include <cstdint>

namespace daw::audio_graph {

inline float unsigned8_to_float(std::uint8_t v) {
  return (static_cast<float>(v) - 128.0f) / 127.0f;
}
inline float unsigned16_to_float(std::uint16_t v) {
  return (static_cast<float>(v) - 32768.0f) / 32767.0f;
}
inline float unsigned24_to_float(std::uint32_t v) {
  return (static_cast<float>(v) - 8388608.0f) / 8388607.0f;
}
inline float unsigned32_to_float(std::uint32_t v) {
  return (static_cast<float>(v) - 2147483648.0f) * (1.0f / 2147483648.0f);
}
inline float signed8_to_float(std::int8_t v) {
  return static_cast<float>(v) / 127.0f;
}
inline float signed16_to_float(std::int16_t v) {
  return static_cast<float>(v) / 32767.0f;
}
inline float signed24_to_float(std::int32_t v) {
  return static_cast<float>(v) / 8388607.0f;
}
inline float signed32_to_float(std::int32_t v) {
  return static_cast<float>(v) * (1.0f / 2147483648.0f);
}
inline float float64_to_float(double v) {
  return static_cast<float>(v);
}

// Writes `frames` stereo frames to `out` (2 * frames floats). Samples of one channel lie
// `stride` elements apart (1 for planar buffers, the channel count for interleaved ones).
// A mono track repeats its left value on the right; otherwise the right value comes from
// `right`, which the caller points at channel 1, or at channel 0 when the buffer has only one.
template <typename T, typename Convert>
void write_stereo_frames(const T* left, const T* right, std::size_t stride, std::size_t frames,
                         bool mono, Convert convert, float* out) {
  if (mono) {
    for (std::size_t i = 0; i < frames; ++i) {
      const float value = convert(left[i * stride]);
      out[2 * i] = value;
      out[2 * i + 1] = value;
    }
    return;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    out[2 * i] = convert(left[i * stride]);
    out[2 * i + 1] = convert(right[i * stride]);
  }
}

}  // namespace daw::audio_graph
