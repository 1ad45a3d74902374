#pragma once

// How an audio clip's material follows the project tempo: the warp mode, the material's tempo,
// two values kept from tempo analysis and the warp markers pinning file frames to clip beats.
// The clip player turns these into its source-time map; here they are only read, written,
// compared and checked for being usable.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"

namespace korvanel::project {

enum class WarpMode : std::uint8_t { off, follow, markers };

// By name only, never by index.
constexpr auto json_enum(WarpMode*) {
  return daw::json::enumeration<WarpMode>({"off", "follow", "markers"});
}

// Pins a frame of the audio file (at the file's own rate) to a beat from the clip start.
struct AudioWarpMarker {
  std::string id;
  std::uint64_t source_frame = 0;
  double beat = 0.0;
  bool operator==(const AudioWarpMarker&) const = default;
};

constexpr auto json_record(AudioWarpMarker*) {
  using daw::json::field;
  return daw::json::record<AudioWarpMarker>("AudioWarpMarker", field("id", &AudioWarpMarker::id),
                                            field("sourceFrame", &AudioWarpMarker::source_frame),
                                            field("beat", &AudioWarpMarker::beat));
}

struct AudioClipWarp {
  WarpMode mode = WarpMode::off;
  std::optional<double> source_bpm;
  // Kept from tempo analysis and written back; playback does not use it.
  std::optional<double> source_bpm_confidence;
  // A downbeat frame at the file's own rate, kept from tempo analysis; playback does not use it.
  std::optional<std::uint64_t> source_downbeat_frame;
  // Users expect increasing beats; the order is kept as given. An empty list stays distinct
  // from an absent one.
  std::optional<std::vector<AudioWarpMarker>> markers;
  // Added to every marker beat before use; absent counts as 0.
  std::optional<double> marker_beat_offset;

  // Brings a loaded warp into the form the rest of the system accepts. A tempo outside
  // (0, 999], a confidence outside [0, 1] and a non-finite beat offset become absent. Markers
  // with an empty id or a beat that is not a finite number >= 0 are dropped; the rest are
  // sorted by frame (stable), and one is kept only when its id is met for the first time and
  // its frame and beat both lie strictly above those of the last kept marker. Markers mode
  // with fewer than two markers falls back to follow, and follow without a tempo to off.
  void normalize();

  bool operator==(const AudioClipWarp&) const = default;
};

// Every key may be missing and every value may be left off the array's end.
constexpr auto json_record(AudioClipWarp*) {
  using daw::json::field;
  return daw::json::record<AudioClipWarp>(
      "AudioClipWarp", field("mode", &AudioClipWarp::mode).or_default(),
      field("sourceBpm", &AudioClipWarp::source_bpm).or_default().skip_if_none(),
      field("sourceBpmConfidence", &AudioClipWarp::source_bpm_confidence)
          .or_default()
          .skip_if_none(),
      field("sourceDownbeatFrame", &AudioClipWarp::source_downbeat_frame)
          .or_default()
          .skip_if_none(),
      field("markers", &AudioClipWarp::markers).or_default().skip_if_none(),
      field("markerBeatOffset", &AudioClipWarp::marker_beat_offset).or_default().skip_if_none());
}

// The mode the clip actually plays in, judged from the warp record alone: "follow" needs a
// finite tempo above 0 and "markers" at least two markers; anything else plays unwarped, as
// does a clip without a warp record. The clip player also requires a positive finite clip
// length and known sample rates.
WarpMode effective_warp_mode(const std::optional<AudioClipWarp>& warp);

}  // namespace korvanel::project
