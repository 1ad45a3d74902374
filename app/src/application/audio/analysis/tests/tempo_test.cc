/*
 * Runs estimate_tempo on generated stereo click signals and pins its results. The tests cover the
 * two-second minimum, silence, steady and non-integer click periods, downbeats chosen by loudness,
 * and the bounds any candidate list keeps. The last test fixes tempo_preference_weight and the
 * order sort_tempo_candidates gives. Exact confidences and frames follow from where click_track
 * places each click.
 */
#include "korvanel/audio/analysis/tempo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "click_track.h"

namespace korvanel::audio::analysis {
namespace {

using testing::click_track;
using testing::silence;

// At 48 kHz, 95,520 frames is 1.99 s and 96,000 is exactly 2 s, so the limit is inclusive. A zero
// rate also counts as too short, and the source fields are filled either way.
TEST(EstimateTempo, UnderTwoSecondsIsTooShort) {
  const TempoAnalysis short_one = estimate_tempo(silence(95'520), 48000);  // 1.99 s
  EXPECT_EQ(short_one.status, AnalysisStatus::too_short);
  EXPECT_TRUE(short_one.bpm_candidates.empty());
  EXPECT_TRUE(short_one.downbeat_frame_candidates.empty());
  EXPECT_FALSE(short_one.variable_tempo_suspected);
  EXPECT_EQ(short_one.source_frames, 95'520u);
  EXPECT_EQ(short_one.source_sample_rate, 48000u);

  const TempoAnalysis two_seconds = estimate_tempo(silence(96'000), 48000);
  EXPECT_EQ(two_seconds.status, AnalysisStatus::ok);
  EXPECT_EQ(estimate_tempo(silence(96'000), 0).status, AnalysisStatus::too_short);
}

// Silence passes the length check but yields no candidates, and it is flagged as variable tempo.
TEST(EstimateTempo, SilenceIsFlatAndDoubtful) {
  const TempoAnalysis analysis = estimate_tempo(silence(3 * 48000), 48000);
  EXPECT_EQ(analysis.status, AnalysisStatus::ok);
  EXPECT_TRUE(analysis.bpm_candidates.empty());
  EXPECT_TRUE(analysis.downbeat_frame_candidates.empty());
  EXPECT_TRUE(analysis.variable_tempo_suspected);
  EXPECT_EQ(analysis.source_frames, 3u * 48000);
}

// A click every 24,000 frames at 48 kHz is one every 0.5 s, 120 BPM, and its half, 60, is the
// second candidate. The click at frame 0 is not a downbeat, so the four downbeats start at the
// second click.
TEST(EstimateTempo, SteadyClicksAt120Bpm) {
  const TempoAnalysis analysis = estimate_tempo(click_track(48000, 10.0, 24000.0), 48000);
  EXPECT_EQ(analysis.status, AnalysisStatus::ok);
  ASSERT_EQ(analysis.bpm_candidates.size(), 2u);
  EXPECT_DOUBLE_EQ(analysis.bpm_candidates[0].bpm, 120.0);
  EXPECT_DOUBLE_EQ(analysis.bpm_candidates[0].confidence, 18.0 / 18.05);
  EXPECT_DOUBLE_EQ(analysis.bpm_candidates[1].bpm, 60.0);
  EXPECT_DOUBLE_EQ(analysis.bpm_candidates[1].confidence, 17.0 / 17.1);
  EXPECT_EQ(analysis.downbeat_frame_candidates,
            (std::vector<std::uint64_t>{24000, 48000, 72000, 96000}));
  EXPECT_FALSE(analysis.variable_tempo_suspected);
  EXPECT_EQ(analysis.source_frames, 480'000u);
}

// The period is about 22,153.85 frames, so clicks land at 22154, 44308, 66462 and 88615. Each
// downbeat is the start of the 240-frame hop holding its click: 88615 / 240 = 369.2, and 369 × 240
// = 88560.
TEST(EstimateTempo, NonIntegerPeriodAt130BpmIsRefinedByTransients) {
  const TempoAnalysis analysis =
      estimate_tempo(click_track(48000, 10.0, 48000.0 * 60 / 130), 48000);
  ASSERT_EQ(analysis.bpm_candidates.size(), 2u);
  // The 20 transient pairs agree with the interpolated period; their mean is 22152 frames.
  EXPECT_DOUBLE_EQ(analysis.bpm_candidates[0].bpm, 60.0 * 48000 / 22152);
  EXPECT_NEAR(analysis.bpm_candidates[0].bpm, 130.0108, 5e-5);
  EXPECT_NEAR(analysis.bpm_candidates[0].confidence, 14.0 / 20.034, 1e-12);
  EXPECT_NEAR(analysis.bpm_candidates[1].bpm, 64.9371, 5e-5);
  EXPECT_NEAR(analysis.bpm_candidates[1].confidence, 12.0 / 19.0575, 1e-12);
  EXPECT_EQ(analysis.downbeat_frame_candidates,
            (std::vector<std::uint64_t>{22080, 44160, 66240, 88560}));
  EXPECT_FALSE(analysis.variable_tempo_suspected);
}

// Half of the loudest click is 0.5, so 0.6 counts as strong and 0.4 does not, which leaves the
// first, third and fifth clicks.
TEST(EstimateTempo, DownbeatsAreTheFirstStrongTransients) {
  // Clicks every half second from 0.5 s: loud on the first and fifth, quieter (0.6, above
  // half the loudest) on the third, weak (0.4) elsewhere.
  std::vector<float> samples = silence(3 * 48000);
  const float levels[] = {1.0f, 0.4f, 0.6f, 0.4f, 1.0f};
  for (std::size_t i = 0; i < 5; ++i)
    testing::click(samples, 24000 * (i + 1), levels[i]);
  const TempoAnalysis analysis = estimate_tempo(samples, 48000);
  EXPECT_EQ(analysis.downbeat_frame_candidates, (std::vector<std::uint64_t>{24000, 72000, 120000}));
}

TEST(EstimateTempo, CandidatesStayInRangeAndApart) {
  // Clicks of mixed loudness at 95 BPM with a pickup: whatever is found keeps the rules.
  std::vector<float> samples = click_track(44100, 12.0, 44100.0 * 60 / 95);
  // A 0.3 left-channel sample every 9,973 frames adds clicks off the beat grid.
  for (std::size_t i = 0; i < samples.size(); i += 2 * 9973)
    samples[i] = 0.3f;
  const TempoAnalysis analysis = estimate_tempo(samples, 44100);
  ASSERT_FALSE(analysis.bpm_candidates.empty());
  EXPECT_LE(analysis.bpm_candidates.size(), 15u);
  EXPECT_LE(analysis.downbeat_frame_candidates.size(), 4u);
  for (std::size_t i = 0; i < analysis.bpm_candidates.size(); ++i) {
    const double bpm = analysis.bpm_candidates[i].bpm;
    EXPECT_GE(bpm, 60.0);
    EXPECT_LE(bpm, 200.0);
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_GE(std::abs(analysis.bpm_candidates[j].bpm - bpm), 1.0);
  }
  EXPECT_NEAR(analysis.bpm_candidates[0].bpm, 95.0, 0.5);
}

// The weight is 1 at 120 BPM, about 0.36 one octave either way, and 0 at or below zero. The order
// below fits ranking by confidence times weight: 60 BPM scores about 0.9 × 0.36 ≈ 0.32, below 120
// BPM at 0.5.
TEST(SortTempoCandidates, WeighsTowards120Bpm) {
  EXPECT_DOUBLE_EQ(tempo_preference_weight(120.0), 1.0);
  EXPECT_NEAR(tempo_preference_weight(60.0), 0.36, 0.005);
  EXPECT_NEAR(tempo_preference_weight(240.0), 0.36, 0.005);
  EXPECT_EQ(tempo_preference_weight(0.0), 0.0);
  EXPECT_EQ(tempo_preference_weight(-5.0), 0.0);

  std::vector<TempoBpmCandidate> candidates = {
      {60.0, 0.9}, {180.0, 0.9}, {120.0, 0.5}, {90.0, 0.8}};
  sort_tempo_candidates(candidates);
  EXPECT_EQ(candidates,
            (std::vector<TempoBpmCandidate>{{90.0, 0.8}, {180.0, 0.9}, {120.0, 0.5}, {60.0, 0.9}}));
  // Equal scores: the slower tempo first.
  std::vector<TempoBpmCandidate> tied = {{140.0, 0.0}, {100.0, 0.0}};
  sort_tempo_candidates(tied);
  EXPECT_EQ(tied.front().bpm, 100.0);
}

}  // namespace
}  // namespace korvanel::audio::analysis
