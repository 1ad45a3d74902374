#pragma once

// The time stretcher of live playback, over the SoundTouch library (WSOLA: the input is cut
// into overlapping sequences, each spliced onto the output where it matches best, so tones
// keep their pitch and level at any speed). See the source file for how the stretch
// configuration maps onto the library's parameters.
//
// SoundTouch takes any amount of input and hands out output a sequence at a time, so a
// StretchOutputFifo sits between the two. Each call pushes all its input through the library
// and takes exactly the requested frames from the FIFO.
//
// The library's tempo follows the caller's speed (input / output frames), averaged over
// about a thousand output frames so that carried fractions do not make it jitter; a jump in
// speed is followed at once. A correction of up to 5 % keeps the FIFO near its cushion.
//
// Latency: the input latency is the most input the library holds before its first output
// at any speed, the pre-roll a seek should get. The output latency is how many output frames
// a source frame fed after a seek takes to come out, at speed 1 (the cushion plus the
// library's backlog). Away from speed 1 the held input grows with the tempo and a click
// lands by where its splice fell, so the lead a relock uses is measured (lead_at).
//
// Everything is allocated at construction, the library's own buffers included; reset,
// process and seek allocate nothing and take no lock.

#include <cstdint>
#include <memory>
#include <span>

#include "daw/audio_graph/stretch_output_fifo.h"
#include "daw/audio_graph/time_stretcher.h"

namespace soundtouch {
class SoundTouch;
}

namespace daw::audio_graph {

class SoundTouchStretcher final : public TimeStretcher {
 public:
  // Tempos (input / output frames) the library runs at: the runtime's speeds of 1/4 to 4
  // widened by the FIFO's correction.
  static constexpr double kMinTempo = 0.2375;
  static constexpr double kMaxTempo = 4.2;
  // The largest block the clip stretch runtime asks for.
  static constexpr std::uint64_t kDefaultMaxOutputFrames = 8192;

  // The library's splicing parameters, in frames at the configured sample rate.
  struct Shape {
    std::uint64_t sequence = 0;  // length of one spliced piece of input, overlap included
    std::uint64_t seek = 0;      // range searched for the best splice position
    std::uint64_t overlap = 0;   // crossfade between two pieces

    friend bool operator==(const Shape&, const Shape&) = default;
  };

  // The shape a configuration asks for.
  static Shape shape_for(const StretchConfig& config);

  // `max_output_frames` is the largest output one process call asks for; it sizes the FIFO.
  // Larger calls are split into pieces of at most that size, each with its share of the
  // input. A sample rate of 0 is a broken invariant.
  explicit SoundTouchStretcher(const StretchConfig& config,
                               std::uint64_t max_output_frames = kDefaultMaxOutputFrames);
  ~SoundTouchStretcher() override;

  SoundTouchStretcher(const SoundTouchStretcher&) = delete;
  SoundTouchStretcher& operator=(const SoundTouchStretcher&) = delete;

  void reset() override;
  StretchLatency latency() const override { return latency_; }
  // Measured with a click train (see stretch_lead.h), once per shape and speed in a process.
  StretchLead lead_at(double speed, std::uint64_t max_pre_roll) override;
  void process(std::span<const float> input, std::span<float> output) override;
  void seek(std::span<const float> input, double playback_rate) override;

  const StretchConfig& config() const { return config_; }
  const Shape& shape() const { return shape_; }
  // The FIFO's target fill in output frames.
  std::uint64_t cushion_frames() const { return output_.cushion_frames(); }
  // Calls after the library's first output that found fewer frames than asked (the rest was
  // filled with silence). Zero in normal use.
  std::uint64_t underruns() const { return output_.underruns(); }

 private:
  void process_piece(std::span<const float> input, std::span<float> output);
  void restart(double playback_rate);
  void follow_speed(std::uint64_t in_frames, std::uint64_t out_frames);
  void set_tempo(double tempo);
  // Feeds interleaved input through the library in pieces and moves its output into the
  // FIFO; returns the frames it produced.
  std::uint64_t feed(std::span<const float> input);
  std::uint64_t drain();

  StretchConfig config_;
  Shape shape_;
  std::uint64_t max_output_frames_ = 0;
  std::unique_ptr<soundtouch::SoundTouch> library_;
  StretchOutputFifo output_;
  StretchLatency latency_;

  // The tempo the library runs at, and the caller's speed it follows.
  double tempo_ = 1.0;
  double speed_ = 1.0;
  // Input and output frames of the calls since the last check for a jump in speed.
  std::uint64_t window_in_ = 0;
  std::uint64_t window_out_ = 0;
  // Frame-weighted running sums of input and output frames per call.
  double recent_in_ = 0.0;
  double recent_out_ = 0.0;
};

}  // namespace daw::audio_graph
