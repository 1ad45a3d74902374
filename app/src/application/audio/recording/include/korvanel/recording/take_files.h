#pragma once

// Finished takes become files and clips: a writer thread stores each take as a 32-bit float
// WAV file in the "recordings" folder, and the engine thread commits each written take as
// audio clips for the page, moved back by the recording latency, split per loop pass and
// clamped to the punch range. The take file stays on disk whatever the commit decides.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/tempo_map.h"
#include "korvanel/protocol/clip_analysis_records.h"
#include "korvanel/item_steps/take_segment.h"
#include "korvanel/recording/capture_worker.h"

namespace korvanel::recording {

struct WrittenTake {
  std::string track_id;
  std::filesystem::path absolute_path;
  std::string relative_path;  // "recordings/<file name>"
  std::uint64_t frames = 0;
  double start_beats = 0.0;
  std::uint64_t start_sample = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channel_count = 1;
  bool truncated = false;
  RecordingLatencyProfile latency;  // the take's own, from its recording start
  std::optional<daw::SampleRing::FrameMark> mark;  // as the captured take's
};

// A take's number in its file name: milliseconds plus the take's index, never wrapping.
__extension__ typedef unsigned __int128 TakeNumber;

// "rec-<n>-<sanitized track id>".
std::string take_file_stem(std::string_view track_id, TakeNumber n);

// Writes the take as "<base>/recordings/<stem>.wav": beside the target first, synced, then
// renamed into place, never over a file of that name. Fails with the error texts the take's
// log line shows.
daw::Result<WrittenTake> write_take_wav(const CapturedTake& take,
                                        const std::filesystem::path& base_folder,
                                        std::string_view stem);

// The same under the first stem from number `n` up whose file names are free; `n` ends as
// the number used. A name is never taken over from a file that has it.
daw::Result<WrittenTake> write_numbered_take_wav(const CapturedTake& take,
                                                 const std::filesystem::path& base_folder,
                                                 TakeNumber& n);

// Receives each written take; called on the writer thread.
using WrittenTakeSink = std::function<void(WrittenTake)>;

// The body of "audio-capture-wav-writer": every take of the batch, in order, named from one
// reading of the wall clock plus the take's index.
void wav_writer_main(std::vector<CapturedTake> takes, const std::filesystem::path& base_folder,
                     const WrittenTakeSink& written);

// The recording's punch and loop settings, as the recording start left them.
struct TakeCommitSettings {
  std::optional<double> punch_in;
  std::optional<double> punch_out;
  bool split_loop = false;
  double loop_start = 0.0;
  double loop_end = 0.0;
};

// Where the take's first frame was played, in seconds on the timeline, before any latency
// shift: from its frame mark (positions at the engine's `sample_rate`), otherwise from the
// start the engine thread read. Below 0 when the take began before the timeline did.
double take_start_seconds(const WrittenTake& take, const daw::TempoMap& tempo,
                          std::uint32_t sample_rate);

// Where a take lies on the timeline, moved `shift_samples` earlier at `sample_rate`: one
// segment, or one per loop pass when the settings split loop takes.
std::vector<item_steps::TakeSegment> take_segments(const WrittenTake& take,
                                                   std::int64_t shift_samples,
                                                   const daw::TempoMap& tempo,
                                                   std::uint32_t sample_rate,
                                                   const TakeCommitSettings& settings);

// The clips of one written take, in segment order; none when the punch range leaves nothing.
std::vector<protocol::RecordedAudioClip> commit_take_as_clips(
    const WrittenTake& take, std::int64_t shift_samples, const daw::TempoMap& tempo,
    std::uint32_t sample_rate, const TakeCommitSettings& settings);

}  // namespace korvanel::recording
