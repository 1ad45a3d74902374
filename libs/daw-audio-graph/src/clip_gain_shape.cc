#include "daw/audio_graph/clip_gain_shape.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace daw::audio_graph {

float fade_curve(std::uint8_t curve, float x) {
  switch (curve) {
    case kFadeCurveEqualPower:
      // π/2 rounded to a 32-bit float.
      return std::sin(x * 1.5707964f);
    case kFadeCurveExponential:
      return x * x;
    default:
      return x;
  }
}

namespace {

float envelope_at(const std::vector<ClipGainPoint>& points, std::uint64_t r) {
  // d = the number of points at or before r.
  const auto after = std::upper_bound(
      points.begin(), points.end(), r,
      [](std::uint64_t value, const ClipGainPoint& point) { return value < point.offset; });
  if (after == points.begin()) return points.front().gain;
  if (after == points.end()) return points.back().gain;
  const ClipGainPoint& p0 = *(after - 1);
  const ClipGainPoint& p1 = *after;
  // p0.offset <= r < p1.offset here, so equal offsets never reach the division; the check
  // keeps the rule visible (a step to the later point's gain).
  if (p0.offset >= p1.offset) return p1.gain;
  const float span = static_cast<float>(p1.offset - p0.offset);
  const float into = static_cast<float>(r - p0.offset);
  return p0.gain + (p1.gain - p0.gain) * into / span;
}

}  // namespace

float ClipGainShape::gain_at(std::uint64_t t, std::uint64_t clip_start,
                             std::uint64_t clip_end) const {
  float g = gain;
  // Out-of-range callers get the values at the nearest edge rather than wrapped offsets.
  const std::uint64_t r = t >= clip_start ? t - clip_start : 0;
  if (!gain_points.empty()) g *= envelope_at(gain_points, r);
  if (fade_in_frames > 0 && r < fade_in_frames) {
    const float x = static_cast<float>(r) / static_cast<float>(fade_in_frames);
    g *= fade_curve(fade_in_curve, x);
  }
  const std::uint64_t n = clip_end > t ? clip_end - t : 0;
  if (fade_out_frames > 0 && n <= fade_out_frames) {
    const float x = n > 0 ? static_cast<float>(n - 1) / static_cast<float>(fade_out_frames) : 0.0f;
    g *= fade_curve(fade_out_curve, x);
  }
  return g;
}

void ClipGainShape::add_scaled(std::span<const float> source, float* out, std::uint64_t first,
                               std::uint64_t clip_start, std::uint64_t clip_end) const {
  const std::size_t frames = source.size() / 2;
  if (!has_per_frame_gain()) {
    const float g = gain;
    for (std::size_t j = 0; j < 2 * frames; ++j) {
      out[j] += source[j] * g;
    }
    return;
  }
  for (std::size_t k = 0; k < frames; ++k) {
    const float g = gain_at(first + k, clip_start, clip_end);
    out[2 * k] += source[2 * k] * g;
    out[2 * k + 1] += source[2 * k + 1] * g;
  }
}

}  // namespace daw::audio_graph
