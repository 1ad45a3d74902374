#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "daw/core/log.h"
#include "daw/core/saturating.h"
#include "korvanel/recording/take_files.h"

namespace korvanel::recording {
namespace {

// Splits closer than a millisecond to a loop bound are rounding, not a pass.
constexpr double kSplitTolerance = 0.001;

std::string fixed3(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// The take file's name without every trailing ".wav".
std::string_view file_stem(std::string_view relative_path) {
  const auto slash = relative_path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? relative_path
                                                          : relative_path.substr(slash + 1);
  while (name.ends_with(".wav")) name.remove_suffix(4);
  return name;
}

}  // namespace

std::vector<TakeSegment> take_segments(const WrittenTake& take, std::int64_t shift_samples,
                                       const daw::TempoMap& tempo, std::uint32_t sample_rate,
                                       const TakeCommitSettings& settings) {
  const double rate = std::max<std::uint32_t>(sample_rate, 1);
  // A positive shift (audio arriving late) moves the take earlier.
  const double start =
      tempo.quarters_to_seconds(take.start_beats) - static_cast<double>(shift_samples) / rate;
  const double duration =
      static_cast<double>(take.frames) / std::max<std::uint32_t>(take.sample_rate, 1);

  std::vector<TakeSegment> segments;
  if (!settings.split_loop) {
    segments.push_back({start, start + duration, 0.0});
    return segments;
  }
  const double loop_start = tempo.quarters_to_seconds(settings.loop_start);
  const double loop_end = tempo.quarters_to_seconds(settings.loop_end);
  const double loop_length = loop_end - loop_start;
  if (!(loop_length > kSplitTolerance) || start >= loop_end - kSplitTolerance ||
      duration <= (loop_end - start) + kSplitTolerance) {
    segments.push_back({start, start + duration, 0.0});
    return segments;
  }
  // Every pass after the first restarts at the loop start and reads the file on from where
  // the previous one ended.
  double consumed = loop_end - start;
  segments.push_back({start, loop_end, 0.0});
  while (duration - consumed > kSplitTolerance) {
    const double length = std::min(duration - consumed, loop_length);
    segments.push_back({loop_start, loop_start + length, consumed});
    consumed += length;
  }
  return segments;
}

std::optional<project::AudioClip> take_segment_to_audio_clip(const TakeSegment& segment,
                                                             std::size_t index, bool split,
                                                             std::string_view stem,
                                                             const WrittenTake& take,
                                                             const daw::TempoMap& tempo,
                                                             std::uint32_t sample_rate,
                                                             const TakeCommitSettings& settings) {
  double start_beat = tempo.seconds_to_quarters(segment.start);
  start_beat = std::isnan(start_beat) ? 0.0 : std::max(start_beat, 0.0);
  if (settings.punch_in) start_beat = std::max(start_beat, *settings.punch_in);
  double end_beat = tempo.seconds_to_quarters(segment.end);
  if (settings.punch_out) end_beat = std::min(end_beat, *settings.punch_out);
  // Also refuses an end that is not a number, which no clip length may carry.
  if (!(end_beat > start_beat)) return std::nullopt;

  const double rate = std::max<std::uint32_t>(sample_rate, 1);
  // What the punch-in or the timeline start cut from the segment's front is skipped in the file.
  const double skipped = std::max(tempo.quarters_to_seconds(start_beat) - segment.start, 0.0);
  const double offset = std::round((skipped + segment.source_offset) * rate);

  project::AudioClip clip;
  clip.id = "clip-" + std::string(stem);
  if (split) clip.id += "-p" + std::to_string(index);
  clip.name = "Recording";
  clip.start_beat = start_beat;
  clip.length_beats = end_beat - start_beat;
  clip.audio_file = {.source = std::string(project::audio_source::kApp),
                     .path = take.relative_path,
                     .hash = std::nullopt};
  clip.source_offset_samples = daw::saturating_cast<std::int64_t>(offset);
  clip.gain_db = 0.0f;
  return clip;
}

std::vector<interface::commands::RecordedAudioClip> commit_take_as_clips(
    const WrittenTake& take, std::int64_t shift_samples, const daw::TempoMap& tempo,
    std::uint32_t sample_rate, const TakeCommitSettings& settings) {
  const std::vector<TakeSegment> segments =
      take_segments(take, shift_samples, tempo, sample_rate, settings);
  const std::string_view stem = file_stem(take.relative_path);
  const bool split = segments.size() > 1;

  std::vector<interface::commands::RecordedAudioClip> clips;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    auto clip = take_segment_to_audio_clip(segments[i], i, split, stem, take, tempo, sample_rate,
                                           settings);
    if (!clip) continue;
    clips.push_back({.track_id = take.track_id,
                     .clip = std::move(*clip),
                     .applied_shift_samples = shift_samples,
                     .recording = {.sample_rate = take.sample_rate,
                                   .channel_count = take.channel_count,
                                   .frames = take.frames,
                                   .truncated = take.truncated}});
  }
  return clips;
}

void log_take_commit(std::string_view track_id,
                     const std::vector<interface::commands::RecordedAudioClip>& clips,
                     std::int64_t shift_samples) {
  constexpr char kPrefix[] = "[audio-capture] ";
  if (clips.empty()) {
    daw::log_line(kPrefix, "take outside punch range, skipped: track=" + std::string(track_id));
    return;
  }
  for (const auto& clip : clips) {
    daw::log_line(kPrefix, "clip commit: track=" + std::string(track_id) +
                               " clip=" + clip.clip.id +
                               " start_beat=" + fixed3(clip.clip.start_beat) +
                               " len_beats=" + fixed3(clip.clip.length_beats) +
                               " shift=" + std::to_string(shift_samples));
  }
}

}  // namespace korvanel::recording
