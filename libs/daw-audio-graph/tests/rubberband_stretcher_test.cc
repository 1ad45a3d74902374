#include "daw/audio_graph/rubberband_stretcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "daw/audio_graph/clip_stretch_runtime.h"
#include "daw/audio_graph/pcm_source.h"
#include "realtime_guard.h"

// Rubber Band's output is checked for properties only (length, continuity, pitch, energy,
// timing), never for exact samples.

namespace daw::audio_graph {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr double kAmplitude = 0.5;
constexpr double kHz = 440.0;
// Where the sine starts in the source; the pre-roll before it is real audio too.
constexpr std::int64_t kStart = 20000;

PcmBuffer sine_pcm(std::uint64_t frames) {
  std::vector<float> samples(frames * 2);
  for (std::uint64_t k = 0; k < frames; ++k) {
    const double value =
        kAmplitude * std::sin(2.0 * std::numbers::pi * kHz * static_cast<double>(k) / kRate);
    samples[2 * k] = static_cast<float>(value);
    samples[2 * k + 1] = static_cast<float>(0.5 * value);
  }
  return PcmBuffer::from_samples(std::move(samples), kRate, 2);
}

// One sine for all tests: long enough for 1.5 s of output at speed 4.
const PcmBuffer& shared_sine() {
  static const PcmBuffer pcm = sine_pcm(kStart + 4 * 72000 + 8192 * 5);
  return pcm;
}

struct Played {
  std::vector<float> left;
  std::vector<float> right;
  std::uint64_t unwritten = 0;  // samples still holding the marker
  std::uint64_t underruns = 0;
  std::uint64_t consumed = 0;
};

// Plays the sine from kStart the way the mapped clip source does: reset, pre-roll of the
// input latency, seek, then blocks through the clip stretch runtime.
Played play(const StretchConfig& config, double rate, std::size_t block, std::size_t frames) {
  auto owned = std::make_unique<RubberBandStretcher>(config);
  const RubberBandStretcher& stretcher = *owned;
  ClipStretchRuntime runtime(std::move(owned), ClipStretchRuntime::kDefaultMaxBlock);
  const PcmBuffer& pcm = shared_sine();

  const std::uint64_t pre_roll = runtime.stretcher().latency().input;
  std::span<float> scratch = runtime.scratch().first(pre_roll * 2);
  pcm.read_stereo(kStart - static_cast<std::int64_t>(pre_roll), scratch.data(), scratch.size());
  runtime.stretcher().reset();
  runtime.clear_input_carry();
  runtime.stretcher().seek(scratch, rate);

  Played played;
  std::vector<float> out(block * 2);
  std::int64_t cursor = kStart;
  while (played.left.size() < frames) {
    std::fill(out.begin(), out.end(), std::numeric_limits<float>::quiet_NaN());
    const std::uint64_t n = runtime.process_block(rate, out, pcm, cursor);
    cursor += static_cast<std::int64_t>(n);
    played.consumed += n;
    for (std::size_t k = 0; k < block; ++k) {
      played.unwritten += std::isnan(out[2 * k]) + std::isnan(out[2 * k + 1]);
      played.left.push_back(out[2 * k]);
      played.right.push_back(out[2 * k + 1]);
    }
  }
  played.underruns = stretcher.underruns();
  return played;
}

// Frequency from the upward zero crossings in [from, to), interpolated between samples.
double frequency(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (std::size_t k = from; k + 1 < to; ++k) {
    if (x[k] < 0.0F && x[k + 1] >= 0.0F) {
      const double at = static_cast<double>(k) + x[k] / (x[k] - x[k + 1]);
      if (first < 0.0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return (crossings - 1) / (last - first) * kRate;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t k = from; k < to; ++k)
    sum += static_cast<double>(x[k]) * x[k];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// The largest sample-to-sample step in [from, to), and the largest one across a block edge.
struct Steps {
  double anywhere = 0.0;
  double at_edges = 0.0;
};

Steps steps(const std::vector<float>& x, std::size_t from, std::size_t to, std::size_t block) {
  Steps s;
  for (std::size_t k = from; k + 1 < to; ++k) {
    const double step = std::abs(static_cast<double>(x[k + 1]) - x[k]);
    s.anywhere = std::max(s.anywhere, step);
    if ((k + 1) % block == 0) s.at_edges = std::max(s.at_edges, step);
  }
  return s;
}

// The steepest step a clean sine of this amplitude takes.
constexpr double kSineStep = kAmplitude * 2.0 * std::numbers::pi * kHz / kRate;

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
    const double expected_rms = kAmplitude / std::numbers::sqrt2;
    EXPECT_NEAR(rms(p.left, from, frames), expected_rms, expected_rms * 0.1);
    EXPECT_NEAR(rms(p.right, from, frames), 0.5 * expected_rms, 0.5 * expected_rms * 0.1);
    const Steps s = steps(p.left, from, frames, c.block);
    EXPECT_LT(s.anywhere, kSineStep * 1.25);
    EXPECT_LT(s.at_edges, kSineStep * 1.25);
    // The source advanced by rate × output frames.
    EXPECT_NEAR(static_cast<double>(p.consumed), c.rate * static_cast<double>(p.left.size()), 1.0);
  }
}

TEST(RubberBandStretcher, SourceFramesComeOutAfterTheOutputLatencyAtSpeedOne) {
  // Silence up to kStart + 3000 in the source, then a tone: after a seek to kStart the tone
  // starts output latency + 3000 frames into the output.
  constexpr std::int64_t kOnset = 3000;
  std::vector<float> samples(static_cast<std::size_t>(kStart + 60000) * 2, 0.0F);
  for (std::int64_t k = kStart + kOnset; k < kStart + 60000; ++k) {
    const auto value = static_cast<float>(
        kAmplitude * std::sin(2.0 * std::numbers::pi * kHz * static_cast<double>(k) / kRate));
    samples[2 * static_cast<std::size_t>(k)] = value;
    samples[2 * static_cast<std::size_t>(k) + 1] = value;
  }
  const PcmBuffer pcm = PcmBuffer::from_samples(std::move(samples), kRate, 2);
  for (const StretchConfig& config : {StretchConfig::live(kRate), StretchConfig::offline(kRate)}) {
    RubberBandStretcher stretcher(config);
    const StretchLatency latency = stretcher.latency();
    std::vector<float> pre_roll(latency.input * 2);
    pcm.read_stereo(kStart - static_cast<std::int64_t>(latency.input), pre_roll.data(),
                    pre_roll.size());
    stretcher.seek(pre_roll, 1.0);
    std::vector<float> in(512 * 2);
    std::vector<float> out(512 * 2);
    std::int64_t onset = -1;
    for (std::int64_t block = 0; block < 40 && onset < 0; ++block) {
      pcm.read_stereo(kStart + block * 512, in.data(), in.size());
      stretcher.process(in, out);
      for (std::int64_t k = 0; k < 512 && onset < 0; ++k) {
        if (std::abs(out[2 * static_cast<std::size_t>(k)]) > 0.05F) onset = block * 512 + k;
      }
    }
    EXPECT_NEAR(static_cast<double>(onset), static_cast<double>(latency.output + kOnset), 64.0);
  }
}

TEST(RubberBandStretcher, AnswersSilenceUntilItsFirstOutputAfterAReset) {
  RubberBandStretcher stretcher(StretchConfig::live(kRate));
  const PcmBuffer& pcm = shared_sine();
  std::vector<float> in;
  std::vector<float> out(64 * 2);
  std::vector<float> left;
  std::int64_t cursor = kStart;
  stretcher.reset();
  for (int block = 0; block < 400; ++block) {
    // Speed 0.5: 32 source frames per block.
    in.resize(32 * 2);
    pcm.read_stereo(cursor, in.data(), in.size());
    cursor += 32;
    stretcher.process(in, out);
    for (std::size_t k = 0; k < 64; ++k)
      left.push_back(out[2 * k]);
  }
  EXPECT_EQ(left.front(), 0.0F);
  EXPECT_EQ(stretcher.underruns(), 0u);
  // Once the tone is there it stays.
  const auto first = static_cast<std::size_t>(
      std::find_if(left.begin(), left.end(), [](float v) { return std::abs(v) > 0.05F; }) -
      left.begin());
  ASSERT_LT(first + 8192, left.size());
  EXPECT_GT(rms(left, first + 4096, left.size()), 0.3);
}

TEST(RubberBandStretcher, SplitsCallsLargerThanItsMaximum) {
  RubberBandStretcher stretcher(StretchConfig::live(kRate), 1000);
  const PcmBuffer& pcm = shared_sine();
  std::vector<float> pre_roll(stretcher.latency().input * 2);
  pcm.read_stereo(0, pre_roll.data(), pre_roll.size());
  stretcher.seek(pre_roll, 1.5);
  std::vector<float> in(7500 * 2);
  std::vector<float> out(5000 * 2, std::numeric_limits<float>::quiet_NaN());
  for (int call = 0; call < 4; ++call) {
    pcm.read_stereo(static_cast<std::int64_t>(pre_roll.size() / 2) + call * 7500, in.data(),
                    in.size());
    std::fill(out.begin(), out.end(), std::numeric_limits<float>::quiet_NaN());
    stretcher.process(in, out);
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [](float v) { return std::isnan(v); }), 0);
  }
  EXPECT_EQ(stretcher.underruns(), 0u);
}

TEST(RubberBandStretcher, ToleratesEmptyAndOddBuffers) {
  RubberBandStretcher stretcher(StretchConfig::live(kRate));
  std::vector<float> input(301, 0.1F);  // 150 frames and a stray float
  std::vector<float> out(201, 7.0F);    // 100 frames and a stray float
  stretcher.process(input, out);
  EXPECT_EQ(out.back(), 7.0F);
  stretcher.process({}, out);
  stretcher.process(input, {});
  stretcher.seek({}, 2.0);
  stretcher.seek(input, std::numeric_limits<double>::quiet_NaN());
  stretcher.process(input, out);
  for (std::size_t i = 0; i + 1 < out.size(); ++i)
    ASSERT_TRUE(std::isfinite(out[i])) << i;
}

TEST(RubberBandStretcher, ProcessesSeeksAndResetsWithoutAllocating) {
  for (const StretchConfig& config : {StretchConfig::live(kRate), StretchConfig::offline(kRate)}) {
    RubberBandStretcher stretcher(config);
    const PcmBuffer& pcm = shared_sine();
    std::vector<float> in(4 * 8192 * 2 + 2);
    std::vector<float> out(8192 * 2);
    pcm.read_stereo(0, in.data(), in.size());
    const std::uint64_t pre_roll = stretcher.latency().input;
    korvanel::testing::RealtimeGuard guard;
    stretcher.seek(std::span<const float>(in).first(pre_roll * 2), 1.0);
    for (double rate : {1.0, 0.25, 4.0, 0.8, 1.3}) {
      for (std::size_t frames : {64u, 512u, 8192u, 1u}) {
        const auto n = static_cast<std::size_t>(rate * static_cast<double>(frames));
        stretcher.process(std::span<const float>(in).first(n * 2),
                          std::span<float>(out).first(frames * 2));
      }
      stretcher.seek(std::span<const float>(in).first(pre_roll * 2), rate);
    }
    stretcher.reset();
    stretcher.process(std::span<const float>(in).first(1024), std::span<float>(out).first(512));
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.violations(), 0u);
  }
}

}  // namespace
}  // namespace daw::audio_graph
