#pragma once

// The steps of bounce_clips_to_audio around its render: the file name from the time stamp,
// the tail in seconds and in beats, and the new audio clip the page places.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvanel/project/audio_clip.h"
#include "korvanel/project/project.h"

namespace korvanel::interface::mixdown_commands {

inline constexpr double kInstrumentBounceTailSeconds = 2.0;
inline constexpr double kLongestBounceTailSeconds = 60.0;

// "bounces/bounce-<millis>", relative to the application audio folder, without ".wav".
std::string bounce_file_stem(std::uint64_t millis);

// The given tail, else 2 s for an instrument track and none for any other track or an
// unknown id; within 0 .. 60 s (not a number gives 0).
double bounce_tail_seconds(const project::ProjectModel& project, std::string_view track_id,
                           std::optional<double> tail_seconds);

// The beats the tail spans after `end_beat` on the project's tempo map.
double bounce_tail_beats(const project::ProjectModel& project, double end_beat,
                         double tail_seconds);

// The clip of a completed bounce: "clip-bounce-<millis><suffix>" at `start_beat`, as long as
// the range and the tail, playing "bounces/bounce-<millis><suffix>.wav" of the application
// folder from its start at unity; named only when the page gave a name.
project::AudioClip bounced_audio_clip(std::uint64_t millis, std::string_view suffix,
                                      double start_beat, double end_beat, double tail_beats,
                                      const std::optional<std::string>& clip_name);

}  // namespace korvanel::interface::mixdown_commands
