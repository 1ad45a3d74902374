#pragma once

// Helpers shared by the time stretcher tests. The output of the library stretchers is
// checked for properties only (length, continuity, pitch, energy, timing), never for exact
// samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "daw/audio_graph/clip_stretch_runtime.h"
#include "daw/audio_graph/pcm_source.h"
#include "daw/audio_graph/time_stretcher.h"
#include "realtime_guard.h"

namespace daw::audio_graph::stretch_testing {

inline constexpr std::uint32_t kRate = 48000;
inline constexpr double kAmplitude = 0.5;
inline constexpr double kHz = 440.0;
inline constexpr double kRms = kAmplitude / std::numbers::sqrt2;
// Where the sine starts in the source; the pre-roll before it is real audio too.
inline constexpr std::int64_t kStart = 20000;
// The steepest step a clean sine of this amplitude takes.
inline constexpr double kSineStep = kAmplitude * 2.0 * std::numbers::pi * kHz / kRate;

// Interleaved frames with right = −left, so that a channel mix-up shows.
inline std::vector<float> frames_of(std::initializer_list<float> left) {
  std::vector<float> out;
  for (float value : left) {
    out.push_back(value);
    out.push_back(-value);
  }
  return out;
}

inline float sine_at(std::int64_t frame) {
  return static_cast<float>(
      kAmplitude * std::sin(2.0 * std::numbers::pi * kHz * static_cast<double>(frame) / kRate));
}

// The sine on the left, at half the level on the right; long enough for 1.5 s of output at
// speed 4 from kStart. Built once for all tests.
inline const PcmBuffer& shared_sine() {
  static const PcmBuffer pcm = [] {
    const std::int64_t frames = kStart + 4 * 72000 + 8192 * 5;
    std::vector<float> samples(static_cast<std::size_t>(frames) * 2);
    for (std::int64_t k = 0; k < frames; ++k) {
      samples[2 * static_cast<std::size_t>(k)] = sine_at(k);
      samples[2 * static_cast<std::size_t>(k) + 1] = 0.5F * sine_at(k);
    }
    return PcmBuffer::from_samples(std::move(samples), kRate, 2);
  }();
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

// Plays the shared sine from kStart the way the mapped clip source does: reset, pre-roll of
// the input latency, seek, then blocks through the clip stretch runtime, each at the rate the
// schedule gives for its first frame.
template <typename Stretcher>
Played play(std::unique_ptr<Stretcher> owned, const Schedule& rate_at, const Blocks& block_at,
            std::size_t frames) {
  const Stretcher& stretcher = *owned;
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

template <typename Stretcher>
Played play_steady(std::unique_ptr<Stretcher> stretcher, double rate, std::size_t block,
                   std::size_t frames) {
  return play(
      std::move(stretcher), [rate](std::size_t) { return rate; },
      [block](std::size_t) { return block; }, frames);
}

// Frequency from the upward zero crossings in [from, to), interpolated between samples.
inline double frequency(const std::vector<float>& x, std::size_t from, std::size_t to) {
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

inline double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t k = from; k < to; ++k)
    sum += static_cast<double>(x[k]) * x[k];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// The lowest and highest RMS of 100 ms windows in [from, to).
inline std::pair<double, double> window_rms_range(const std::vector<float>& x, std::size_t from,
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

inline Steps steps(const std::vector<float>& x, std::size_t from, std::size_t to,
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

// Where the tone starts in the source after a seek to kStart.
inline constexpr std::int64_t kOnset = 3000;

// Seeks at speed 1 to kStart of a source that is silent up to kStart + kOnset and then a
// tone, plays blocks of 512 and returns the first output frame of the tone (−1 if none came).
inline std::int64_t tone_onset_after_seek(TimeStretcher& stretcher) {
  std::vector<float> samples(static_cast<std::size_t>(kStart + 60000) * 2, 0.0F);
  for (std::int64_t k = kStart + kOnset; k < kStart + 60000; ++k) {
    samples[2 * static_cast<std::size_t>(k)] = sine_at(k);
    samples[2 * static_cast<std::size_t>(k) + 1] = sine_at(k);
  }
  const PcmBuffer pcm = PcmBuffer::from_samples(std::move(samples), kRate, 2);
  const std::uint64_t pre_roll_frames = stretcher.latency().input;
  std::vector<float> pre_roll(pre_roll_frames * 2);
  pcm.read_stereo(kStart - static_cast<std::int64_t>(pre_roll_frames), pre_roll.data(),
                  pre_roll.size());
  stretcher.seek(pre_roll, 1.0);
  std::vector<float> in(512 * 2);
  std::vector<float> out(512 * 2);
  for (std::int64_t block = 0; block < 40; ++block) {
    pcm.read_stereo(kStart + block * 512, in.data(), in.size());
    stretcher.process(in, out);
    for (std::int64_t k = 0; k < 512; ++k) {
      if (std::abs(out[2 * static_cast<std::size_t>(k)]) > 0.05F) return block * 512 + k;
    }
  }
  return -1;
}

// Resets and plays the shared sine from kStart at speed 0.5 in blocks of 64 output frames,
// without a seek; returns the left channel.
inline std::vector<float> play_after_reset(TimeStretcher& stretcher, int blocks) {
  const PcmBuffer& pcm = shared_sine();
  std::vector<float> in(32 * 2);
  std::vector<float> out(64 * 2);
  std::vector<float> left;
  std::int64_t cursor = kStart;
  stretcher.reset();
  for (int block = 0; block < blocks; ++block) {
    pcm.read_stereo(cursor, in.data(), in.size());
    cursor += 32;
    stretcher.process(in, out);
    for (std::size_t k = 0; k < 64; ++k)
      left.push_back(out[2 * k]);
  }
  return left;
}

// Seeks at speed 1.5 to the end of a pre-roll from frame 0 of the shared sine, then makes
// `calls` calls of 7,500 input and 5,000 output frames; returns the left channel and, per
// call, the samples left unwritten.
struct LargeCalls {
  std::vector<float> left;
  std::vector<std::size_t> unwritten;
};

inline LargeCalls play_large_calls(TimeStretcher& stretcher, int calls) {
  const PcmBuffer& pcm = shared_sine();
  std::vector<float> pre_roll(stretcher.latency().input * 2);
  pcm.read_stereo(0, pre_roll.data(), pre_roll.size());
  stretcher.seek(pre_roll, 1.5);
  std::vector<float> in(7500 * 2);
  std::vector<float> out(5000 * 2);
  LargeCalls played;
  for (int call = 0; call < calls; ++call) {
    pcm.read_stereo(static_cast<std::int64_t>(pre_roll.size() / 2) + call * 7500, in.data(),
                    in.size());
    std::fill(out.begin(), out.end(), std::numeric_limits<float>::quiet_NaN());
    stretcher.process(in, out);
    played.unwritten.push_back(static_cast<std::size_t>(
        std::count_if(out.begin(), out.end(), [](float v) { return std::isnan(v); })));
    for (std::size_t k = 0; k < 5000; ++k)
      played.left.push_back(out[2 * k]);
  }
  return played;
}

// The first sample louder than a quiet floor, or x.size().
inline std::size_t first_sound(const std::vector<float>& x) {
  return static_cast<std::size_t>(
      std::find_if(x.begin(), x.end(), [](float v) { return std::abs(v) > 0.05F; }) - x.begin());
}

// Empty, odd-length and oversized buffers: nothing is written past the last whole frame, a
// NaN rate does no harm, and every output frame is written however much input comes with it.
inline void check_tolerates_odd_buffers(TimeStretcher& stretcher) {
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
  std::vector<float> flood(32769 * 2, 0.1F);
  std::vector<float> one(2, std::numeric_limits<float>::quiet_NaN());
  for (int call = 0; call < 8; ++call) {
    stretcher.process(flood, one);
    ASSERT_TRUE(std::isfinite(one[0]) && std::isfinite(one[1]));
  }
}

// Seeks, processes at rates and block sizes up to the extremes a caller can ask for, and
// resets, checking that nothing allocates or locks on the way.
inline void check_runs_without_allocating(TimeStretcher& stretcher) {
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
  // The most input with the least output, and back.
  stretcher.process(in, std::span<float>(out).first(2));
  stretcher.process(std::span<const float>(in).first(2), out);
  stretcher.reset();
  stretcher.process(std::span<const float>(in).first(1024), std::span<float>(out).first(512));
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.violations(), 0u);
}

}  // namespace daw::audio_graph::stretch_testing
