/*
 * Turns one recorded take segment into an audio clip on the take's track, placing it in beats
 * through the tempo map.
 */
#include "korvanel/item_steps/take_segment.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "daw/core/saturating.h"

namespace korvanel::item_steps {

std::optional<RecordedTakeClip> take_segment_to_audio_clip(const TakeContext& take,
                                                           const daw::TempoMap& tempo_map,
                                                           const TakeSegment& segment) {
  // A NaN start counts as beat 0; a NaN end gives no clip.
  double start_beat = std::fmax(tempo_map.seconds_to_quarters(segment.start_seconds), 0.0);
  if (take.lower_bound_beats) start_beat = std::fmax(start_beat, *take.lower_bound_beats);
  double end_beat = tempo_map.seconds_to_quarters(segment.end_seconds);
  if (take.upper_bound_beats) end_beat = std::min(end_beat, *take.upper_bound_beats);
  // The negated comparison also rejects a NaN end beat and an empty or reversed span.
  if (!(end_beat > start_beat)) return std::nullopt;

  // Seconds dropped from the front when the start was clamped forward. At 120 bpm, a start of 0 s
  // clamped to beat 2 skips 1 s, which at 48000 Hz adds 48000 samples to the offset.
  const double skipped =
      std::max(tempo_map.quarters_to_seconds(start_beat) - segment.start_seconds, 0.0);
  const double offset_samples =
      std::round((skipped + segment.source_offset_seconds) * static_cast<double>(take.sample_rate));

  RecordedTakeClip out;
  out.track_id = take.track_id;
  project::AudioClip& clip = out.clip;
  clip.id = "clip-" + take.base_id;
  if (take.split_loop_passes) {
    clip.id += "-p";
    clip.id += std::to_string(segment.pass_index);
  }
  clip.name = "Recording";
  clip.audio_file = project::AudioFileRef{"app", take.file_path, std::nullopt};
  clip.start_beat = start_beat;
  clip.length_beats = end_beat - start_beat;
  // Saturates an offset too large for 64 bits; the tests expect a NaN offset to come out as 0.
  clip.source_offset_samples = daw::saturating_cast<std::int64_t>(offset_samples);
  clip.gain_db = 0.0f;
  return out;
}

}  // namespace korvanel::item_steps
