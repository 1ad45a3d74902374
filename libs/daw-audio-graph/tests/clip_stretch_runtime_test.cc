#include "daw/audio_graph/clip_stretch_runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "clip_source_test_support.h"
#include "daw/audio_graph/varispeed_stretcher.h"
#include "realtime_guard.h"

namespace daw::audio_graph {
namespace {

using testing::ramp_left;
using testing::ramp_pcm;
using testing::ramp_right;

// Keeps every call's input and fills the output with a marker, so that a test sees exactly
// what the runtime handed over.
class RecordingStretcher final : public TimeStretcher {
 public:
  struct Call {
    std::vector<float> input;
    std::size_t output_floats = 0;
  };

  explicit RecordingStretcher(std::uint64_t input_latency = 0) : input_latency_(input_latency) {}

  void reset() override {}
  StretchLatency latency() const override { return {input_latency_, 0}; }
  void process(std::span<const float> input, std::span<float> output) override {
    calls.push_back({std::vector<float>(input.begin(), input.end()), output.size()});
    for (float& sample : output)
      sample = 7.0F;
  }
  void seek(std::span<const float>, double) override {}

  std::vector<Call> calls;

 private:
  std::uint64_t input_latency_;
};

struct Recorded {
  ClipStretchRuntime runtime;
  RecordingStretcher* stretcher;
};

Recorded recorded(std::uint64_t max_block, std::uint64_t input_latency = 0) {
  auto stretcher = std::make_unique<RecordingStretcher>(input_latency);
  RecordingStretcher* raw = stretcher.get();
  return Recorded{ClipStretchRuntime(std::move(stretcher), max_block), raw};
}

TEST(ClipStretchRuntime, SizesTheScratchForTheLargestBlockOrThePreRoll) {
  struct Case {
    std::uint64_t max_block;
    std::uint64_t input_latency;
    std::size_t floats;
  };
  const Case cases[] = {
      {8192, 0, 65538},      // ceil(8192 × 4) + 1 frames
      {8192, 3000, 65538},   // a pre-roll shorter than the largest block
      {8192, 32769, 65538},  // exactly as long
      {8192, 40000, 80000},  // longer: the pre-roll decides
      {0, 0, 2},             // one frame whatever the block
  };
  for (const Case& c : cases) {
    Recorded r = recorded(c.max_block, c.input_latency);
    EXPECT_EQ(r.runtime.scratch().size(), c.floats) << c.max_block << " " << c.input_latency;
    EXPECT_EQ(r.runtime.scratch_frames(), c.floats / 2);
    for (float sample : r.runtime.scratch())
      ASSERT_EQ(sample, 0.0F);
    EXPECT_EQ(r.runtime.input_carry(), 0.0);
    EXPECT_EQ(r.runtime.max_block(), c.max_block);
  }
}

TEST(ClipStretchRuntime, OutputWithoutAWholeFrameTouchesNothing) {
  Recorded r = recorded(8192);
  const PcmBuffer pcm = ramp_pcm(1000);
  std::vector<float> out(101 * 2);
  ASSERT_EQ(r.runtime.process_block(1.5, out, pcm, 0), 151u);
  ASSERT_EQ(r.runtime.input_carry(), 0.5);
  const std::size_t calls = r.stretcher->calls.size();

  for (std::size_t floats : {0u, 1u}) {
    std::vector<float> tiny(floats, 3.0F);
    EXPECT_EQ(r.runtime.process_block(1.5, tiny, pcm, 0), 0u);
    EXPECT_EQ(r.runtime.input_carry(), 0.5);
    EXPECT_EQ(r.stretcher->calls.size(), calls);
    for (float sample : tiny)
      EXPECT_EQ(sample, 3.0F);
  }
}

TEST(ClipStretchRuntime, ConsumesRateTimesFramesAndCarriesTheFraction) {
  struct Case {
    double rate;
    std::size_t frames;
    std::vector<std::uint64_t> consumed;
    std::vector<double> carry;
  };
  const Case cases[] = {
      {1.0, 512, {512, 512, 512}, {0.0, 0.0, 0.0}},  {1.5, 101, {151, 152, 151}, {0.5, 0.0, 0.5}},
      {0.5, 3, {1, 2, 1, 2}, {0.5, 0.0, 0.5, 0.0}},  {4.0, 100, {400, 400}, {0.0, 0.0}},
      {0.25, 6, {1, 2, 1, 2}, {0.5, 0.0, 0.5, 0.0}},
  };
  const PcmBuffer pcm = ramp_pcm(10000);
  for (const Case& c : cases) {
    Recorded r = recorded(8192);
    std::vector<float> out(c.frames * 2);
    std::int64_t cursor = 0;
    for (std::size_t block = 0; block < c.consumed.size(); ++block) {
      const std::uint64_t n = r.runtime.process_block(c.rate, out, pcm, cursor);
      EXPECT_EQ(n, c.consumed[block]) << c.rate << " block " << block;
      EXPECT_EQ(r.runtime.input_carry(), c.carry[block]) << c.rate << " block " << block;
      // The stretcher got exactly the consumed frames, in order, and the whole output.
      const RecordingStretcher::Call& call = r.stretcher->calls.back();
      ASSERT_EQ(call.input.size(), n * 2);
      EXPECT_EQ(call.output_floats, c.frames * 2);
      for (std::uint64_t k = 0; k < n; ++k) {
        ASSERT_EQ(call.input[2 * k], ramp_left(cursor + static_cast<std::int64_t>(k)));
        ASSERT_EQ(call.input[2 * k + 1], ramp_right(cursor + static_cast<std::int64_t>(k)));
      }
      cursor += static_cast<std::int64_t>(n);
    }
  }
}

TEST(ClipStretchRuntime, ClampsTheRateIntoAQuarterToFour) {
  struct Case {
    double rate;
    double plays_as;
  };
  const Case cases[] = {{0.1, 0.25},
                        {0.0, 0.25},
                        {-3.0, 0.25},
                        {8.0, 4.0},
                        {std::numeric_limits<double>::infinity(), 4.0},
                        {std::numeric_limits<double>::quiet_NaN(), 1.0}};
  const PcmBuffer pcm = ramp_pcm(20000);
  for (const Case& c : cases) {
    ClipStretchRuntime clamped(std::make_unique<VarispeedStretcher>(), 8192);
    ClipStretchRuntime plain(std::make_unique<VarispeedStretcher>(), 8192);
    std::vector<float> a(77 * 2);
    std::vector<float> b(77 * 2);
    std::int64_t cursor_a = 10;
    std::int64_t cursor_b = 10;
    for (int block = 0; block < 5; ++block) {
      cursor_a += static_cast<std::int64_t>(clamped.process_block(c.rate, a, pcm, cursor_a));
      cursor_b += static_cast<std::int64_t>(plain.process_block(c.plays_as, b, pcm, cursor_b));
      ASSERT_EQ(cursor_a, cursor_b) << c.rate << " block " << block;
      ASSERT_EQ(a, b) << c.rate << " block " << block;
      ASSERT_EQ(clamped.input_carry(), plain.input_carry());
    }
  }
}

TEST(ClipStretchRuntime, WritesAtMostMaxBlockFrames) {
  ClipStretchRuntime runtime(std::make_unique<VarispeedStretcher>(), 64);
  const PcmBuffer pcm = ramp_pcm(1000);
  std::vector<float> out(100 * 2, -5.0F);
  EXPECT_EQ(runtime.process_block(1.0, out, pcm, 0), 64u);
  for (std::size_t k = 0; k < 64; ++k) {
    ASSERT_EQ(out[2 * k], ramp_left(static_cast<std::int64_t>(k))) << k;
    ASSERT_EQ(out[2 * k + 1], ramp_right(static_cast<std::int64_t>(k))) << k;
  }
  for (std::size_t i = 128; i < out.size(); ++i)
    ASSERT_EQ(out[i], -5.0F) << i;
}

TEST(ClipStretchRuntime, ReadsSilenceOutsideTheSamples) {
  const PcmBuffer pcm = ramp_pcm(1000);
  {
    Recorded r = recorded(8192);
    std::vector<float> out(300 * 2);
    EXPECT_EQ(r.runtime.process_block(1.0, out, pcm, -100), 300u);
    const std::vector<float>& input = r.stretcher->calls.back().input;
    for (std::size_t k = 0; k < 100; ++k) {
      ASSERT_EQ(input[2 * k], 0.0F) << k;
      ASSERT_EQ(input[2 * k + 1], 0.0F) << k;
    }
    for (std::size_t k = 100; k < 300; ++k) {
      ASSERT_EQ(input[2 * k], ramp_left(static_cast<std::int64_t>(k) - 100)) << k;
    }
  }
  {
    Recorded r = recorded(8192);
    std::vector<float> out(64 * 2);
    EXPECT_EQ(r.runtime.process_block(2.0, out, pcm, 990), 128u);
    const std::vector<float>& input = r.stretcher->calls.back().input;
    for (std::size_t k = 0; k < 10; ++k)
      ASSERT_EQ(input[2 * k], ramp_left(990 + k));
    for (std::size_t i = 20; i < input.size(); ++i)
      ASSERT_EQ(input[i], 0.0F) << i;
  }
}

TEST(ClipStretchRuntime, VarispeedOutputFollowsTheSourceExactly) {
  // At rate 2 the varispeed double lands on every second source frame, the odd ones:
  // output frame j of a block starting at cursor c is source frame c + 2j + 1.
  ClipStretchRuntime runtime(std::make_unique<VarispeedStretcher>(), 8192);
  const PcmBuffer pcm = ramp_pcm(5000);
  std::vector<float> out(128 * 2);
  std::int64_t cursor = 7;
  for (int block = 0; block < 4; ++block) {
    const std::int64_t start = cursor;
    cursor += static_cast<std::int64_t>(runtime.process_block(2.0, out, pcm, cursor));
    ASSERT_EQ(cursor - start, 256);
    for (std::int64_t j = 0; j < 128; ++j) {
      ASSERT_EQ(out[2 * j], ramp_left(start + 2 * j + 1)) << block << " " << j;
      ASSERT_EQ(out[2 * j + 1], ramp_right(start + 2 * j + 1)) << block << " " << j;
    }
  }
}

TEST(ClipStretchRuntime, ClearingTheCarryRestartsTheFraction) {
  Recorded r = recorded(8192);
  const PcmBuffer pcm = ramp_pcm(1000);
  std::vector<float> out(101 * 2);
  EXPECT_EQ(r.runtime.process_block(1.5, out, pcm, 0), 151u);
  r.runtime.clear_input_carry();
  EXPECT_EQ(r.runtime.input_carry(), 0.0);
  EXPECT_EQ(r.runtime.process_block(1.5, out, pcm, 151), 151u);
}

TEST(ClipStretchRuntime, ProcessesBlocksWithoutAllocating) {
  ClipStretchRuntime runtime(std::make_unique<VarispeedStretcher>(StretchLatency{3000, 64}), 8192);
  const PcmBuffer pcm = ramp_pcm(100000);
  std::vector<float> out(8192 * 2);
  std::int64_t cursor = -50;
  korvanel::testing::RealtimeGuard guard;
  for (double rate : {0.1, 0.25, 0.77, 1.0, 1.5, 4.0, 9.0}) {
    for (std::size_t frames : {1u, 64u, 512u, 4096u, 8192u}) {
      cursor += static_cast<std::int64_t>(
          runtime.process_block(rate, std::span<float>(out).first(frames * 2), pcm, cursor));
    }
  }
  std::span<float> pre_roll = runtime.scratch().first(3000 * 2);
  pcm.read_stereo(cursor - 3000, pre_roll.data(), pre_roll.size());
  runtime.stretcher().reset();
  runtime.clear_input_carry();
  runtime.stretcher().seek(pre_roll, 1.0);
  EXPECT_EQ(guard.violations(), 0u);
}

}  // namespace
}  // namespace daw::audio_graph
