#include "daw/audio_graph/soundtouch_stretcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "daw/audio_graph/clip_stretch_runtime.h"
#include "daw/audio_graph/pcm_source.h"
#include "realtime_guard.h"

// SoundTouch's output is checked for properties only (length, continuity, pitch, energy,
// timing), never for exact samples.

namespace daw::audio_graph {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr double kAmplitude = 0.5;
constexpr double kHz = 440.0;
// Where the sine starts in the source; the pre-roll before it is real audio too.
constexpr std::int64_t kStart = 20000;
constexpr double kRms = kAmplitude / std::numbers::sqrt2;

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
  std::vector<std::size_t> edges;  // output frames where a block ended
  std::uint64_t unwritten = 0;     // samples still holding the marker
  std::uint64_t underruns = 0;
  std::uint64_t consumed = 0;
  double consumed_expected = 0.0;  // Σ rate × block
};

using Schedule = std::function<double(std::size_t out_frame)>;
using Blocks = std::function<std::size_t(std::size_t index)>;

// Plays the sine from kStart the way the mapped clip source does: reset, pre-roll of the
// input latency, seek, then blocks through the clip stretch runtime, each at the rate the
// schedule gives for its first frame.
Played play(const Schedule& rate_at, const Blocks& block_at, std::size_t frames) {
  auto owned = std::make_unique<SoundTouchStretcher>(StretchConfig::live(kRate));
  const SoundTouchStretcher& stretcher = *owned;
  ClipStretchRuntime runtime(std::move(owned), ClipStretchRuntime::kDefaultMaxBlock);
  const PcmBuffer& pcm = shared_sine();

  const std::uint64_t pre_roll = runtime.stretcher().latency().input;
  std::span<float> scratch = runtime.scratch().first(pre_roll * 2);
  pcm.read_stereo(kStart - static_cast<std::int64_t>(pre_roll), scratch.data(), scratch.size());
  runtime.stretcher().reset();
  runtime.clear_input_carry();
  runtime.stretcher().seek(scratch, rate_at(0));

  Played played;
  std::vector<float> out;
  std::int64_t cursor = kStart;
  for (std::size_t index = 0; played.left.size() < frames; ++index) {
    const std::size_t block = block_at(index);
    const double rate = rate_at(played.left.size());
    out.assign(block * 2, std::numeric_limits<float>::quiet_NaN());
    const std::uint64_t n = runtime.process_block(rate, out, pcm, cursor);
    cursor += static_cast<std::int64_t>(n);
    played.consumed += n;
    played.consumed_expected += rate * static_cast<double>(block);
    for (std::size_t k = 0; k < block; ++k) {
      played.unwritten += std::isnan(out[2 * k]) + std::isnan(out[2 * k + 1]);
      played.left.push_back(out[2 * k]);
      played.right.push_back(out[2 * k + 1]);
    }
    played.edges.push_back(played.left.size());
  }
  played.underruns = stretcher.underruns();
  return played;
}

Played play_steady(double rate, std::size_t block, std::size_t frames) {
  return play([rate](std::size_t) { return rate; }, [block](std::size_t) { return block; }, frames);
}

// Block sizes from 1 to 1,500 frames in a fixed pseudo-random order.
std::size_t varying_block(std::size_t index) {
  std::uint64_t x = (index + 1) * 0x9E3779B97F4A7C15ULL;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 32;
  return 1 + static_cast<std::size_t>(x % 1500);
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

// The lowest and highest RMS of 100 ms windows in [from, to).
std::pair<double, double> window_rms_range(const std::vector<float>& x, std::size_t from,
                                           std::size_t to) {
  double low = std::numeric_limits<double>::infinity();
  double high = 0.0;
  for (std::size_t at = from; at + 4800 <= to; at += 4800) {
    const double value = rms(x, at, at + 4800);
    low = std::min(low, value);
    high = std::max(high, value);
  }
  return {low, high};
}

// The largest sample-to-sample step in [from, to), and the largest one across a block edge.
struct Steps {
  double anywhere = 0.0;
  double at_edges = 0.0;
};

Steps steps(const std::vector<float>& x, std::size_t from, std::size_t to,
            const std::vector<std::size_t>& edges) {
  Steps s;
  for (std::size_t k = from; k + 1 < to; ++k)
    s.anywhere = std::max(s.anywhere, std::abs(static_cast<double>(x[k + 1]) - x[k]));
  for (const std::size_t edge : edges) {
    if (edge <= from || edge >= to) continue;
    s.at_edges = std::max(s.at_edges, std::abs(static_cast<double>(x[edge]) - x[edge - 1]));
  }
  return s;
}

// The steepest step a clean sine of this amplitude takes.
constexpr double kSineStep = kAmplitude * 2.0 * std::numbers::pi * kHz / kRate;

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
    const Played p = play([rate](std::size_t) { return rate; }, varying_block, 96000);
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
    const Played p = c.block == 0 ? play([&](std::size_t) { return c.rate; }, varying_block, frames)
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
    const Played p =
        play([&](std::size_t at) { return at < change ? c.before : c.after; },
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
  // Silence up to kStart + 3000 in the source, then a tone: after a seek to kStart the tone
  // starts output latency + 3000 frames into the output, give or take the splice search.
  constexpr std::int64_t kOnset = 3000;
  std::vector<float> samples(static_cast<std::size_t>(kStart + 60000) * 2, 0.0F);
  for (std::int64_t k = kStart + kOnset; k < kStart + 60000; ++k) {
    const auto value = static_cast<float>(
        kAmplitude * std::sin(2.0 * std::numbers::pi * kHz * static_cast<double>(k) / kRate));
    samples[2 * static_cast<std::size_t>(k)] = value;
    samples[2 * static_cast<std::size_t>(k) + 1] = value;
  }
  const PcmBuffer pcm = PcmBuffer::from_samples(std::move(samples), kRate, 2);
  SoundTouchStretcher stretcher(StretchConfig::live(kRate));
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
  EXPECT_NEAR(static_cast<double>(onset), static_cast<double>(latency.output + kOnset),
              static_cast<double>(stretcher.shape().seek));
}

TEST(SoundTouchStretcher, AnswersSilenceUntilItsFirstOutputAfterAReset) {
  SoundTouchStretcher stretcher(StretchConfig::live(kRate));
  const PcmBuffer& pcm = shared_sine();
  std::vector<float> in;
  std::vector<float> out(64 * 2);
  std::vector<float> left;
  std::int64_t cursor = kStart;
  stretcher.reset();
  for (int block = 0; block < 600; ++block) {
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
  const PcmBuffer& pcm = shared_sine();
  std::vector<float> pre_roll(stretcher.latency().input * 2);
  pcm.read_stereo(0, pre_roll.data(), pre_roll.size());
  stretcher.seek(pre_roll, 1.5);
  std::vector<float> in(7500 * 2);
  std::vector<float> out(5000 * 2, std::numeric_limits<float>::quiet_NaN());
  std::vector<float> left;
  for (int call = 0; call < 6; ++call) {
    pcm.read_stereo(static_cast<std::int64_t>(pre_roll.size() / 2) + call * 7500, in.data(),
                    in.size());
    std::fill(out.begin(), out.end(), std::numeric_limits<float>::quiet_NaN());
    stretcher.process(in, out);
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [](float v) { return std::isnan(v); }), 0);
    for (std::size_t k = 0; k < 5000; ++k)
      left.push_back(out[2 * k]);
  }
  EXPECT_EQ(stretcher.underruns(), 0u);
  EXPECT_NEAR(rms(left, 10000, left.size()), kRms, kRms * 0.05);
}

TEST(SoundTouchStretcher, ToleratesEmptyAndOddBuffers) {
  SoundTouchStretcher stretcher(StretchConfig::live(kRate));
  std::vector<float> input(301, 0.1F);  // 150 frames and a stray float
  std::vector<float> out(201, 7.0F);    // 100 frames and a stray float
  stretcher.process(input, out);
  EXPECT_EQ(out.back(), 7.0F);
  stretcher.process({}, out);
  stretcher.process(input, {});
  stretcher.seek({}, 2.0);
  stretcher.seek(input, std::numeric_limits<double>::quiet_NaN());
  stretcher.seek(input, 0.0);
  stretcher.process(input, out);
  for (std::size_t i = 0; i + 1 < out.size(); ++i)
    ASSERT_TRUE(std::isfinite(out[i])) << i;
  // Far more input than the output asks for, at any tempo: every frame is still written.
  std::vector<float> flood(32769 * 2, 0.1F);
  std::vector<float> one(2, std::numeric_limits<float>::quiet_NaN());
  for (int call = 0; call < 8; ++call) {
    stretcher.process(flood, one);
    ASSERT_TRUE(std::isfinite(one[0]) && std::isfinite(one[1]));
  }
}

TEST(SoundTouchStretcher, ProcessesSeeksAndResetsWithoutAllocating) {
  SoundTouchStretcher stretcher(StretchConfig::live(kRate));
  const PcmBuffer& pcm = shared_sine();
  std::vector<float> in(4 * 8192 * 2 + 2);
  std::vector<float> out(8192 * 2);
  pcm.read_stereo(0, in.data(), in.size());
  const std::uint64_t pre_roll = stretcher.latency().input;
  korvanel::testing::RealtimeGuard guard;
  stretcher.seek(std::span<const float>(in).first(pre_roll * 2), 1.0);
  for (double rate : {1.0, 0.25, 4.0, 0.8, 1.3}) {
    for (std::size_t frames : {64u, 512u, 8192u, 1u, 8192u, 8192u}) {
      const auto n = static_cast<std::size_t>(rate * static_cast<double>(frames));
      stretcher.process(std::span<const float>(in).first(n * 2),
                        std::span<float>(out).first(frames * 2));
    }
    stretcher.seek(std::span<const float>(in).first(pre_roll * 2), rate);
  }
  // The extremes a caller can ask for: the most input with the least output, and back.
  stretcher.process(in, std::span<float>(out).first(2));
  stretcher.process(std::span<const float>(in).first(2), out);
  stretcher.reset();
  stretcher.process(std::span<const float>(in).first(1024), std::span<float>(out).first(512));
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.violations(), 0u);
}

}  // namespace
}  // namespace daw::audio_graph
