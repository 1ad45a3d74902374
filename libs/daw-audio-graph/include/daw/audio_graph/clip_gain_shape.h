#pragma once

// A clip's level over its length: a constant linear gain, an optional gain envelope and
// optional fades in and out. Both clip sources apply it frame by frame on the audio
// thread; it is built off the audio thread and read there without allocating.

#include <cstdint>
#include <span>
#include <vector>

namespace daw::audio_graph {

// Fade curve codes, the document's "linear", "equalPower" and "exponential".
inline constexpr std::uint8_t kFadeCurveLinear = 0;
inline constexpr std::uint8_t kFadeCurveEqualPower = 1;
inline constexpr std::uint8_t kFadeCurveExponential = 2;

struct ClipGainPoint {
  // Frames from the clip start, at the playback rate.
  std::uint64_t offset = 0;
  // Linear factor.
  float gain = 1.0f;

  bool operator==(const ClipGainPoint&) const = default;
};

struct ClipGainShape {
  // The envelope, ascending by offset; may be empty.
  std::vector<ClipGainPoint> gain_points;
  // 0 means no fade.
  std::uint64_t fade_in_frames = 0;
  std::uint64_t fade_out_frames = 0;
  float gain = 1.0f;
  std::uint8_t fade_in_curve = kFadeCurveLinear;
  std::uint8_t fade_out_curve = kFadeCurveLinear;

  // False when every frame simply gets `gain` (no fades, no envelope): the sources then
  // take their vectorisable path.
  bool has_per_frame_gain() const {
    return fade_in_frames > 0 || fade_out_frames > 0 || !gain_points.empty();
  }

  // The factor for timeline sample t of a clip spanning [clip_start, clip_end), in 32-bit
  // float arithmetic. A fade-in starts at 0 on the first frame, a fade-out ends at 0 on the
  // last; when the fades overlap both apply. Callers pass clip_start <= t < clip_end.
  float gain_at(std::uint64_t t, std::uint64_t clip_start, std::uint64_t clip_end) const;

  // Adds the interleaved stereo frames of `source` (source.size() / 2 of them), each times
  // its factor, into `out`: frame j plays at timeline sample first + j. Without per-frame
  // gain this is one vectorisable multiply-add per sample. Allocates nothing.
  void add_scaled(std::span<const float> source, float* out, std::uint64_t first,
                  std::uint64_t clip_start, std::uint64_t clip_end) const;

  bool operator==(const ClipGainShape&) const = default;
};

// The fade factor at position x in [0, 1) for a curve code; unknown codes fade linearly.
float fade_curve(std::uint8_t curve, float x);

}  // namespace daw::audio_graph
