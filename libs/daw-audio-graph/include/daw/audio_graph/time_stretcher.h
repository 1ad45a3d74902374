#pragma once

// Changes the speed of stereo audio without changing its pitch. The clip stretch runtime
// feeds a stretcher exactly the source frames one output block needs; the mapped clip source
// also drives it directly at discontinuities (reset, then a seek with a pre-roll).
//
// Buffers are interleaved stereo floats. A trailing odd float of a buffer is ignored: frame
// counts are the float counts divided by the channel count, rounded down.

#include <cstdint>
#include <span>

namespace daw::audio_graph {

// Offline serves mixdown and clip reversal; live serves playback on the audio thread.
enum class StretchQuality : std::uint8_t { Live, Offline };

// The shape a stretcher is built with, for two channels at the playback rate (the engine's
// rate live, the render's rate offline).
//
// Live:    block = rate × 0.1,  interval = rate × 0.04, split computation on.
// Offline: block = rate × 0.12, interval = rate × 0.03, split computation off.
// Both lengths are truncated to whole frames.
//
// The block and interval describe an overlap-add analysis: the window the spectrum is taken
// over and the hop between two windows. Neither library takes them as such:
//   live    -> SoundTouch (SoundTouchStretcher): a time-domain splicer whose sequence is set
//              so that it analyses once per interval; cheap enough for many clips on the
//              audio thread;
//   offline -> Rubber Band's R3 engine ("finer", RubberBandStretcher): multi-resolution
//              analysis up to a 4,096-frame window at 48 kHz, closer to the longer offline
//              block, at many times the cost.
// Rubber Band also takes a live configuration (its R2 engine), kept as a reference for
// measurements. The varispeed test double ignores block and interval.
struct StretchConfig {
  StretchQuality quality = StretchQuality::Live;
  std::uint32_t sample_rate = 0;
  std::uint64_t block_frames = 0;
  std::uint64_t interval_frames = 0;
  bool split_computation = false;

  static StretchConfig live(std::uint32_t sample_rate);
  static StretchConfig offline(std::uint32_t sample_rate);
  static StretchConfig for_quality(StretchQuality quality, std::uint32_t sample_rate);
};

// What a stretcher delays, in frames; all values are fixed when it is created.
struct StretchLatency {
  // Input frames before a position the stretcher must be given (as a seek's pre-roll) to
  // produce output for that position.
  std::uint64_t input = 0;
  // Output frames between feeding a source frame (after a reset or seek) and hearing it, at
  // speed 1.
  std::uint64_t output = 0;
  // The part of `output` that is output already made and queued; it plays at the caller's
  // speed. The rest is input the stretcher holds back whatever the speed.
  std::uint64_t cushion = 0;
  // Input frames at the start of a stream (after a reset or seek) that come out faded in:
  // a phase vocoder's first windows hold only part of a signal. A seek's pre-roll starts at
  // least this far before the first frame to be heard.
  std::uint64_t start_pad = 0;

  // Source frames between the end of a seek's pre-roll and the frame heard first after it,
  // at `speed` (input frames per output frame), as modelled: the held input whatever the
  // speed, the cushion at the speed. Exact at speed 1; away from it the library stretchers
  // measure their lead instead (TimeStretcher::lead_at).
  double source_lead(double speed) const {
    const std::uint64_t held_input = output - (cushion < output ? cushion : output);
    return static_cast<double>(held_input) + static_cast<double>(cushion) * speed;
  }

  friend bool operator==(const StretchLatency&, const StretchLatency&) = default;
};

// Where a relock at some speed starts the stretcher (see stretch_lead.h): the source frames
// it feeds as the seek's pre-roll, and how many of them lie past the source frame heard
// first after it.
struct StretchLead {
  std::uint64_t pre_roll = 0;
  std::int64_t lead = 0;

  friend bool operator==(const StretchLead&, const StretchLead&) = default;
};

class TimeStretcher {
 public:
  static constexpr std::uint32_t kChannels = 2;

  virtual ~TimeStretcher() = default;

  // Forgets all input and output held; the next input starts a new stream.
  virtual void reset() = 0;

  virtual StretchLatency latency() const = 0;

  // The relock's pre-roll (at most `max_pre_roll` frames) and lead at `speed` (input frames
  // per output frame). By default what latency() models; the library stretchers, whose lead
  // away from speed 1 follows no model, measure theirs. May run the stretcher and reset it,
  // allocate and lock: off the audio thread only, before the stretcher plays.
  virtual StretchLead lead_at(double speed, std::uint64_t max_pre_roll);

  // Consumes every frame of `input` and overwrites every frame of `output`; the ratio of the
  // two frame counts is the speed (input frames per output frame). Allocates nothing and
  // takes no lock once the stretcher is built, provided `input` stays within the frame
  // count the stretcher was built for.
  virtual void process(std::span<const float> input, std::span<float> output) = 0;

  // Primes the stretcher with `input`, which ends at the new source position, as the recent
  // past of the stream at `playback_rate` (input frames per output frame). The next process
  // call continues from the end of `input`. Allocates nothing and takes no lock.
  virtual void seek(std::span<const float> input, double playback_rate) = 0;

 protected:
  TimeStretcher() = default;
  TimeStretcher(const TimeStretcher&) = default;
  TimeStretcher& operator=(const TimeStretcher&) = default;
};

}  // namespace daw::audio_graph
