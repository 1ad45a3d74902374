#include "daw/audio_graph/stream_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "realtime_guard.h"

namespace daw::audio_graph {
namespace {

constexpr double kDelay = static_cast<double>(StreamResampler::kInputDelayFrames);

// A sine whose value at any (fractional) input frame is known, so the converter's output can
// be checked against the ideal signal at the position it should have read.
struct Sine {
  double cycles_per_frame;
  double amplitude;
  double at(double frame) const {
    return amplitude * std::sin(2.0 * std::numbers::pi * cycles_per_frame * frame);
  }
};

// Feeds a converter chunk by chunk from signals with known values, keeping the channel
// buffers it needs, and tracks the input position each output frame should read.
class Driver {
 public:
  Driver(StreamResampler& converter, std::vector<Sine> signals)
      : converter_(converter), signals_(std::move(signals)) {
    for (std::size_t c = 0; c < signals_.size(); ++c) {
      inputs_.emplace_back(converter.input_frames_max());
      outputs_.emplace_back(converter.output_frames_max());
    }
  }

  // One chunk: fills the input channels with the next frames of each signal and converts.
  StreamResampler::Processed step() {
    const std::size_t need = converter_.input_frames_next();
    for (std::size_t c = 0; c < signals_.size(); ++c) {
      for (std::size_t i = 0; i < need; ++i)
        inputs_[c][i] = static_cast<float>(signals_[c].at(static_cast<double>(consumed_ + i)));
    }
    std::vector<std::span<const float>> in(inputs_.begin(), inputs_.end());
    std::vector<std::span<float>> out(outputs_.begin(), outputs_.end());
    const auto processed = converter_.process(in, out);
    EXPECT_TRUE(processed.has_value()) << processed.error();
    // A fixed output chunk; the input announced beforehand.
    EXPECT_EQ(processed->input_frames, need);
    EXPECT_EQ(processed->output_frames, converter_.chunk_size());
    consumed_ += processed->input_frames;
    return *processed;
  }

  const std::vector<float>& output(std::size_t channel) const { return outputs_[channel]; }
  std::uint64_t consumed() const { return consumed_; }

 private:
  StreamResampler& converter_;
  std::vector<Sine> signals_;
  std::vector<std::vector<float>> inputs_;
  std::vector<std::vector<float>> outputs_;
  std::uint64_t consumed_ = 0;
};

StreamResampler make(double ratio, std::size_t chunk, std::size_t channels = 2) {
  auto converter = StreamResampler::create(ratio, 1.05, chunk, channels);
  EXPECT_TRUE(converter.has_value()) << converter.error();
  return std::move(*converter);
}

TEST(StreamResampler, SineFrom44100To48000MatchesTheIdealSineAfterTheDelay) {
  const double ratio = 48000.0 / 44100.0;
  auto converter = make(ratio, 512);
  // 1 kHz on the left, 15 kHz (near the band edge) on the right.
  const std::vector<Sine> signals{{1000.0 / 44100.0, 0.5}, {15000.0 / 44100.0, 0.25}};
  Driver driver(converter, signals);

  double worst[2] = {0.0, 0.0};
  std::uint64_t written = 0;
  for (int chunk = 0; chunk < 200; ++chunk) {
    driver.step();
    for (std::size_t i = 0; i < 512; ++i, ++written) {
      const double read_at = static_cast<double>(written) / ratio - kDelay;
      // Past the frames whose taps still reach the silence before the input.
      if (read_at < kDelay) continue;
      for (std::size_t c = 0; c < 2; ++c) {
        worst[c] = std::max(worst[c], std::abs(driver.output(c)[i] - signals[c].at(read_at)));
      }
    }
  }
  // Float rounding over 128 taps sets the floor, some 120 dB below full scale.
  EXPECT_LT(worst[0], 2e-6);
  EXPECT_LT(worst[1], 2e-5);
}

TEST(StreamResampler, DownsamplingKeepsThePassbandAndRemovesWhatWouldAlias) {
  const double ratio = 44100.0 / 48000.0;
  auto converter = make(ratio, 256);
  // 2 kHz in the passband; 23 kHz lies above the output's Nyquist frequency.
  const std::vector<Sine> signals{{2000.0 / 48000.0, 0.5}, {23000.0 / 48000.0, 0.5}};
  Driver driver(converter, signals);
  double worst = 0.0;
  double alias = 0.0;
  std::uint64_t written = 0;
  for (int chunk = 0; chunk < 100; ++chunk) {
    driver.step();
    for (std::size_t i = 0; i < 256; ++i, ++written) {
      const double read_at = static_cast<double>(written) / ratio - kDelay;
      if (read_at < kDelay) continue;
      worst = std::max(worst, std::abs(driver.output(0)[i] - signals[0].at(read_at)));
      alias = std::max(alias, static_cast<double>(std::abs(driver.output(1)[i])));
    }
  }
  EXPECT_LT(worst, 2e-6);
  EXPECT_LT(alias, 1e-4);
}

class StreamResamplerRamp : public ::testing::TestWithParam<bool> {};

TEST_P(StreamResamplerRamp, RatioChangeFollowsTheRampWithoutADiscontinuity) {
  const bool ramp = GetParam();
  const double base = 48000.0 / 44100.0;
  const std::size_t chunk = 512;
  auto converter = make(base, chunk);
  const Sine sine{440.0 / 44100.0, 0.5};
  Driver driver(converter, {sine, sine});

  // The ideal read position: the step (input frames per output frame) moves linearly from
  // the old ratio's to the new one's over the chunk after the change, or at once.
  double read_at = -kDelay;
  double step = 1.0 / base;
  double worst = 0.0;
  double worst_curvature = 0.0;
  std::vector<float> history;
  const double targets[] = {base, base * 1.004, base * 1.004, base * 0.997, base / 1.05,
                            base / 1.05, base * 1.05, base};
  for (int round = 0; round < 4; ++round) {
    for (const double target : targets) {
      ASSERT_TRUE(converter.set_resample_ratio(target, ramp).has_value());
      const double next_step = 1.0 / target;
      if (!ramp) step = next_step;
      const double delta = (next_step - step) / static_cast<double>(chunk);
      driver.step();
      for (std::size_t i = 0; i < chunk; ++i) {
        const float value = driver.output(0)[i];
        if (read_at >= kDelay) worst = std::max(worst, std::abs(value - sine.at(read_at)));
        history.push_back(value);
        read_at += step;
        step += delta;
      }
      step = next_step;
    }
  }
  EXPECT_LT(worst, 2e-5);
  // A clean sine's second difference stays within (2π f / rate)² × amplitude at the highest
  // rate reached. A ramped change keeps it there; a 5% step at once breaks the slope.
  const double omega = 2.0 * std::numbers::pi * 440.0 / 44100.0 * 1.05;
  for (std::size_t i = 400; i + 1 < history.size(); ++i) {
    worst_curvature = std::max(
        worst_curvature, static_cast<double>(std::abs(history[i + 1] - 2.0f * history[i] +
                                                      history[i - 1])));
  }
  if (ramp) {
    EXPECT_LT(worst_curvature, omega * omega * 0.5 * 1.01);
  } else {
    EXPECT_GT(worst_curvature, omega * omega * 0.5 * 1.2);
  }
}

INSTANTIATE_TEST_SUITE_P(RampedAndAtOnce, StreamResamplerRamp, ::testing::Bool());

TEST(StreamResampler, InputConsumedOverALongRunMatchesOutputOverRatio) {
  struct Case {
    double ratio;
    std::size_t chunk;
  };
  // The last case steps more input frames per output frame than the filter is long.
  for (const Case& c : {Case{48000.0 / 44100.0, 512}, Case{44100.0 / 48000.0, 4096},
                        Case{1.0, 100}, Case{192000.0 / 8000.0, 64}, Case{1.0 / 100.0, 37}}) {
    SCOPED_TRACE(c.ratio);
    auto converter = make(c.ratio, c.chunk, 1);
    Driver driver(converter, {Sine{0.0, 0.0}});
    std::uint64_t written = 0;
    // Input frames per output frame: over each chunk the step ramps linearly to the new
    // ratio's, so a chunk advances by its mean step times the chunk.
    double step = 1.0 / c.ratio;
    double ideal = 0.0;
    // Drift correction wobbles the ratio around the base; the consumption follows it.
    for (int chunk = 0; chunk < 3000; ++chunk) {
      const double ratio = c.ratio * (1.0 + 0.004 * std::sin(static_cast<double>(chunk) / 50.0));
      ASSERT_TRUE(converter.set_resample_ratio(ratio, true).has_value());
      const auto processed = driver.step();
      ASSERT_EQ(processed.output_frames, c.chunk);
      ASSERT_LE(processed.input_frames, converter.input_frames_max());
      written += processed.output_frames;
      const auto n = static_cast<double>(c.chunk);
      ideal += n * step + (1.0 / ratio - step) * (n - 1.0) / 2.0;
      step = 1.0 / ratio;
    }
    EXPECT_EQ(written, 3000 * c.chunk);
    // Within one step: the input ends where the last output frame's taps end.
    EXPECT_NEAR(static_cast<double>(driver.consumed()), ideal, step + 1.0);
  }
}

TEST(StreamResampler, DirectCurrentPassesAtUnityGainForEveryChannelCount) {
  for (const std::size_t channels : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    auto converter = make(48000.0 / 44100.0, 300, channels);
    std::vector<std::vector<float>> inputs(channels,
                                           std::vector<float>(converter.input_frames_max()));
    std::vector<std::vector<float>> outputs(channels, std::vector<float>(300));
    for (std::size_t c = 0; c < channels; ++c)
      std::fill(inputs[c].begin(), inputs[c].end(), 0.25f * static_cast<float>(c + 1));
    std::vector<std::span<const float>> in(inputs.begin(), inputs.end());
    std::vector<std::span<float>> out(outputs.begin(), outputs.end());
    for (int chunk = 0; chunk < 4; ++chunk)
      ASSERT_TRUE(converter.process(in, out).has_value());
    for (std::size_t c = 0; c < channels; ++c) {
      for (const float value : outputs[c])
        EXPECT_NEAR(value, 0.25 * static_cast<double>(c + 1), 1e-5) << channels;
    }
  }
}

TEST(StreamResampler, ChunkSizeAboveTheMaximumFailsAndKeepsTheChunk) {
  auto converter = make(48000.0 / 44100.0, 4096);
  ASSERT_TRUE(converter.set_chunk_size(512).has_value());
  const std::size_t need = converter.input_frames_next();
  for (const std::size_t bad : {std::size_t{4097}, std::size_t{0}}) {
    const Status status = converter.set_chunk_size(bad);
    ASSERT_FALSE(status.has_value());
    EXPECT_NE(status.error().find(std::to_string(bad)), std::string::npos) << status.error();
    EXPECT_EQ(converter.chunk_size(), 512u);
    EXPECT_EQ(converter.input_frames_next(), need);
  }
  ASSERT_TRUE(converter.set_chunk_size(4096).has_value());
  EXPECT_GT(converter.input_frames_next(), 3700u);
}

TEST(StreamResampler, RatioOutsideTheRangeFailsAndKeepsTheRatio) {
  const double base = 48000.0 / 44100.0;
  auto converter = make(base, 512);
  ASSERT_TRUE(converter.set_resample_ratio(base * 1.01, false).has_value());
  const std::size_t need = converter.input_frames_next();
  for (const double bad : {base * 1.06, base / 1.06, 0.0, -base,
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(converter.set_resample_ratio(bad, true).has_value());
    EXPECT_EQ(converter.ratio(), base * 1.01);
    EXPECT_EQ(converter.input_frames_next(), need);
  }
  // The range's ends themselves are allowed, also when computed as factor × base.
  EXPECT_TRUE(converter.set_resample_ratio(base * 1.05, true).has_value());
  EXPECT_TRUE(converter.set_resample_ratio((1.0 / 1.05) * base, true).has_value());
}

TEST(StreamResampler, CreateRefusesBadSettings) {
  struct Case {
    double ratio;
    double range;
    std::size_t chunk;
    std::size_t channels;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {Case{0.0, 1.05, 512, 2}, Case{-1.0, 1.05, 512, 2}, Case{nan, 1.05, 512, 2},
                        Case{1.0, 0.99, 512, 2}, Case{1.0, nan, 512, 2}, Case{1.0, 1.05, 0, 2},
                        Case{1.0, 1.05, 512, 0}, Case{1e-6, 1.05, 512, 2},
                        Case{1.0, 1.05, std::size_t{1} << 40, 2}}) {
    auto converter = StreamResampler::create(c.ratio, c.range, c.chunk, c.channels);
    EXPECT_FALSE(converter.has_value()) << c.ratio << " " << c.range << " " << c.chunk;
  }
}

TEST(StreamResampler, ShortBuffersAndChannelMismatchFail) {
  auto converter = make(48000.0 / 44100.0, 512);
  std::vector<float> a(converter.input_frames_max()), b(a.size()), l(512), r(512);
  const std::vector<std::span<const float>> one{a};
  const std::vector<std::span<const float>> two{a, b};
  const std::vector<std::span<float>> outputs{l, r};
  EXPECT_FALSE(converter.process(one, outputs).has_value());
  const std::vector<std::span<const float>> short_input{std::span<const float>(a).first(10), b};
  EXPECT_FALSE(converter.process(short_input, outputs).has_value());
  const std::vector<std::span<float>> short_output{l, std::span<float>(r).first(511)};
  EXPECT_FALSE(converter.process(two, short_output).has_value());
  EXPECT_TRUE(converter.process(two, outputs).has_value());
}

TEST(StreamResampler, ProcessAllocatesNothingAndTakesNoLock) {
  const double base = 48000.0 / 44100.0;
  auto converter = make(base, 4096);
  std::vector<float> left(converter.input_frames_max(), 0.5f), right(left.size(), -0.5f);
  std::vector<float> out_left(4096), out_right(4096);
  const std::span<const float> in[] = {left, right};
  const std::span<float> out[] = {out_left, out_right};
  std::size_t converted = 0;
  std::size_t refused = 0;
  korvanel::testing::RealtimeGuard guard;
  for (int pull = 0; pull < 64; ++pull) {
    const std::size_t chunk = pull % 2 == 0 ? 512 : 480;
    if (!converter.set_chunk_size(chunk).has_value()) ++refused;
    if (!converter.set_resample_ratio(base * (1.0 + 0.001 * (pull % 5)), true).has_value())
      ++refused;
    const auto processed = converter.process(in, out);
    if (processed.has_value()) converted += processed->output_frames;
  }
  const std::size_t violations = guard.violations();
  EXPECT_EQ(violations, 0u) << guard.report();
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(converted, 32u * (512 + 480));
}

}  // namespace
}  // namespace daw::audio_graph
