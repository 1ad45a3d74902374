#pragma once

// Records of the offline render commands: the export options, the replies of a mixdown, a
// stem export and a clip bounce, and the payload of "mixdown:progress".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/enumeration.h"
#include "daw/core/json/reply.h"
#include "korvanel/project/audio_clip.h"

namespace korvanel::protocol {

inline constexpr std::string_view kMixdownProgressEvent = "mixdown:progress";

// A beat range; the render refuses a start below 0 or an end not after the start.
struct MixdownRangePayload {
  double start_beat = 0.0;
  double end_beat = 0.0;
  bool operator==(const MixdownRangePayload&) const = default;
};

constexpr auto json_record(MixdownRangePayload*) {
  using daw::json::field;
  return daw::json::record<MixdownRangePayload>(
      "MixdownRangePayload", field("startBeat", &MixdownRangePayload::start_beat),
      field("endBeat", &MixdownRangePayload::end_beat));
}

// Argument `options` of export_audio_mixdown and export_track_stems, itself optional. Every
// field is optional, so the array form reads 0 to 3 elements.
struct MixdownExportOptions {
  std::optional<double> tail_seconds;  // none: 1 second; negative: no tail
  std::optional<std::string> project_path;
  std::optional<MixdownRangePayload> range;  // none: beat 0 to the end of the last clip
  bool operator==(const MixdownExportOptions&) const = default;
};

constexpr auto json_record(MixdownExportOptions*) {
  using daw::json::field;
  using O = MixdownExportOptions;
  return daw::json::record<O>(
      "MixdownExportOptions", field("tailSeconds", &O::tail_seconds).or_default(),
      field("projectPath", &O::project_path).or_default(), field("range", &O::range).or_default());
}

enum class MixdownStatus : std::uint8_t { completed, cancelled };

constexpr auto json_enum(MixdownStatus*) {
  return daw::json::enumeration<MixdownStatus>({"completed", "cancelled"});
}

// Reply of export_audio_mixdown.
struct MixdownExportResult {
  MixdownStatus status = MixdownStatus::completed;
  std::string path;
  std::uint64_t total_frames = 0;  // 0 when cancelled
  std::uint32_t sample_rate = 0;
  bool operator==(const MixdownExportResult&) const = default;
};

constexpr auto json_record(MixdownExportResult*) {
  using daw::json::field;
  using R = MixdownExportResult;
  return daw::json::record<R>("MixdownExportResult", field("status", &R::status),
                              field("path", &R::path), field("totalFrames", &R::total_frames),
                              field("sampleRate", &R::sample_rate));
}

// One stem file of a stem export.
struct ExportedStem {
  std::string track_id;
  std::string track_name;
  std::string file_name;  // inside the export's folder
  bool operator==(const ExportedStem&) const = default;
};

constexpr auto json_record(ExportedStem*) {
  using daw::json::field;
  using S = ExportedStem;
  return daw::json::record<S>("ExportedStem", field("trackId", &S::track_id),
                              field("trackName", &S::track_name), field("fileName", &S::file_name));
}

// Reply of export_track_stems; a cancelled export lists the stems finished before it.
struct StemsExportResult {
  MixdownStatus status = MixdownStatus::completed;
  std::string dir;
  std::vector<ExportedStem> stems;
  std::uint32_t sample_rate = 0;
  bool operator==(const StemsExportResult&) const = default;
};

constexpr auto json_record(StemsExportResult*) {
  using daw::json::field;
  using R = StemsExportResult;
  return daw::json::record<R>("StemsExportResult", field("status", &R::status),
                              field("dir", &R::dir), field("stems", &R::stems),
                              field("sampleRate", &R::sample_rate));
}

// Reply of bounce_clips_to_audio; a cancelled bounce has no clip and no "clip" key.
struct BounceClipsResult {
  MixdownStatus status = MixdownStatus::completed;
  std::string track_id;
  std::optional<project::AudioClip> clip;
  std::uint32_t sample_rate = 0;
  bool operator==(const BounceClipsResult&) const = default;
};

constexpr auto json_record(BounceClipsResult*) {
  using daw::json::field;
  using R = BounceClipsResult;
  return daw::json::record<R>(
      "BounceClipsResult", field("status", &R::status), field("trackId", &R::track_id),
      field("clip", &R::clip).skip_if_none(), field("sampleRate", &R::sample_rate));
}

// Payload of "mixdown:progress". A stem export counts within the current stem and names it;
// a mixdown carries only the two counts.
struct MixdownProgressPayload {
  std::uint64_t rendered_frames = 0;
  std::uint64_t total_frames = 0;
  std::optional<std::uint64_t> stem_index;  // from 0
  std::optional<std::uint64_t> stem_count;
  std::optional<std::string> stem_name;  // the stem's track name
  bool operator==(const MixdownProgressPayload&) const = default;
};

constexpr auto json_record(MixdownProgressPayload*) {
  using daw::json::field;
  using P = MixdownProgressPayload;
  return daw::json::record<P>(
      "MixdownProgressPayload", field("renderedFrames", &P::rendered_frames),
      field("totalFrames", &P::total_frames), field("stemIndex", &P::stem_index).skip_if_none(),
      field("stemCount", &P::stem_count).skip_if_none(),
      field("stemName", &P::stem_name).skip_if_none());
}

daw::Result<daw::json::EventMessage> mixdown_progress_event(const MixdownProgressPayload& payload);

}  // namespace korvanel::protocol
