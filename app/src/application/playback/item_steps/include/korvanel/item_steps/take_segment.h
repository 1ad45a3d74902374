#pragma once

// Committing a recorded take: each segment of the take (the whole take, or one loop pass)
// becomes an audio clip on the take's track, kept inside the take's beat bounds.

#include <cstdint>
#include <optional>
#include <string>

#include "daw/core/tempo_map.h"
#include "korvanel/project/audio_clip.h"

namespace korvanel::item_steps {

struct TakeContext {
  std::string track_id;
  std::string base_id;    // clip ids are "clip-" and this
  std::string file_path;  // the take's file, an "app" reference
  std::uint32_t sample_rate = 0;
  std::optional<double> lower_bound_beats;  // punch-in, when there is one
  std::optional<double> upper_bound_beats;  // punch-out, when there is one
  bool split_loop_passes = false;           // one clip per loop pass, ids ending "-p<pass>"
};

// A stretch of the take in seconds on the timeline, with where it starts in the file.
struct TakeSegment {
  double start_seconds = 0.0;
  double end_seconds = 0.0;
  double source_offset_seconds = 0.0;
  std::uint32_t pass_index = 0;
};

struct RecordedTakeClip {
  std::string track_id;
  project::AudioClip clip;
  bool operator==(const RecordedTakeClip&) const = default;
};

// None when the segment, clamped to the bounds, holds no beat. A start clamped later skips
// the audio before it through the source offset.
std::optional<RecordedTakeClip> take_segment_to_audio_clip(const TakeContext& take,
                                                           const daw::TempoMap& tempo_map,
                                                           const TakeSegment& segment);

}  // namespace korvanel::item_steps
