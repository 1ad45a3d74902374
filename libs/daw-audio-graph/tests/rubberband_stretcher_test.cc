#include "daw/audio_graph/rubberband_stretcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "stretcher_test_support.h"

namespace daw::audio_graph {
namespace {

using stretch_testing::check_runs_without_allocating;
using stretch_testing::check_tolerates_odd_buffers;
using stretch_testing::first_sound;
using stretch_testing::frequency;
using stretch_testing::kHz;
using stretch_testing::kOnset;
using stretch_testing::kRate;
using stretch_testing::kRms;
using stretch_testing::kSineStep;
using stretch_testing::kStart;
using stretch_testing::play_after_reset;
using stretch_testing::play_large_calls;
using stretch_testing::Played;
using stretch_testing::rms;
using stretch_testing::shared_sine;
using stretch_testing::Steps;
using stretch_testing::steps;
using stretch_testing::tone_onset_after_seek;

Played play(const StretchConfig& config, double rate, std::size_t block, std::size_t frames) {
  return stretch_testing::play_steady(std::make_unique<RubberBandStretcher>(config), rate, block,
                                      frames);
}

TEST(RubberBandStretcher, PicksTheEngineAndFixesItsLatencyAtCreation) {
  struct Case {
    StretchConfig config;
    int engine;
  };
  const Case cases[] = {{StretchConfig::live(kRate), 2}, {StretchConfig::offline(kRate), 3}};
  for (const Case& c : cases) {
    RubberBandStretcher stretcher(c.config);
    EXPECT_EQ(stretcher.engine_version(), c.engine);
    const StretchLatency latency = stretcher.latency();
    // The pre-roll is at least an analysis window; the output trails by more than the cushion.
    EXPECT_GE(latency.input, 1024u);
    EXPECT_GT(latency.output, stretcher.cushion_frames());

    std::vector<float> input(4000 * 2, 0.25F);
    std::vector<float> out(1000 * 2);
    stretcher.seek(input, 0.5);
    stretcher.process(std::span<const float>(input).first(1000), out);
    stretcher.reset();
    EXPECT_EQ(stretcher.latency(), latency);
    EXPECT_EQ(RubberBandStretcher(c.config).latency(), latency);
  }
}

TEST(RubberBandStretcher, LiveWritesEveryFrameOfEveryBlock) {
  for (double rate : {0.25, 0.5, 0.8, 1.0, 1.25, 2.0, 4.0}) {
    for (std::size_t block : {1u, 64u, 101u, 512u, 4096u}) {
      const Played p = play(StretchConfig::live(kRate), rate, block, block == 1 ? 12000 : 24000);
      EXPECT_EQ(p.unwritten, 0u) << rate << " " << block;
      EXPECT_EQ(p.underruns, 0u) << rate << " " << block;
    }
  }
}

TEST(RubberBandStretcher, OfflineWritesEveryFrameOfEveryBlock) {
  for (double rate : {0.25, 1.0, 1.25, 4.0}) {
    for (std::size_t block : {64u, 4096u}) {
      const Played p = play(StretchConfig::offline(kRate), rate, block, 24000);
      EXPECT_EQ(p.unwritten, 0u) << rate << " " << block;
      EXPECT_EQ(p.underruns, 0u) << rate << " " << block;
    }
  }
}

TEST(RubberBandStretcher, KeepsPitchEnergyAndContinuity) {
  struct Case {
    StretchConfig config;
    double rate;
    std::size_t block;
  };
  const Case cases[] = {
      {StretchConfig::live(kRate), 1.25, 512},    {StretchConfig::live(kRate), 1.25, 64},
      {StretchConfig::live(kRate), 0.5, 256},     {StretchConfig::live(kRate), 2.0, 1024},
      {StretchConfig::live(kRate), 4.0, 128},     {StretchConfig::live(kRate), 1.0, 512},
      {StretchConfig::offline(kRate), 1.25, 512}, {StretchConfig::offline(kRate), 0.25, 4096},
  };
  for (const Case& c : cases) {
    const std::size_t frames = 48000;
    const Played p = play(c.config, c.rate, c.block, frames);
    // Judged once the output is past the stretcher's latency and the relock.
    const std::size_t from = 12000;
    SCOPED_TRACE(testing::Message()
                 << "engine " << (c.config.quality == StretchQuality::Live ? 2 : 3) << " rate "
                 << c.rate << " block " << c.block);
    EXPECT_NEAR(frequency(p.left, from, frames), kHz, kHz * 0.01);
    EXPECT_NEAR(frequency(p.right, from, frames), kHz, kHz * 0.01);
    EXPECT_NEAR(rms(p.left, from, frames), kRms, kRms * 0.1);
    EXPECT_NEAR(rms(p.right, from, frames), 0.5 * kRms, 0.5 * kRms * 0.1);
    const Steps s = steps(p.left, from, frames, p.edges);
    EXPECT_LT(s.anywhere, kSineStep * 1.25);
    EXPECT_LT(s.at_edges, kSineStep * 1.25);
    // The source advanced by rate × output frames.
    EXPECT_NEAR(static_cast<double>(p.consumed), c.rate * static_cast<double>(p.left.size()), 1.0);
  }
}

TEST(RubberBandStretcher, SourceFramesComeOutAfterTheOutputLatencyAtSpeedOne) {
  // After a seek to kStart, the tone at kStart + kOnset starts output latency + kOnset frames
  // into the output.
  for (const StretchConfig& config : {StretchConfig::live(kRate), StretchConfig::offline(kRate)}) {
    RubberBandStretcher stretcher(config);
    EXPECT_NEAR(static_cast<double>(tone_onset_after_seek(stretcher)),
                static_cast<double>(stretcher.latency().output + kOnset), 64.0);
  }
}

TEST(RubberBandStretcher, AnswersSilenceUntilItsFirstOutputAfterAReset) {
  RubberBandStretcher stretcher(StretchConfig::live(kRate));
  const std::vector<float> left = play_after_reset(stretcher, 400);
  EXPECT_EQ(left.front(), 0.0F);
  EXPECT_EQ(stretcher.underruns(), 0u);
  // Once the tone is there it stays.
  const std::size_t first = first_sound(left);
  ASSERT_LT(first + 8192, left.size());
  EXPECT_GT(rms(left, first + 4096, left.size()), 0.3);
}

TEST(RubberBandStretcher, SplitsCallsLargerThanItsMaximum) {
  RubberBandStretcher stretcher(StretchConfig::live(kRate), 1000);
  for (const std::size_t unwritten : play_large_calls(stretcher, 4).unwritten)
    EXPECT_EQ(unwritten, 0u);
  EXPECT_EQ(stretcher.underruns(), 0u);
}

TEST(RubberBandStretcher, ToleratesEmptyAndOddBuffers) {
  RubberBandStretcher stretcher(StretchConfig::live(kRate));
  check_tolerates_odd_buffers(stretcher);
}

TEST(RubberBandStretcher, ProcessesSeeksAndResetsWithoutAllocating) {
  for (const StretchConfig& config : {StretchConfig::live(kRate), StretchConfig::offline(kRate)}) {
    RubberBandStretcher stretcher(config);
    check_runs_without_allocating(stretcher);
  }
}

}  // namespace
}  // namespace daw::audio_graph
