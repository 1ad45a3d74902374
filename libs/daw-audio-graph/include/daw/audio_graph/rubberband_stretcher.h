#pragma once

// The time stretcher of offline mixdown, over the Rubber Band library in its real-time mode
// with the R3 engine (finer). Live configurations get the R2 engine (faster, even cost per
// call); live playback uses SoundTouchStretcher instead, as R2 costs too much for many
// clips and loses level on sustained tones after a change of speed, so that configuration
// serves as a reference for measurements. See StretchConfig for how the configurations map
// onto the engines.
//
// Rubber Band takes any amount of input and hands out output whenever an analysis hop
// completes, so a StretchOutputFifo sits between the two. Each call pushes all its input
// through the library and takes exactly the requested frames from the FIFO.
//
// The library's time ratio follows the caller's speed (output / input frames). It changes
// at once on a jump in speed, otherwise at most every few thousand frames; then it also
// takes a correction of up to 5 % when the FIFO has strayed more than half a cushion below
// or a cushion above its target. Changing the ratio on every call would keep the R2
// engine's hop sizes alternating, which cancels sustained tones.
//
// Latency: the input latency is the window the library analyses before its first output,
// the pre-roll a seek should get. The output latency is how many output frames a source
// frame fed after a seek takes to come out, at speed 1 (the cushion plus the library's
// backlog). Away from speed 1 part of the backlog is output and part input, so the lead a
// relock uses is measured (lead_at). The start pad is how far before the first frame heard
// a seek's pre-roll starts, so that the library's fade-in after a restart is not heard.
//
// Everything is allocated at construction; reset, process and seek allocate nothing and
// take no lock.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "daw/audio_graph/stretch_output_fifo.h"
#include "daw/audio_graph/time_stretcher.h"

namespace RubberBand {
class RubberBandStretcher;
}

namespace daw::audio_graph {

class RubberBandStretcher final : public TimeStretcher {
 public:
  // Time ratios (output / input frames) the library is prepared for: the runtime's speeds
  // of 1/4 to 4 widened by the FIFO's correction.
  static constexpr double kMinTimeRatio = 0.2375;
  static constexpr double kMaxTimeRatio = 4.2;
  // The largest block the clip stretch runtime asks for.
  static constexpr std::uint64_t kDefaultMaxOutputFrames = 8192;

  // `max_output_frames` is the largest output one process call asks for; it sizes the FIFO.
  // Larger calls are split into pieces of at most that size, each with its share of the
  // input. A sample rate of 0 is a broken invariant.
  explicit RubberBandStretcher(const StretchConfig& config,
                               std::uint64_t max_output_frames = kDefaultMaxOutputFrames);
  ~RubberBandStretcher() override;

  RubberBandStretcher(const RubberBandStretcher&) = delete;
  RubberBandStretcher& operator=(const RubberBandStretcher&) = delete;

  void reset() override;
  StretchLatency latency() const override { return latency_; }
  // Measured with a click train (see stretch_lead.h), once per shape and speed in a process.
  StretchLead lead_at(double speed, std::uint64_t max_pre_roll) override;
  void process(std::span<const float> input, std::span<float> output) override;
  void seek(std::span<const float> input, double playback_rate) override;

  const StretchConfig& config() const { return config_; }
  // 2 for the R2 engine, 3 for R3.
  int engine_version() const;
  // The FIFO's target fill in output frames.
  std::uint64_t cushion_frames() const { return output_.cushion_frames(); }
  // Calls after the library's first output that found fewer frames than asked (the rest was
  // filled with silence). Zero in normal use.
  std::uint64_t underruns() const { return output_.underruns(); }

 private:
  void process_piece(std::span<const float> input, std::span<float> output);
  void restart(double playback_rate);
  void follow_speed(std::uint64_t in_frames, std::uint64_t out_frames);
  void set_speed(double speed_ratio, double correction);
  // Feeds interleaved input through the library and moves its output into the FIFO;
  // returns the frames it produced.
  std::uint64_t feed(std::span<const float> input);
  std::uint64_t drain();

  StretchConfig config_;
  std::uint64_t max_output_frames_ = 0;
  std::unique_ptr<RubberBand::RubberBandStretcher> library_;
  StretchOutputFifo output_;
  StretchLatency latency_;

  // Planar staging for the library's input and output.
  std::vector<float> in_left_;
  std::vector<float> in_right_;
  std::vector<float> out_left_;
  std::vector<float> out_right_;

  // The ratio the library runs at, and its part that follows the caller's speed.
  double time_ratio_ = 1.0;
  double speed_ratio_ = 1.0;
  std::uint64_t frames_since_ratio_ = 0;
  // Input and output frames of the calls since the last check for a jump in speed.
  std::uint64_t window_in_ = 0;
  std::uint64_t window_out_ = 0;
  // Frame-weighted running sums of input and output frames per call.
  double recent_in_ = 0.0;
  double recent_out_ = 0.0;
};

}  // namespace daw::audio_graph
