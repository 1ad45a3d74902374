/*
 * Places a written take on the timeline and turns it into clips. take_start_seconds finds where
 * the take begins, and take_segments shifts that start by the latency in samples and cuts the take
 * into one segment, or one per loop pass. commit_take_as_clips passes each segment to
 * item_steps::take_segment_to_audio_clip along with the punch bounds, and keeps only the segments
 * that yield a clip.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "daw/core/saturating.h"
#include "korvanel/recording/take_files.h"

namespace korvanel::recording {
namespace {

// Splits closer than a millisecond to a loop bound are rounding, not a pass.
constexpr double kSplitTolerance = 0.001;

// The take file's name without every trailing ".wav".
std::string_view file_stem(std::string_view relative_path) {
  const auto slash = relative_path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? relative_path
                                                          : relative_path.substr(slash + 1);
  while (name.ends_with(".wav")) name.remove_suffix(4);
  return name;
}

}  // namespace

double take_start_seconds(const WrittenTake& take, const daw::TempoMap& tempo,
                          std::uint32_t sample_rate) {
  // An unmarked take starts at its start beat, converted to seconds by the tempo map.
  if (!take.mark) return tempo.quarters_to_seconds(take.start_beats);
  const double rate = std::max<std::uint32_t>(sample_rate, 1);
  const double take_rate = std::max<std::uint32_t>(take.sample_rate, 1);
  // The mark's position counts at the engine rate, while frames_before counts at the take's own
  // rate; a rate of 0 counts as 1. Example: position 96000 at 48000 Hz minus 48000 frames at 48000
  // Hz gives 2 − 1 = 1 s.
  return static_cast<double>(take.mark->position) / rate -
         static_cast<double>(take.mark->frames_before) / take_rate;
}

std::vector<item_steps::TakeSegment> take_segments(const WrittenTake& take,
                                                   std::int64_t shift_samples,
                                                   const daw::TempoMap& tempo,
                                                   std::uint32_t sample_rate,
                                                   const TakeCommitSettings& settings) {
  const double rate = std::max<std::uint32_t>(sample_rate, 1);
  // A positive shift (audio arriving late) moves the take earlier.
  const double start = take_start_seconds(take, tempo, sample_rate) -
                       static_cast<double>(shift_samples) / rate;
  const double duration =
      static_cast<double>(take.frames) / std::max<std::uint32_t>(take.sample_rate, 1);

  std::vector<item_steps::TakeSegment> segments;
  const auto add = [&segments](double from, double to, double source_offset) {
    segments.push_back({.start_seconds = from,
                        .end_seconds = to,
                        .source_offset_seconds = source_offset,
                        .pass_index = daw::saturating_integer_cast<std::uint32_t>(segments.size())});
  };
  if (!settings.split_loop) {
    add(start, start + duration, 0.0);
    return segments;
  }
  const double loop_start = tempo.quarters_to_seconds(settings.loop_start);
  const double loop_end = tempo.quarters_to_seconds(settings.loop_end);
  const double loop_length = loop_end - loop_start;
  // One whole segment results when the loop spans 1 ms or less, when the take starts at or past
  // the loop end, or when it ends within 1 ms after the loop end. Example: start 3 s, loop end 4
  // s, duration 1.0005 s gives 1.0005 ≤ 1.001, so there is no split.
  if (!(loop_length > kSplitTolerance) || start >= loop_end - kSplitTolerance ||
      duration <= (loop_end - start) + kSplitTolerance) {
    add(start, start + duration, 0.0);
    return segments;
  }
  // Every pass after the first restarts at the loop start and reads the file on from where
  // the previous one ended.
  double consumed = loop_end - start;
  // Example: loop 2..4 s, take starting at 3 s and lasting 4.5 s. The segments are 3..4 at offset
  // 0, then 2..4 at offset 1, then 2..3.5 at offset 3.
  add(start, loop_end, 0.0);
  // A remainder of 1 ms or less is dropped instead of becoming its own pass.
  while (duration - consumed > kSplitTolerance) {
    const double length = std::min(duration - consumed, loop_length);
    add(loop_start, loop_start + length, consumed);
    consumed += length;
  }
  return segments;
}

std::vector<protocol::RecordedAudioClip> commit_take_as_clips(
    const WrittenTake& take, std::int64_t shift_samples, const daw::TempoMap& tempo,
    std::uint32_t sample_rate, const TakeCommitSettings& settings) {
  const std::vector<item_steps::TakeSegment> segments =
      take_segments(take, shift_samples, tempo, sample_rate, settings);
  const item_steps::TakeContext context{
      .track_id = take.track_id,
      .base_id = std::string(file_stem(take.relative_path)),
      .file_path = take.relative_path,
      // The source offset counts at the engine's rate, as the clip plays.
      .sample_rate = std::max<std::uint32_t>(sample_rate, 1),
      .lower_bound_beats = settings.punch_in,
      .upper_bound_beats = settings.punch_out,
      .split_loop_passes = segments.size() > 1,
  };

  std::vector<protocol::RecordedAudioClip> clips;
  for (const auto& segment : segments) {
    auto clip = item_steps::take_segment_to_audio_clip(context, tempo, segment);
    // A segment that yields no clip is skipped, and the clips that follow keep their own pass
    // indices.
    if (!clip) continue;
    clips.push_back({.track_id = take.track_id,
                     .clip = std::move(clip->clip),
                     .applied_shift_samples = shift_samples,
                     .recording = {.sample_rate = take.sample_rate,
                                   .channel_count = take.channel_count,
                                   .frames = take.frames,
                                   .truncated = take.truncated}});
  }
  return clips;
}

}  // namespace korvanel::recording
