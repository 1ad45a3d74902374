#pragma once

// Plays one audio clip's decoded samples at a variable speed without changing their pitch.
// Each block reads the source frames the playback rate asks for from the clip's PcmBuffer
// and lets the time stretcher turn them into exactly the requested output frames. The
// fraction of a source frame left over is carried to the next block, so that over many
// blocks the source advances by rate × output frames.
//
// Built off the audio thread; used by one mapped clip source on the audio thread only.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "daw/audio_graph/pcm_source.h"
#include "daw/audio_graph/time_stretcher.h"

namespace daw::audio_graph {

class ClipStretchRuntime {
 public:
  static constexpr double kMinRate = 0.25;
  // Also the factor the scratch is sized by: no block needs more than 4 source frames per
  // output frame.
  static constexpr double kMaxRate = 4.0;
  // What the clip player compiler passes as max_block.
  static constexpr std::uint64_t kDefaultMaxBlock = 8192;

  // Scratch capacity in frames: max(input latency, ceil(max_block × 4) + 1).
  static std::uint64_t scratch_frames_for(std::uint64_t max_block, std::uint64_t input_latency);

  // Clamps into [kMinRate, kMaxRate]; a rate that is not a number plays at 1.
  static double clamp_rate(double rate);

  // Asks the stretcher's latency once and allocates a zero-filled scratch. A missing
  // stretcher is a broken invariant.
  ClipStretchRuntime(std::unique_ptr<TimeStretcher> stretcher, std::uint64_t max_block);

  ClipStretchRuntime(ClipStretchRuntime&&) noexcept = default;
  ClipStretchRuntime& operator=(ClipStretchRuntime&&) noexcept = default;

  // Writes min(max_block, out.size() / 2) stereo frames to the front of `out` (the rest is
  // left as it was) from the source frames starting at `cursor` (silence outside `pcm`) and
  // returns the number of source frames consumed, which the caller adds to its cursor.
  // Returns 0 without touching anything when no whole frame fits. Allocates nothing.
  std::uint64_t process_block(double rate, std::span<float> out, const PcmBuffer& pcm,
                              std::int64_t cursor);

  TimeStretcher& stretcher() { return *stretcher_; }
  const TimeStretcher& stretcher() const { return *stretcher_; }

  // Interleaved stereo; the mapped clip source also uses it for a seek's pre-roll.
  std::span<float> scratch() { return scratch_; }
  std::span<const float> scratch() const { return scratch_; }
  std::uint64_t scratch_frames() const { return scratch_.size() / TimeStretcher::kChannels; }

  // The fraction of a source frame not yet consumed, in [0, 1).
  double input_carry() const { return input_carry_; }
  // Called together with a stretcher reset.
  void clear_input_carry() { input_carry_ = 0.0; }

  std::uint64_t max_block() const { return max_block_; }

 private:
  std::unique_ptr<TimeStretcher> stretcher_;
  std::vector<float> scratch_;
  std::uint64_t max_block_ = 0;
  double input_carry_ = 0.0;
};

}  // namespace daw::audio_graph
