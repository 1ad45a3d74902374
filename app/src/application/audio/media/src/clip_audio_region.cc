/*
 * Works out which frames of an interleaved stereo file a clip uses, and sums those frames up as
 * waveform peaks. clip_used_region turns a signed source offset and an optional length into three
 * values: a start clamped to the file, a lead-in of frames that fall before the file, and a frame
 * count. peak_buckets and peak_level then read those frames from a span of left/right float pairs.
 * Both check the frames against the span first and abort if any lie outside it. fold_frames is the
 * shared inner loop, with an SSE2 path for groups of four frames.
 */
#include "korvanel/audio/media/clip_audio_region.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "daw/core/fatal.h"
#include "daw/core/saturating.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvanel::audio::media {
namespace {

// Folds `count` frames at `frames` into min and max.
void fold_frames(const float* frames, std::uint64_t count, float& low, float& high) {
  // The vector path leaves `i` at the first frame it did not handle, and the scalar loop below
  // goes on from there.
  std::uint64_t i = 0;
#if defined(__SSE2__)
  if (count >= 4) {
    // -0.0f has only the sign bit set, so andnot with it clears each sign bit and gives the
    // absolute value.
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 lo = _mm_set1_ps(low);
    __m128 hi = _mm_set1_ps(high);
    for (; i + 4 <= count; i += 4) {
      const __m128 a = _mm_loadu_ps(frames + 2 * i);      // L0 R0 L1 R1
      const __m128 b = _mm_loadu_ps(frames + 2 * i + 4);  // L2 R2 L3 R3
      // Takes elements 0 and 2 of `a`, then elements 0 and 2 of `b`, which gives L0 L1 L2 L3; the
      // next line takes the odd elements to get the right channel.
      const __m128 left = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 right = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
      // |left| >= |right| is false for NaN, which picks the right sample.
      const __m128 take_left = _mm_cmpge_ps(_mm_andnot_ps(sign, left), _mm_andnot_ps(sign, right));
      // A bitwise select: where the compare mask is all ones the left sample is taken, elsewhere
      // the right one.
      const __m128 value = _mm_or_ps(_mm_and_ps(take_left, left), _mm_andnot_ps(take_left, right));
      // minps(v, m) answers m unless v < m, so a NaN value moves nothing.
      lo = _mm_min_ps(value, lo);
      hi = _mm_max_ps(value, hi);
    }
    // The incoming low and high were broadcast to every lane, so folding the four lanes still
    // takes them into account.
    alignas(16) float lows[4];
    alignas(16) float highs[4];
    _mm_store_ps(lows, lo);
    _mm_store_ps(highs, hi);
    low = std::min(std::min(lows[0], lows[1]), std::min(lows[2], lows[3]));
    high = std::max(std::max(highs[0], highs[1]), std::max(highs[2], highs[3]));
  }
#endif
  for (; i < count; ++i) {
    const float left = frames[2 * i];
    const float right = frames[2 * i + 1];
    // Uses the same rule as the vector path: a tie goes to left. Comparisons with NaN are false,
    // so a NaN value leaves low and high as they are.
    const float value = std::abs(left) >= std::abs(right) ? left : right;
    if (value < low) low = value;
    if (value > high) high = value;
  }
}

}  // namespace

ClipRegion clip_used_region(std::uint64_t file_frames, std::int64_t source_offset,
                            std::optional<std::uint64_t> length) {
  ClipRegion region;
  // A negative offset reads from frame 0 and becomes lead-in instead.
  region.requested_start = source_offset > 0 ? static_cast<std::uint64_t>(source_offset) : 0;
  // Negates without overflow, even for INT64_MIN. For offset -5: -(-4) is 4, plus 1 gives a
  // lead-in of 5.
  region.lead_in = source_offset < 0 ? static_cast<std::uint64_t>(-(source_offset + 1)) + 1 : 0;
  // Clamping keeps `available` from going below zero. For a 100-frame file at offset 150, start is
  // 100 and available is 0.
  region.start = std::min(region.requested_start, file_frames);
  const std::uint64_t available = file_frames - region.start;
  // The end counts from the signed offset, so lead-in uses up part of the length. Offset -5 with
  // length 20 gives end 15 and requested_length 15, which is 5 lead-in frames plus 15 file frames.
  if (length) {
    // offset + length, saturated to the signed range, less the start: never below 0.
    const std::int64_t end =
        daw::saturating_add(source_offset, static_cast<std::int64_t>(std::min<std::uint64_t>(
                                               *length, std::numeric_limits<std::int64_t>::max())));
    const auto first = static_cast<std::int64_t>(region.requested_start);
    region.requested_length = end > first ? static_cast<std::uint64_t>(end - first) : 0;
    region.count = std::min(*region.requested_length, available);
  } else {
    // With no length, the clip runs to the end of the file.
    region.count = available;
  }
  return region;
}

std::vector<float> peak_buckets(std::span<const float> samples, std::uint64_t start,
                                std::uint64_t count, std::uint32_t bucket_count) {
  // Bounds are checked in whole frames without adding start and count, which could overflow. An
  // odd trailing float is never read.
  if (start > samples.size() / 2 || count > samples.size() / 2 - start) {
    daw::fatal("peak_buckets: frames outside the samples");
  }
  // Zero buckets count as one.
  const std::uint32_t buckets = std::max<std::uint32_t>(bucket_count, 1);
  std::vector<float> out(2 * static_cast<std::size_t>(buckets), 0.0f);
  if (count == 0) return out;
  // The width is never below one frame. With 10 frames in 4 buckets (width 2.5) the ranges are
  // [0,2), [2,5), [5,7) and [7,10). With 3 frames in 8 buckets, buckets 3 to 7 are empty and stay
  // 0.
  const double width = std::max(static_cast<double>(count) / buckets, 1.0);
  const float* frames = samples.data() + 2 * start;
  for (std::uint32_t i = 0; i < buckets; ++i) {
    const auto begin = std::min(daw::saturating_cast<std::uint64_t>(std::floor(i * width)), count);
    const auto end =
        std::min(daw::saturating_cast<std::uint64_t>(std::floor((i + 1.0) * width)), count);
    if (begin >= end) continue;
    // Starting both at 0 keeps low <= 0 <= high for every bucket.
    float low = 0.0f;
    float high = 0.0f;
    fold_frames(frames + 2 * begin, end - begin, low, high);
    out[2 * static_cast<std::size_t>(i)] = low;
    out[2 * static_cast<std::size_t>(i) + 1] = high;
  }
  return out;
}

float peak_level(std::span<const float> samples, std::uint64_t start, std::uint64_t count) {
  if (start > samples.size() / 2 || count > samples.size() / 2 - start) {
    daw::fatal("peak_level: frames outside the samples");
  }
  float peak = 0.0f;
  const float* p = samples.data() + 2 * start;
  // Scans both channels. A NaN magnitude never compares greater, and a count of 0 returns 0.
  for (std::uint64_t i = 0; i < 2 * count; ++i) {
    const float magnitude = std::abs(p[i]);
    if (magnitude > peak) peak = magnitude;
  }
  return peak;
}

}  // namespace korvanel::audio::media
