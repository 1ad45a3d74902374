#include "daw/audio_graph/soundtouch_stretcher.h"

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

using stretch_testing::Blocks;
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
using stretch_testing::play;
using stretch_testing::play_after_reset;
using stretch_testing::play_large_calls;
using stretch_testing::Played;
using stretch_testing::rms;
using stretch_testing::shared_sine;
using stretch_testing::Steps;
using stretch_testing::steps;
using stretch_testing::tone_onset_after_seek;
using stretch_testing::window_rms_range;

std::unique_ptr<SoundTouchStretcher> live() {
  return std::make_unique<SoundTouchStretcher>(StretchConfig::live(kRate));
}

Played play_steady(double rate, std::size_t block, std::size_t frames) {
  return stretch_testing::play_steady(live(), rate, block, frames);
}

// Block sizes from 1 to 1,500 frames in a fixed pseudo-random order.
std::size_t varying_block(std::size_t index) {
  std::uint64_t x = (index + 1) * 0x9E3779B97F4A7C15ULL;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 32;
  return 1 + static_cast<std::size_t>(x % 1500);
}

TEST(SoundTouchStretcher, MapsTheConfigurationOntoTheLibrary) {
  // Sequence = interval + overlap; seek window and overlap are the library's 15 ms and 8 ms.
  struct Case {
    StretchConfig config;
    SoundTouchStretcher::Shape shape;
  };
  const Case cases[] = {
      {StretchConfig::live(48000), {2304, 720, 384}},
      {StretchConfig::offline(48000), {1824, 720, 384}},
      {StretchConfig::live(44100), {2116, 661, 352}},
      {StretchConfig::live(96000), {4608, 1440, 768}},
      // Above the library's 192 kHz it is told half the rate and twice the times.
      {StretchConfig::live(384000), {18432, 5760, 3072}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SoundTouchStretcher::shape_for(c.config), c.shape) << c.config.sample_rate;
  }
  SoundTouchStretcher high(StretchConfig::live(384000));
  EXPECT_EQ(high.shape(), cases[4].shape);
  EXPECT_GT(high.latency().input, 0u);
}

TEST(SoundTouchStretcher, FixesItsLatencyAtCreation) {
  SoundTouchStretcher stretcher(StretchConfig::live(kRate));
  const StretchLatency latency = stretcher.latency();
  // The pre-roll covers the library's input before a sequence at the highest tempo:
  // 4.2 × (2304 − 384) + 384 + 720 frames; the output trails by more than the cushion.
  EXPECT_GE(latency.input, 9168u);
  EXPECT_LT(latency.input, 9300u);
  EXPECT_EQ(stretcher.cushion_frames(), 2u * (2304 - 384));
  EXPECT_GT(latency.output, stretcher.cushion_frames());
  EXPECT_LT(latency.output, stretcher.cushion_frames() + 4000);

  std::vector<float> input(4000 * 2, 0.25F);
  std::vector<float> out(1000 * 2);
  stretcher.seek(input, 0.5);
  stretcher.process(std::span<const float>(input).first(1000), out);
  stretcher.reset();
  EXPECT_EQ(stretcher.latency(), latency);
  EXPECT_EQ(SoundTouchStretcher(StretchConfig::live(kRate)).latency(), latency);
}

TEST(SoundTouchStretcher, WritesEveryFrameOfEveryBlock) {
  for (double rate : {0.25, 0.5, 0.8, 1.0, 1.25, 2.0, 4.0}) {
    for (std::size_t block : {1u, 64u, 101u, 512u, 4096u, 8192u}) {
      const Played p = play_steady(rate, block, block == 1 ? 12000 : 24576);
      EXPECT_EQ(p.unwritten, 0u) << rate << " " << block;
      EXPECT_EQ(p.underruns, 0u) << rate << " " << block;
    }
    // Block sizes changing on every call.
    const Played p = play(
        live(), [rate](std::size_t) { return rate; }, varying_block, 96000);
    EXPECT_EQ(p.unwritten, 0u) << rate;
    EXPECT_EQ(p.underruns, 0u) << rate;
    EXPECT_NEAR(static_cast<double>(p.consumed), p.consumed_expected, 1.0) << rate;
  }
}

TEST(SoundTouchStretcher, KeepsPitchEnergyAndContinuity) {
  struct Case {
    double rate;
    std::size_t block;  // 0: varying
  };
  const Case cases[] = {{1.25, 512}, {1.25, 64}, {1.25, 0},  {0.5, 256},
                        {2.0, 1024}, {4.0, 128}, {1.0, 512}, {0.25, 4096}};
  for (const Case& c : cases) {
    const std::size_t frames = 48000;
    const Played p = c.block == 0
                         ? play(
                               live(), [&](std::size_t) { return c.rate; }, varying_block, frames)
                         : play_steady(c.rate, c.block, frames);
    // Judged once the output is past the stretcher's latency.
    const std::size_t from = 9600;
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " block " << c.block);
    EXPECT_NEAR(frequency(p.left, from, frames), kHz, kHz * 0.01);
    EXPECT_NEAR(frequency(p.right, from, frames), kHz, kHz * 0.01);
    EXPECT_NEAR(rms(p.left, from, frames), kRms, kRms * 0.05);
    EXPECT_NEAR(rms(p.right, from, frames), 0.5 * kRms, 0.5 * kRms * 0.05);
    const auto [low, high] = window_rms_range(p.left, from, frames);
    EXPECT_GT(low, kRms * 0.9);
    EXPECT_LT(high, kRms * 1.1);
    const Steps s = steps(p.left, from, frames, p.edges);
    EXPECT_LT(s.anywhere, kSineStep * 1.25);
    EXPECT_LT(s.at_edges, kSineStep * 1.25);
    // The source advanced by rate × output frames.
    EXPECT_NEAR(static_cast<double>(p.consumed), p.consumed_expected, 1.0);
  }
}

TEST(SoundTouchStretcher, KeepsTheLevelAfterASpeedChange) {
  // The speed changes half a second in; the tone must come back to its level and pitch
  // within 0.2 s and stay there, with every frame written.
  struct Case {
    double before;
    double after;
    std::size_t block;  // 0: varying
  };
  const Case cases[] = {{1.25, 0.8, 512}, {1.0, 1.5, 512},  {0.8, 1.25, 64},  {1.25, 1.3, 0},
                        {4.0, 0.25, 512}, {0.25, 4.0, 512}, {1.0, 2.0, 4096}, {2.0, 0.5, 0}};
  for (const Case& c : cases) {
    const std::size_t change = 24000;
    const std::size_t frames = 96000;
    const Played p = play(
        live(), [&](std::size_t at) { return at < change ? c.before : c.after; },
        c.block == 0 ? Blocks(varying_block) : [&](std::size_t) { return c.block; }, frames);
    SCOPED_TRACE(testing::Message() << c.before << " -> " << c.after << " block " << c.block);
    EXPECT_EQ(p.unwritten, 0u);
    EXPECT_EQ(p.underruns, 0u);
    const std::size_t settled = change + 9600;
    const auto [low, high] = window_rms_range(p.left, settled, frames);
    EXPECT_GT(low, kRms * 0.85);
    EXPECT_LT(high, kRms * 1.15);
    EXPECT_NEAR(frequency(p.left, settled, frames), kHz, kHz * 0.01);
    const Steps s = steps(p.left, settled, frames, p.edges);
    EXPECT_LT(s.at_edges, kSineStep * 1.25);
  }
}

TEST(SoundTouchStretcher, SourceFramesComeOutAfterTheOutputLatencyAtSpeedOne) {
  // After a seek to kStart, the tone at kStart + kOnset starts output latency + kOnset frames
  // into the output, give or take the splice search.
  SoundTouchStretcher stretcher(StretchConfig::live(kRate));
  EXPECT_NEAR(static_cast<double>(tone_onset_after_seek(stretcher)),
              static_cast<double>(stretcher.latency().output + kOnset),
              static_cast<double>(stretcher.shape().seek));
}

TEST(SoundTouchStretcher, AnswersSilenceUntilItsFirstOutputAfterAReset) {
  SoundTouchStretcher stretcher(StretchConfig::live(kRate));
  const std::vector<float> left = play_after_reset(stretcher, 600);
  EXPECT_EQ(left.front(), 0.0F);
  EXPECT_EQ(stretcher.underruns(), 0u);
  // Once the tone is there it stays.
  const std::size_t first = first_sound(left);
  ASSERT_LT(first + 8192, left.size());
  EXPECT_NEAR(rms(left, first + 4096, left.size()), kRms, kRms * 0.05);
}

TEST(SoundTouchStretcher, ASeekForgetsThePreviousStream) {
  // A stream of silence, then a seek into the tone: the tone comes out after the latency,
  // with nothing of the silence left over once it has started.
  SoundTouchStretcher stretcher(StretchConfig::live(kRate));
  const PcmBuffer& pcm = shared_sine();
  std::vector<float> silence(2000 * 2, 0.0F);
  std::vector<float> out(1600 * 2);
  for (int block = 0; block < 20; ++block)
    stretcher.process(silence, out);

  std::vector<float> pre_roll(stretcher.latency().input * 2);
  pcm.read_stereo(kStart - static_cast<std::int64_t>(pre_roll.size() / 2), pre_roll.data(),
                  pre_roll.size());
  stretcher.seek(pre_roll, 1.25);
  std::vector<float> in(640 * 2);
  std::vector<float> left;
  for (std::int64_t block = 0; block < 40; ++block) {
    pcm.read_stereo(kStart + block * 640, in.data(), in.size());
    out.resize(512 * 2);
    stretcher.process(in, out);
    for (std::size_t k = 0; k < 512; ++k)
      left.push_back(out[2 * k]);
  }
  // The pre-roll is the tone too, so the output starts with it.
  EXPECT_GT(rms(left, 0, 2048), kRms * 0.8);
  const auto [low, high] = window_rms_range(left, 0, left.size());
  EXPECT_GT(low, kRms * 0.9);
  EXPECT_LT(high, kRms * 1.1);
  EXPECT_EQ(stretcher.underruns(), 0u);
}

TEST(SoundTouchStretcher, SplitsCallsLargerThanItsMaximum) {
  SoundTouchStretcher stretcher(StretchConfig::live(kRate), 1000);
  const stretch_testing::LargeCalls played = play_large_calls(stretcher, 6);
  for (const std::size_t unwritten : played.unwritten)
    EXPECT_EQ(unwritten, 0u);
  EXPECT_EQ(stretcher.underruns(), 0u);
  EXPECT_NEAR(rms(played.left, 10000, played.left.size()), kRms, kRms * 0.05);
}

TEST(SoundTouchStretcher, ToleratesEmptyAndOddBuffers) {
  SoundTouchStretcher stretcher(StretchConfig::live(kRate));
  check_tolerates_odd_buffers(stretcher);
}

TEST(SoundTouchStretcher, ProcessesSeeksAndResetsWithoutAllocating) {
  SoundTouchStretcher stretcher(StretchConfig::live(kRate));
  check_runs_without_allocating(stretcher);
}

}  // namespace
}  // namespace daw::audio_graph
