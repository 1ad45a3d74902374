/*
 * Detects transients from an onset curve. Each 5 ms hop gets the peak normal magnitude over both
 * channels, and the curve keeps only its rise over the previous hop. Local maxima of the curve
 * above a mean-based threshold, at least 50 ms apart, become transients. The analysis entry maps
 * sensitivity to the threshold multiplier and keeps the strongest peaks when there are too many.
 * Tempo estimation reuses the curve and the picking.
 */
#include "korvanel/audio/analysis/transients.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "daw/core/saturating.h"
#include "float_order.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvanel::audio::analysis {
namespace {

// Absolute-value bits of a float that is normal: exponent neither all zeros (zero and
// subnormal) nor all ones (infinity and NaN). Others count as silence.
constexpr std::uint32_t kAbsMask = 0x7FFF'FFFFu;
constexpr std::uint32_t kSmallestNormal = 0x0080'0000u;
constexpr std::uint32_t kInfinity = 0x7F80'0000u;

// Clears the sign bit and keeps only normal values, so zero, subnormals, infinities and NaN read
// as 0.
float normal_magnitude(float sample) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(sample) & kAbsMask;
  return bits >= kSmallestNormal && bits < kInfinity ? std::bit_cast<float>(bits) : 0.0f;
}

// The largest normal magnitude among `count` floats, starting from 0.
float peak_magnitude(const float* samples, std::size_t count) {
  // Starting at 0 makes an empty or all-silent hop peak 0.
  float peak = 0.0f;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Positive floats order like their bit patterns, so masking and a float max do it.
  const __m128i abs_mask = _mm_set1_epi32(static_cast<int>(kAbsMask));
  // One below the smallest normal, so the greater-than test admits it; with the sign bit masked
  // off, the signed compares match unsigned ones.
  const __m128i below_normal = _mm_set1_epi32(static_cast<int>(kSmallestNormal - 1));
  const __m128i infinity = _mm_set1_epi32(static_cast<int>(kInfinity));
  __m128 peak0 = _mm_setzero_ps();
  __m128 peak1 = _mm_setzero_ps();
  auto lane = [&](const float* p) {
    const __m128i bits =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), abs_mask);
    const __m128i keep =
        _mm_and_si128(_mm_cmpgt_epi32(bits, below_normal), _mm_cmplt_epi32(bits, infinity));
    return _mm_castsi128_ps(_mm_and_si128(bits, keep));
  };
  // Eight floats per step in two accumulators, then one group of four, then the scalar tail; since
  // every value is non-negative, the maximum equals the scalar result.
  for (; i + 8 <= count; i += 8) {
    peak0 = _mm_max_ps(peak0, lane(samples + i));
    peak1 = _mm_max_ps(peak1, lane(samples + i + 4));
  }
  if (i + 4 <= count) {
    peak0 = _mm_max_ps(peak0, lane(samples + i));
    i += 4;
  }
  peak0 = _mm_max_ps(peak0, peak1);
  // Aligned because _mm_store_ps needs a 16-byte address.
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, peak0);
  peak = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
#endif
  for (; i < count; ++i)
    peak = std::max(peak, normal_magnitude(samples[i]));
  return peak;
}

}  // namespace

std::uint64_t onset_hop(std::uint32_t sample_rate) {
  const float hop = static_cast<float>(sample_rate) * 0.005f;
  return std::max<std::uint64_t>(daw::saturating_cast<std::uint64_t>(hop), 1);
}

OnsetCurve transient_envelope(std::span<const float> samples, std::uint64_t start_frame,
                              std::optional<std::uint64_t> frame_count, std::uint32_t sample_rate) {
  OnsetCurve curve;
  curve.hop = onset_hop(sample_rate);
  const std::uint64_t total = samples.size() / 2;
  // A start past the end yields an empty region, and frame_count is cut to the frames that remain.
  const std::uint64_t start = std::min(start_frame, total);
  const std::uint64_t available = total - start;
  const std::uint64_t length = frame_count ? std::min(*frame_count, available) : available;
  if (sample_rate == 0 || length == 0) return curve;
  // A trailing partial hop is dropped; under three hops gives no values but keeps the hop.
  const std::uint64_t hops = length / curve.hop;
  if (hops < 3) return curve;

  curve.values.resize(hops);
  const float* region = samples.data() + 2 * start;
  const std::size_t hop_samples = 2 * curve.hop;
  float previous = 0.0f;
  for (std::uint64_t i = 0; i < hops; ++i) {
    const float peak = peak_magnitude(region + i * hop_samples, hop_samples);
    // Only rises count: peaks 0.2, 0.5, 0.4 give 0, 0.3, 0.
    curve.values[i] = i == 0 ? 0.0f : std::max(peak - previous, 0.0f);
    previous = peak;
  }
  return curve;
}

std::vector<TransientPeak> pick_transients_from_curve(const OnsetCurve& curve,
                                                      std::uint32_t sample_rate, float multiplier) {
  std::vector<TransientPeak> peaks;
  const std::vector<float>& o = curve.values;
  const std::size_t n = o.size();
  if (n < 3) return peaks;

  float sum = 0.0f;
  for (const float value : o)
    sum += value;
  // max() with the floor first also turns a NaN threshold into the floor.
  const float threshold = std::max(0.01f, sum / static_cast<float>(n) * multiplier);

  const std::uint64_t gap_frames =
      daw::saturating_cast<std::uint64_t>(static_cast<float>(sample_rate) * 0.05f);
  // At 48 kHz, 2400 frames over a 240-frame hop give a gap of 10 hops.
  const std::uint64_t gap = std::max<std::uint64_t>(gap_frames / curve.hop, 1);

  std::size_t last = 0;
  for (std::size_t k = 1; k < n; ++k) {
    // Local maximum: not below the left value, and not below the right one unless it is the last
    // hop.
    if (o[k] < o[k - 1]) continue;
    if (k + 1 < n && o[k] < o[k + 1]) continue;
    if (!(o[k] > threshold)) continue;
    // Spacing is measured from the last accepted peak, so the earlier peak wins. Because last
    // starts at 0, peaks in the first gap hops are also passed over.
    if (k - last < gap) continue;
    peaks.push_back({k * curve.hop, o[k]});
    last = k;
  }
  return peaks;
}

std::vector<TransientPeak> pick_transients(std::span<const float> samples,
                                           std::uint64_t start_frame,
                                           std::optional<std::uint64_t> frame_count,
                                           std::uint32_t sample_rate, float multiplier) {
  return pick_transients_from_curve(
      transient_envelope(samples, start_frame, frame_count, sample_rate), sample_rate, multiplier);
}

TransientAnalysis analyze_transients(std::span<const float> samples, std::uint32_t sample_rate,
                                     double sensitivity, std::uint64_t max_count) {
  const double used = std::isfinite(sensitivity) ? std::clamp(sensitivity, 0.0, 1.0) : 0.5;
  // Sensitivity 0 gives 6.0, 0.5 gives 3.6 and 1 gives 1.2, so higher sensitivity lowers the
  // threshold.
  const auto multiplier = static_cast<float>(6.0 - 4.8 * used);
  std::vector<TransientPeak> peaks =
      pick_transients(samples, 0, std::nullopt, sample_rate, multiplier);
  TransientAnalysis analysis;
  if (peaks.size() > max_count) {
    // Strongest first, with ties going to the earlier frame. After the cut, the peaks are put back
    // in time order.
    std::sort(peaks.begin(), peaks.end(), [](const TransientPeak& a, const TransientPeak& b) {
      const auto ka = total_order_key(a.strength);
      const auto kb = total_order_key(b.strength);
      return ka != kb ? ka > kb : a.frame < b.frame;
    });
    peaks.resize(max_count);
    std::sort(peaks.begin(), peaks.end(),
              [](const TransientPeak& a, const TransientPeak& b) { return a.frame < b.frame; });
    analysis.truncated = true;
  }
  analysis.transient_frames.reserve(peaks.size());
  for (const TransientPeak& peak : peaks)
    analysis.transient_frames.push_back(peak.frame);
  // Reports the clamped or defaulted value, not the one passed in.
  analysis.sensitivity = used;
  analysis.source_sample_rate = sample_rate;
  analysis.source_frames = samples.size() / 2;
  return analysis;
}

}  // namespace korvanel::audio::analysis
