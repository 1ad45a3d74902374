#include "daw/audio_graph/time_stretcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "daw/audio_graph/varispeed_stretcher.h"
#include "realtime_guard.h"
#include "stretcher_test_support.h"

namespace daw::audio_graph {
namespace {

using stretch_testing::frames_of;

std::vector<float> run(TimeStretcher& stretcher, const std::vector<float>& input,
                       std::size_t out_frames) {
  std::vector<float> out(out_frames * 2, 99.0F);
  stretcher.process(input, out);
  return out;
}

TEST(StretchConfig, FollowsTheSampleRate) {
  struct Case {
    StretchConfig config;
    StretchQuality quality;
    std::uint32_t rate;
    std::uint64_t block;
    std::uint64_t interval;
    bool split;
  };
  const Case cases[] = {
      {StretchConfig::live(48000), StretchQuality::Live, 48000, 4800, 1920, true},
      {StretchConfig::offline(48000), StretchQuality::Offline, 48000, 5760, 1440, false},
      {StretchConfig::live(44100), StretchQuality::Live, 44100, 4410, 1764, true},
      {StretchConfig::offline(44100), StretchQuality::Offline, 44100, 5292, 1323, false},
      // Truncated: 22,051 × 0.12 = 2,646.12, × 0.03 = 661.53.
      {StretchConfig::offline(22051), StretchQuality::Offline, 22051, 2646, 661, false},
      {StretchConfig::for_quality(StretchQuality::Live, 96000), StretchQuality::Live, 96000, 9600,
       3840, true},
      {StretchConfig::for_quality(StretchQuality::Offline, 96000), StretchQuality::Offline, 96000,
       11520, 2880, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.config.quality, c.quality);
    EXPECT_EQ(c.config.sample_rate, c.rate);
    EXPECT_EQ(c.config.block_frames, c.block) << c.rate;
    EXPECT_EQ(c.config.interval_frames, c.interval) << c.rate;
    EXPECT_EQ(c.config.split_computation, c.split);
  }
}

TEST(VarispeedStretcher, PassesEqualCountsThrough) {
  VarispeedStretcher stretcher;
  const std::vector<float> input = frames_of({1, 2, 3, 4});
  EXPECT_EQ(run(stretcher, input, 4), input);
}

TEST(VarispeedStretcher, InterpolatesAcrossCallsFromTheLastFrame) {
  VarispeedStretcher stretcher;
  // Twice as many output frames: positions −0.5, 0, 0.5, 1 with y[−1] = 0 (silence).
  EXPECT_EQ(run(stretcher, frames_of({2, 4}), 4), frames_of({1, 2, 3, 4}));
  // The next call starts from 4, the last frame of the previous one.
  EXPECT_EQ(run(stretcher, frames_of({8, 16}), 4), frames_of({6, 8, 12, 16}));
  // Half as many: positions 1 and 3.
  EXPECT_EQ(run(stretcher, frames_of({1, 2, 3, 4}), 2), frames_of({2, 4}));
  // Three out of two: positions −1/3, 1/3, 1 between 4 (last), 10 and 40.
  const std::vector<float> third = run(stretcher, frames_of({10, 40}), 3);
  const float f1 = static_cast<float>(2.0 / 3.0);
  const float f2 = static_cast<float>(1.0 / 3.0);
  EXPECT_EQ(third, frames_of({4.0F + (10.0F - 4.0F) * f1, 10.0F + (40.0F - 10.0F) * f2, 40.0F}));
  // No input: every output frame repeats the last frame.
  EXPECT_EQ(run(stretcher, {}, 3), frames_of({40, 40, 40}));
  // No output: the input still becomes the history.
  EXPECT_EQ(run(stretcher, frames_of({5, 6}), 0), std::vector<float>{});
  EXPECT_EQ(run(stretcher, frames_of({8}), 2), frames_of({7, 8}));
}

TEST(VarispeedStretcher, DelaysByTheOutputLatency) {
  VarispeedStretcher stretcher(StretchLatency{10, 3});
  EXPECT_EQ(stretcher.latency(), (StretchLatency{10, 3}));
  EXPECT_EQ(run(stretcher, frames_of({1, 2}), 2), frames_of({0, 0}));
  EXPECT_EQ(run(stretcher, frames_of({3, 4, 5, 6}), 4), frames_of({0, 1, 2, 3}));
  stretcher.reset();
  EXPECT_EQ(stretcher.reset_count(), 1u);
  EXPECT_EQ(run(stretcher, frames_of({7, 8, 9, 10}), 4), frames_of({0, 0, 0, 7}));
}

TEST(VarispeedStretcher, SeekIsAResetAndADiscardedPassAtSpeedOne) {
  const std::vector<float> pre_roll = frames_of({1, 2, 3, 4, 5});
  const std::vector<float> next = frames_of({6, 7, 8, 9, 10, 11});
  for (std::uint64_t delay : {0u, 2u, 8u}) {
    VarispeedStretcher seeked(StretchLatency{5, delay});
    VarispeedStretcher replayed(StretchLatency{5, delay});
    (void)run(seeked, frames_of({50, 60, 70}), 2);
    seeked.seek(pre_roll, 1.5);
    (void)run(replayed, pre_roll, 5);
    EXPECT_EQ(run(seeked, next, 4), run(replayed, next, 4)) << delay;
    EXPECT_EQ(seeked.seek_count(), 1u);
    EXPECT_EQ(seeked.last_seek_rate(), 1.5);
    EXPECT_EQ(seeked.last_seek_frames(), 5u);
  }
  // With a delay of 2 the first two frames after the seek are the pre-roll's last two.
  VarispeedStretcher stretcher(StretchLatency{5, 2});
  stretcher.seek(pre_roll, 1.0);
  EXPECT_EQ(run(stretcher, frames_of({6, 7}), 2), frames_of({4, 5}));
}

TEST(VarispeedStretcher, IgnoresATrailingOddFloat) {
  VarispeedStretcher stretcher;
  std::vector<float> input = frames_of({1, 2});
  input.push_back(123.0F);
  std::vector<float> out(5, 99.0F);
  stretcher.process(input, out);
  EXPECT_EQ(out, (std::vector<float>{1, -1, 2, -2, 99}));
}

TEST(VarispeedStretcher, RunsWithoutAllocating) {
  VarispeedStretcher stretcher(StretchLatency{100, 64});
  std::vector<float> input(4096 * 2, 0.5F);
  std::vector<float> out(1024 * 2);
  korvanel::testing::RealtimeGuard guard;
  stretcher.seek(input, 2.0);
  for (std::size_t n : {0u, 1u, 700u, 4096u}) {
    stretcher.process(std::span<const float>(input).first(n * 2), out);
  }
  stretcher.reset();
  EXPECT_EQ(guard.violations(), 0u);
}

}  // namespace
}  // namespace daw::audio_graph
