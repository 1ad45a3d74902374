#pragma once

// A deterministic stand-in for a time stretcher, for tests that check exact samples. It
// resamples instead of stretching (the pitch follows the speed), with one exact rule:
//
// process(input of n frames, output of m frames): let y[-1] be the last input frame of the
// stream so far (silence after a reset) and y[0 .. n-1] the new input. Output frame j
// (0 <= j < m) is computed at position q = (j + 1) * n / m - 1, that is index
// i = floor((j + 1) * n / m) - 1 and fraction f = ((j + 1) * n mod m) / m (in exact integer
// arithmetic), as
//     f == 0:  y[i]
//     f > 0:   y[i] + (y[i + 1] - y[i]) * float(f)      (per channel, in floats)
// so the last output frame is always the last input frame, and with n == m the output
// equals the input. With n == 0 every output frame repeats y[-1].
//
// The computed frames then pass through a delay line of `output_latency` frames (zeros after
// a reset): output frame k of the stream is computed frame k - output_latency.
//
// seek(input, rate) is exactly reset() followed by process(input, scratch of the same
// frame count) with the output discarded: the delay line then holds the last
// output_latency frames of the pre-roll and y[-1] is its last frame. The rate is only
// recorded. `input_latency` is only reported (it sizes the caller's pre-roll).
//
// Nothing allocates after construction.

#include <cstdint>
#include <span>
#include <vector>

#include "daw/audio_graph/time_stretcher.h"

namespace daw::audio_graph {

class VarispeedStretcher final : public TimeStretcher {
 public:
  explicit VarispeedStretcher(StretchLatency latency = {});

  void reset() override;
  StretchLatency latency() const override { return latency_; }
  void process(std::span<const float> input, std::span<float> output) override;
  void seek(std::span<const float> input, double playback_rate) override;

  // What tests look at: how often the stretcher was reset and seeked, and the last seek.
  std::uint64_t reset_count() const { return reset_count_; }
  std::uint64_t seek_count() const { return seek_count_; }
  std::uint64_t process_count() const { return process_count_; }
  double last_seek_rate() const { return last_seek_rate_; }
  std::uint64_t last_seek_frames() const { return last_seek_frames_; }

 private:
  void clear_stream();
  void run(std::span<const float> input, float* output, std::uint64_t out_frames);

  StretchLatency latency_;
  float last_[kChannels] = {0.0F, 0.0F};
  std::vector<float> delay_;  // output_latency frames, interleaved
  std::uint64_t delay_head_ = 0;
  std::uint64_t reset_count_ = 0;
  std::uint64_t seek_count_ = 0;
  std::uint64_t process_count_ = 0;
  double last_seek_rate_ = 0.0;
  std::uint64_t last_seek_frames_ = 0;
};

}  // namespace daw::audio_graph
