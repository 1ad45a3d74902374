/*
 * Provides the pure helpers around a bounce render: the file stem, the tail length in seconds and
 * in beats, and the resulting clip. The tail in beats depends on the project's tempo map, and the
 * clip's id and path share one stamp.
 */
#include "korvanel/interface/mixdown_commands/bounce_steps.h"

#include <cmath>
#include <variant>

#include "korvanel/playback/playback_view.h"
#include "korvanel/project/audio_file_ref.h"

namespace korvanel::interface::mixdown_commands {

std::string bounce_file_stem(std::uint64_t millis) {
  return "bounces/bounce-" + std::to_string(millis);
}

// With no tail given, only a track whose id matches and that is an instrument track gets 2 s; the
// loop stops at the first id match.
double bounce_tail_seconds(const project::ProjectModel& project, std::string_view track_id,
                           std::optional<double> tail_seconds) {
  double tail = 0.0;
  if (tail_seconds) {
    tail = *tail_seconds;
  } else {
    for (const project::Track& track : project.tracks) {
      if (project::track_id(track) != track_id) continue;
      if (std::holds_alternative<project::InstrumentTrack>(track)) {
        tail = kInstrumentBounceTailSeconds;
      }
      break;
    }
  }
  // Written as !(tail > 0) so that NaN, zero and negative tails all give 0; a tail of 90 s is cut
  // to 60.
  if (!(tail > 0.0)) return 0.0;
  return tail > kLongestBounceTailSeconds ? kLongestBounceTailSeconds : tail;
}

double bounce_tail_beats(const project::ProjectModel& project, double end_beat,
                         double tail_seconds) {
  const daw::TempoMap tempo = playback::tempo_map_of(project);
  // Goes through seconds so tempo changes after the end count: at a constant 120 bpm, a 2 s tail
  // after beat 8 spans 4 beats.
  return tempo.seconds_to_quarters(tempo.quarters_to_seconds(end_beat) + tail_seconds) - end_beat;
}

project::AudioClip bounced_audio_clip(std::uint64_t millis, std::string_view suffix,
                                      double start_beat, double end_beat, double tail_beats,
                                      const std::optional<std::string>& clip_name) {
  const std::string stamp = std::to_string(millis) + std::string(suffix);
  project::AudioClip clip;
  clip.id = "clip-bounce-" + stamp;
  clip.start_beat = start_beat;
  // Covers the range plus the tail: a range of 4..8 with a 4-beat tail gives a length of 8 beats.
  clip.length_beats = end_beat - start_beat + tail_beats;
  clip.audio_file.source = std::string(project::audio_source::kApp);
  clip.audio_file.path = "bounces/bounce-" + stamp + ".wav";
  clip.source_offset_samples = 0;
  clip.gain_db = 0.0f;
  clip.name = clip_name;
  return clip;
}

}  // namespace korvanel::interface::mixdown_commands
