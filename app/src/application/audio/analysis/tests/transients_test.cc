/*
 * Pins the onset curve and the peak picking behind transient detection. onset_hop sets the hop
 * length, and transient_envelope turns each whole hop of interleaved stereo into the positive rise
 * of its peak magnitude. pick_transients keeps peaks above a threshold built from the multiplier
 * and the curve's mean, spaced by a minimum gap. analyze_transients maps a sensitivity to that
 * multiplier and caps the count.
 */
#include "korvanel/audio/analysis/transients.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "click_track.h"

namespace korvanel::audio::analysis {
namespace {

using testing::click;
using testing::silence;

constexpr std::uint64_t kHop48k = 240;

std::vector<std::uint64_t> frames_of(const std::vector<TransientPeak>& peaks) {
  std::vector<std::uint64_t> frames;
  for (const TransientPeak& p : peaks)
    frames.push_back(p.frame);
  return frames;
}

// Picks over the whole buffer, from frame 0 with no frame count, and keeps only the frames.
std::vector<std::uint64_t> picked(const std::vector<float>& samples, float multiplier = 3.0f,
                                  std::uint32_t rate = 48000) {
  return frames_of(pick_transients(samples, 0, std::nullopt, rate, multiplier));
}

// The hop is rate / 200, truncated and never below 1.
TEST(OnsetHop, IsFiveMillisecondsTruncated) {
  EXPECT_EQ(onset_hop(48000), 240u);
  EXPECT_EQ(onset_hop(96000), 480u);
  EXPECT_EQ(onset_hop(44100), 220u);  // 220.5
  EXPECT_EQ(onset_hop(22050), 110u);
  EXPECT_EQ(onset_hop(100), 1u);  // 0.5 truncates to 0, raised to 1
  EXPECT_EQ(onset_hop(0), 1u);
}

// Each hop's value is its peak absolute sample over both channels minus the previous hop's peak,
// floored at 0. Peaks 0, 0.5, 0.75, 0.25, 0, 1 give 0, 0.5, 0.25, 0 (a fall), 0 and 1.
TEST(TransientEnvelope, IsThePositiveRiseOfTheHopPeaks) {
  std::vector<float> samples = silence(6 * kHop48k);
  samples[2 * (1 * kHop48k + 7)] = -0.5f;      // hop 1: left -0.5
  samples[2 * (2 * kHop48k + 3) + 1] = 0.75f;  // hop 2: right 0.75
  samples[2 * (3 * kHop48k)] = 0.25f;          // hop 3 falls
  samples[2 * (5 * kHop48k + 239)] = 1.0f;     // hop 5, last frame
  const OnsetCurve curve = transient_envelope(samples, 0, std::nullopt, 48000);
  EXPECT_EQ(curve.hop, kHop48k);
  EXPECT_EQ(curve.values, (std::vector<float>{0.0f, 0.5f, 0.25f, 0.0f, 0.0f, 1.0f}));
}

// NaN, both infinities and subnormals are treated as silence, so hops 1 and 2 stay 0. The smallest
// normal float in hop 3 counts as a rise.
TEST(TransientEnvelope, CountsOnlyNormalSamples) {
  std::vector<float> samples = silence(4 * kHop48k);
  samples[2 * kHop48k] = std::numeric_limits<float>::quiet_NaN();
  samples[2 * kHop48k + 1] = std::numeric_limits<float>::infinity();
  samples[2 * 2 * kHop48k] = -std::numeric_limits<float>::infinity();
  samples[2 * 2 * kHop48k + 1] = std::numeric_limits<float>::denorm_min();
  samples[2 * 3 * kHop48k] = std::numeric_limits<float>::min();  // smallest normal counts
  const OnsetCurve curve = transient_envelope(samples, 0, std::nullopt, 48000);
  EXPECT_EQ(curve.values,
            (std::vector<float>{0.0f, 0.0f, 0.0f, std::numeric_limits<float>::min()}));
}

TEST(TransientEnvelope, RegionEdges) {
  const std::vector<float> samples = silence(10 * kHop48k);
  // Fewer than 3 whole hops, a zero rate, an empty region: an empty curve with its hop.
  EXPECT_TRUE(transient_envelope(silence(3 * kHop48k - 1), 0, std::nullopt, 48000).values.empty());
  // 2 × 240 + 239 = 719 frames, one short of three hops.
  EXPECT_EQ(transient_envelope(samples, 0, 2 * kHop48k + 239, 48000).values.size(), 0u);
  EXPECT_EQ(transient_envelope(samples, 0, std::nullopt, 0).values.size(), 0u);
  const OnsetCurve beyond = transient_envelope(samples, 11 * kHop48k, std::nullopt, 48000);
  EXPECT_TRUE(beyond.values.empty());
  EXPECT_EQ(beyond.hop, kHop48k);
  // A count past the end is cut to what remains; a trailing partial hop is dropped.
  EXPECT_EQ(transient_envelope(samples, 5 * kHop48k + 1, 100 * kHop48k, 48000).values.size(), 4u);
  // An odd sample count ignores the last sample.
  std::vector<float> odd = silence(3 * kHop48k);
  odd.push_back(1.0f);
  EXPECT_EQ(transient_envelope(odd, 0, std::nullopt, 48000).values,
            (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

// No multiplier, whether zero, negative or NaN, lets silence through, so picking has a floor
// beside the mean-based threshold.
TEST(PickTransients, SilenceNeverReaches0_01) {
  const std::vector<float> samples = silence(200 * kHop48k);
  for (const float multiplier : {0.0f, 1.2f, 6.0f, -1.0f}) {
    EXPECT_TRUE(picked(samples, multiplier).empty());
  }
  EXPECT_TRUE(picked(samples, std::numeric_limits<float>::quiet_NaN()).empty());
}

// A click at hop 5 (1,200 frames) comes before the 10-hop minimum gap and is dropped. One at frame
// 2897 is reported at 2880, the start of its hop 12.
TEST(PickTransients, FirstTransientIsAtLeastTheMinimumGapIn) {
  std::vector<float> early = silence(100 * kHop48k);
  click(early, 5 * kHop48k);
  EXPECT_TRUE(picked(early).empty());
  std::vector<float> later = silence(100 * kHop48k);
  click(later, 12 * kHop48k + 17);
  EXPECT_EQ(picked(later), (std::vector<std::uint64_t>{2880}));
}

// At 48 kHz, 50 ms is 2,400 frames, or 10 hops: clicks 8 hops apart keep only the first, and
// clicks 10 apart keep both. The gap counts from the last kept pick, so at 44.1 kHz hop 21 is
// dropped while hop 31, 19 after hop 12, stays.
TEST(PickTransients, MinimumGapIsFiftyMilliseconds) {
  std::vector<float> close = silence(100 * kHop48k);
  click(close, 12 * kHop48k);
  click(close, 20 * kHop48k);
  EXPECT_EQ(picked(close), (std::vector<std::uint64_t>{12 * kHop48k}));
  std::vector<float> apart = silence(100 * kHop48k);
  click(apart, 12 * kHop48k);
  click(apart, 22 * kHop48k);
  EXPECT_EQ(picked(apart), (std::vector<std::uint64_t>{12 * kHop48k, 22 * kHop48k}));
  // 44.1 kHz: 2205 / 220 = 10 hops as well.
  std::vector<float> slow = silence(100 * 220);
  click(slow, 12 * 220);
  click(slow, 21 * 220);
  click(slow, 31 * 220);
  EXPECT_EQ(picked(slow, 3.0f, 44100), (std::vector<std::uint64_t>{12 * 220, 31 * 220}));
}

TEST(PickTransients, ASpreadRiseIsReportedOnceAtItsLargestStep) {
  std::vector<float> samples = silence(100 * kHop48k);
  // Hop peaks 0.1, 0.3, 0.8, 0.9: onset values 0.1, 0.2, 0.5, 0.1.
  const float levels[] = {0.1f, 0.3f, 0.8f, 0.9f};
  for (int i = 0; i < 4; ++i) {
    // Each level is written to every later hop too, so the peak holds instead of falling back, and
    // later levels overwrite earlier ones.
    for (std::uint64_t hop = 20 + static_cast<std::uint64_t>(i); hop < 100; ++hop)
      samples[2 * hop * kHop48k] = levels[i];
  }
  const auto peaks = pick_transients(samples, 0, std::nullopt, 48000, 3.0f);
  ASSERT_EQ(peaks.size(), 1u);
  EXPECT_EQ(peaks[0].frame, 22 * kHop48k);
  EXPECT_FLOAT_EQ(peaks[0].strength, 0.8f - 0.3f);
}

TEST(PickTransients, OnAPlateauTheFirstPassingIndexWinsAndLaterOnesWaitForTheGap) {
  // Onset values 0.0625 at hops 12 to 30 (a steady climb): the first is taken, then the
  // first one a whole gap later, as each index ties its neighbours.
  std::vector<float> samples = silence(100 * kHop48k);
  // Hop h peaks at 0.0625 × (h − 11), so each of hops 12 to 30 rises by exactly 0.0625. That is
  // far above the mean of 19 × 0.0625 / 100 ≈ 0.012 at multiplier 1.
  for (std::uint64_t hop = 12; hop <= 30; ++hop)
    samples[2 * hop * kHop48k] = 0.0625f * static_cast<float>(hop - 11);
  const auto frames = picked(samples, 1.0f);
  EXPECT_EQ(frames, (std::vector<std::uint64_t>{12 * kHop48k, 22 * kHop48k}));
}

TEST(PickTransients, RegionsCountFromTheirStart) {
  std::vector<float> samples = silence(200 * kHop48k);
  click(samples, 60 * kHop48k);
  // The region runs from hop 30 for 100 hops, and the click at hop 60 comes back as 30 hops,
  // counted from the region's start. A start past the end, or a zero rate, yields nothing.
  const auto peaks = pick_transients(samples, 30 * kHop48k, 100 * kHop48k, 48000, 3.0f);
  EXPECT_EQ(frames_of(peaks), (std::vector<std::uint64_t>{30 * kHop48k}));
  EXPECT_TRUE(pick_transients(samples, 300 * kHop48k, std::nullopt, 48000, 3.0f).empty());
  EXPECT_TRUE(pick_transients(samples, 0, std::nullopt, 0, 3.0f).empty());
}

// Clicks every 60 hops from hop 20 with rising levels except two equal ones.
std::vector<float> graded_clicks(std::vector<float> levels) {
  // Room for 20 + 60n hops leaves 60 silent hops after the last click.
  std::vector<float> samples = silence((20 + 60 * levels.size()) * kHop48k);
  for (std::size_t i = 0; i < levels.size(); ++i)
    click(samples, (20 + 60 * i) * kHop48k, levels[i]);
  return samples;
}

// The clicks sit at hops 20, 80, 140, 200, 260 and 320. Keeping three takes the two 0.9 clicks and
// the 0.7 click, returned by time rather than by strength. A cap of 0 is truncated only when
// something was found to drop, so silence stays untruncated.
TEST(AnalyzeTransients, CapKeepsTheStrongestInTimeOrder) {
  const auto samples = graded_clicks({0.2f, 0.9f, 0.5f, 0.9f, 0.7f, 0.3f});
  const TransientAnalysis all = analyze_transients(samples, 48000, 1.0, 100);
  EXPECT_EQ(all.transient_frames.size(), 6u);
  EXPECT_FALSE(all.truncated);

  const TransientAnalysis three = analyze_transients(samples, 48000, 1.0, 3);
  EXPECT_EQ(three.transient_frames,
            (std::vector<std::uint64_t>{80 * kHop48k, 200 * kHop48k, 260 * kHop48k}));
  EXPECT_TRUE(three.truncated);
  // Two equally strong ones and room for one: the earlier wins.
  const TransientAnalysis one = analyze_transients(samples, 48000, 1.0, 1);
  EXPECT_EQ(one.transient_frames, (std::vector<std::uint64_t>{80 * kHop48k}));

  const TransientAnalysis none = analyze_transients(samples, 48000, 1.0, 0);
  EXPECT_TRUE(none.transient_frames.empty());
  EXPECT_TRUE(none.truncated);
  const TransientAnalysis quiet = analyze_transients(silence(1000), 48000, 1.0, 0);
  EXPECT_FALSE(quiet.truncated);
}

// Out-of-range sensitivities clamp, −1 to 0 and 2 to 1, but NaN and infinity fall back to 0.5, and
// the reported value is the one used. With a mean of 0.013, only the 0.0156 threshold lets the
// 0.04 click through, so only sensitivities 1.0 and 2.0 find two.
TEST(AnalyzeTransients, SensitivityMapsToTheThresholdAndIsReportedAsUsed) {
  // One strong click and one weak (0.04): the mean onset over 80 hops is 1.04 / 80; the
  // weak click passes only when 0.04 > multiplier x 0.013.
  std::vector<float> samples = silence(80 * kHop48k);
  click(samples, 20 * kHop48k, 1.0f);
  click(samples, 50 * kHop48k, 0.04f);
  struct Case {
    double sensitivity;
    double used;
    std::size_t found;
  };
  // Multipliers 6.0, 3.6, 1.2: thresholds 0.078, 0.0468, 0.0156.
  for (const Case c : {Case{-1.0, 0.0, 1}, Case{0.0, 0.0, 1}, Case{0.5, 0.5, 1},
                       Case{std::numeric_limits<double>::quiet_NaN(), 0.5, 1},
                       Case{std::numeric_limits<double>::infinity(), 0.5, 1}, Case{1.0, 1.0, 2},
                       Case{2.0, 1.0, 2}}) {
    const TransientAnalysis analysis = analyze_transients(samples, 48000, c.sensitivity, 8192);
    EXPECT_EQ(analysis.sensitivity, c.used) << c.sensitivity;
    EXPECT_EQ(analysis.transient_frames.size(), c.found) << c.sensitivity;
    EXPECT_EQ(analysis.source_frames, 80 * kHop48k);
    EXPECT_EQ(analysis.source_sample_rate, 48000u);
  }
}

}  // namespace
}  // namespace korvanel::audio::analysis
