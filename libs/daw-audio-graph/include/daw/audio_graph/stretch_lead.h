#pragma once

// How far ahead of what it plays a stretcher must be fed after a seek. A relock primes the
// stretcher with a pre-roll that ends some source frames past the position to be heard
// first: that distance is the lead. Around speed 1 it is the stretcher's latency, but away
// from it the libraries do not follow any simple model: a splicer holds more input the
// faster it runs and places its splices by content, a phase vocoder's backlog is partly
// output. So the library stretchers measure their lead at each speed they will play: a
// train of clicks goes through the stretcher after a seek exactly as a relock and the blocks
// after it drive it, and the lead is read off where the clicks come out.

#include <cstdint>
#include <functional>
#include <optional>

#include "daw/audio_graph/time_stretcher.h"

namespace daw::audio_graph {

// The pre-roll for a lead of `lead` source frames: at least the input latency, and covering
// the lead and the start pad before it, so that all output queued after the seek is made
// from the clip and the first frame heard is past the stream's fade-in; at most
// `max_pre_roll`.
std::uint64_t covering_pre_roll(const StretchLatency& latency, std::int64_t lead,
                                std::uint64_t max_pre_roll);

// The lead the stretcher's latency models at `speed` (input frames per output frame), with
// the pre-roll that covers it.
StretchLead modelled_stretch_lead(const StretchLatency& latency, double speed,
                                  std::uint64_t max_pre_roll);

// Output frames per call in a measurement: a typical callback. The lead does not depend on
// it once the pre-roll has produced output.
inline constexpr std::uint64_t kLeadMeasureBlock = 512;

// Plays a click train through `stretcher` after a seek of `pre_roll` frames at `speed` and
// returns the mean lead of the clicks that came out, nullopt when too few did or the speed
// is not within 1/16 to 16. The clicks' places are spread over the library's splice and hop
// grids, so the mean is the lead over all phases of that grid, not the lead of one of them.
// Allocates and leaves the stretcher reset: off the audio thread only.
std::optional<double> measure_stretch_lead(TimeStretcher& stretcher, double speed,
                                           std::uint64_t pre_roll);

// The measured lead at `speed` for a pre-roll chosen as modelled_stretch_lead chooses it,
// lengthened (within `max_pre_roll`) when the measured lead is longer; the model's lead when
// the measurement finds too few clicks. Off the audio thread only.
StretchLead measured_stretch_lead(TimeStretcher& stretcher, double speed,
                                  std::uint64_t max_pre_roll);

// What a measured lead depends on besides the speed: the stretcher's kind and shape.
struct StretchLeadKey {
  int kind = 0;
  StretchConfig config;
  std::uint64_t max_output_frames = 0;
  double speed = 0.0;
  std::uint64_t max_pre_roll = 0;
};

// The lead measured for `key` earlier in the process, else what `measure` finds, kept for
// the next clip at the same speed. Measuring takes milliseconds to a second (Rubber Band's
// finer engine), and a project's clips share a few speeds. Locks: off the audio thread only.
StretchLead cached_stretch_lead(const StretchLeadKey& key,
                                const std::function<StretchLead()>& measure);

}  // namespace daw::audio_graph
