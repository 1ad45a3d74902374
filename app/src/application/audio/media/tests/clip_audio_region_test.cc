/*
 * Tests the clip region arithmetic and the peak summaries drawn over interleaved stereo float
 * samples. clip_used_region maps a clip's signed offset and optional length onto a file's frame
 * count, clamping at the file's ends and at the integer limits. peak_buckets splits a frame range
 * into buckets, each a (low, high) pair, and peak_level gives the largest magnitude. A plain
 * reference loop checks peak_buckets on random data at several alignments and bucket counts.
 */
#include "korvanel/audio/media/clip_audio_region.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace korvanel::audio::media {
namespace {

constexpr auto kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::int64_t kMinI64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

TEST(ClipUsedRegion, OffsetsAndLengthsOverTheFile) {
  struct Case {
    std::uint64_t file_frames;
    std::int64_t offset;
    std::optional<std::uint64_t> length;
    ClipRegion expected;
  };
  // Example: offset -100 with length 1000 starts at frame 0, uses 900 frames and carries 100 in
  // the last field; offset -2000 puts the whole length before the file, so nothing is used.
  const Case cases[] = {
      {5000, 0, std::nullopt, {0, std::nullopt, 0, 5000, 0}},
      {5000, 1000, 500, {1000, 500, 1000, 500, 0}},
      {5000, 4800, 500, {4800, 500, 4800, 200, 0}},
      {5000, -100, 1000, {0, 900, 0, 900, 100}},  // frames 0..899, shifted by 100
      {5000, -100, std::nullopt, {0, std::nullopt, 0, 5000, 100}},
      {5000, -2000, 1000, {0, 0, 0, 0, 2000}},
      {5000, 9000, 10, {9000, 10, 5000, 0, 0}},
      {5000, 10, 0, {10, 0, 10, 0, 0}},
      {5000, kMinI64, kMaxU64, {0, 0, 0, 0, std::uint64_t{1} << 63}},  // ends at -1
      {5000, -5, kMaxU64, {0, kMaxI64 - 5, 0, 5000, 5}},
      {5000, kMaxI64, kMaxU64, {static_cast<std::uint64_t>(kMaxI64), 0, 5000, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clip_used_region(c.file_frames, c.offset, c.length), c.expected)
        << c.offset << " " << c.length.value_or(0);
  }
}

// Frame f occupies samples 2f (left) and 2f+1 (right), the flat layout the peak functions read.
std::vector<float> frames(std::initializer_list<std::pair<float, float>> pairs) {
  std::vector<float> out;
  for (const auto& [left, right] : pairs) {
    out.push_back(left);
    out.push_back(right);
  }
  return out;
}

// Each bucket starts at (0, 0), so low never rises above zero and high never falls below it; the
// frame (0.5, -0.8) gives low -0.8 and high 0.
TEST(PeakBuckets, FrameValueIsTheLargerMagnitude) {
  const auto samples = frames(
      {{0.5f, -0.8f}, {0.5f, -0.5f}, {-0.25f, 0.125f}, {kNaN, 0.3f}, {0.9f, kNaN}, {kNaN, kNaN}});
  // One bucket per frame.
  EXPECT_EQ(peak_buckets(samples, 0, 6, 6),
            (std::vector<float>{-0.8f, 0.0f, 0.0f, 0.5f, -0.25f, 0.0f, 0.0f, 0.3f, 0.0f, 0.0f, 0.0f,
                                0.0f}));
  EXPECT_EQ(peak_buckets(samples, 0, 6, 1), (std::vector<float>{-0.8f, 0.5f}));
}

TEST(PeakBuckets, BucketEdges) {
  std::vector<float> ramp;
  for (int i = 1; i <= 10; ++i) {
    ramp.push_back(0.0625f * static_cast<float>(i));
    ramp.push_back(0.0f);
  }
  // Count 0 means one bucket.
  EXPECT_EQ(peak_buckets(ramp, 0, 10, 0).size(), 2u);
  // Ten frames in four buckets of 2.5: frames 0-1, 2-4, 5-6, 7-9.
  EXPECT_EQ(peak_buckets(ramp, 0, 10, 4),
            (std::vector<float>{0.0f, 0.125f, 0.0f, 0.3125f, 0.0f, 0.4375f, 0.0f, 0.625f}));
  // Fewer frames than buckets: one frame each, the rest (0, 0).
  EXPECT_EQ(peak_buckets(ramp, 7, 3, 5),
            (std::vector<float>{0.0f, 0.5f, 0.0f, 0.5625f, 0.0f, 0.625f, 0.0f, 0.0f, 0.0f, 0.0f}));
  // An empty range.
  EXPECT_EQ(peak_buckets(ramp, 10, 0, 3), std::vector<float>(6, 0.0f));
}

// The frame rule written out plainly, to check the vector path on every alignment.
std::vector<float> reference_buckets(const std::vector<float>& samples, std::uint64_t start,
                                     std::uint64_t count, std::uint32_t buckets) {
  std::vector<float> out(2 * buckets, 0.0f);
  // Width never drops below one frame, so with more buckets than frames each bucket takes one
  // frame; the trailing buckets are clamped to count, cover nothing and stay (0, 0).
  const double width = std::max(static_cast<double>(count) / buckets, 1.0);
  for (std::uint32_t b = 0; b < buckets; ++b) {
    // For 10 frames in 4 buckets, width 2.5 gives edges 0, 2, 5, 7, 10.
    const auto lo =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(b * width)), count);
    const auto hi =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor((b + 1.0) * width)), count);
    float low = 0.0f;
    float high = 0.0f;
    for (std::uint64_t f = start + lo; f < start + hi; ++f) {
      const float l = samples[2 * f];
      const float r = samples[2 * f + 1];
      // The test abs(l) >= abs(r) is false whenever either value is NaN, so the right channel is
      // taken. (NaN, 0.3) gives 0.3, while (0.9, NaN) gives NaN, which then fails both comparisons
      // below and adds nothing. A tie such as (0.5, -0.5) keeps the left value.
      const float v = std::abs(l) >= std::abs(r) ? l : r;
      if (v < low) low = v;
      if (v > high) high = v;
    }
    out[2 * b] = low;
    out[2 * b + 1] = high;
  }
  return out;
}

TEST(PeakBuckets, VectorPathMatchesTheFrameRule) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> level(-1.0f, 1.0f);
  std::vector<float> samples(2 * 4099);
  for (float& s : samples)
    s = level(random);
  // A NaN in each channel and a tied ± pair put the edge rules at fixed frames inside the random
  // data.
  samples[2 * 1000] = kNaN;
  samples[2 * 2001 + 1] = kNaN;
  samples[2 * 3000] = 0.5f;
  samples[2 * 3000 + 1] = -0.5f;
  // Starts 0, 1 and 3 shift the range's alignment in memory, and the count leaves two frames after
  // the range unread; 5000 buckets exceeds the frame count.
  for (const std::uint64_t start : {0u, 1u, 3u}) {
    for (const std::uint32_t buckets : {1u, 7u, 64u, 5000u}) {
      EXPECT_EQ(peak_buckets(samples, start, 4099 - start - 2, buckets),
                reference_buckets(samples, start, 4099 - start - 2, buckets))
          << start << " " << buckets;
    }
  }
}

TEST(PeakLevel, LargestMagnitudeOfEitherChannel) {
  const auto samples = frames({{0.25f, -0.75f}, {kNaN, 0.5f}, {0.1f, 0.9f}});
  // Over the first two frames, -0.75 outweighs 0.25 and the NaN frame contributes its 0.5, so the
  // result is 0.75.
  EXPECT_EQ(peak_level(samples, 0, 2), 0.75f);
  EXPECT_EQ(peak_level(samples, 1, 1), 0.5f);
  EXPECT_EQ(peak_level(samples, 0, 3), 0.9f);
  // An empty range answers 0.
  EXPECT_EQ(peak_level(samples, 3, 0), 0.0f);
}

}  // namespace
}  // namespace korvanel::audio::media
