#pragma once

// Helpers shared by the clip source tests.

#include <cstdint>
#include <utility>
#include <vector>

#include "daw/audio_graph/clip_gain_shape.h"
#include "daw/audio_graph/pcm_source.h"

namespace daw::audio_graph::testing {

// Samples whose values name their frame, so that a rendered sample tells which source
// frame it came from: frame k holds k + 1 on the left and −(k + 1) on the right (0 stays
// free for silence). Exact in 32-bit floats up to 2^24 frames.
inline float ramp_left(std::int64_t frame) {
  return static_cast<float>(frame + 1);
}
inline float ramp_right(std::int64_t frame) {
  return -static_cast<float>(frame + 1);
}

inline PcmBuffer ramp_pcm(std::uint64_t frames) {
  std::vector<float> samples(frames * 2);
  for (std::uint64_t k = 0; k < frames; ++k) {
    samples[2 * k] = ramp_left(static_cast<std::int64_t>(k));
    samples[2 * k + 1] = ramp_right(static_cast<std::int64_t>(k));
  }
  return PcmBuffer::from_samples(std::move(samples), 48000, 2);
}

// A constant gain: no fades, no envelope.
inline ClipGainShape plain_gain(float gain) {
  ClipGainShape shape;
  shape.gain = gain;
  return shape;
}

}  // namespace daw::audio_graph::testing
