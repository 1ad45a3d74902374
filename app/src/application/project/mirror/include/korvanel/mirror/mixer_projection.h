#pragma once

// The mixer values of the return bus slots, folder bus slots and track outputs that a
// committed batch touched (everything, for a snapshot). A return slot is addressed by its
// bus's returnIndex, a folder slot by the bus's position in the project's folder buses; the
// live mixer has 16 of each, and buses past them get no strip, no removal and no sends. Sends
// survive only when they reach a return bus that has a slot.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvanel/mirror/delta_change.h"
#include "korvanel/mirror/project_mirror.h"

namespace korvanel::mirror {

struct StripSend {
  float gain_db = 0.0f;
  std::uint8_t return_index = 0;
  bool post_fader = true;
  bool operator==(const StripSend&) const = default;
};

struct ReturnBusStrip {
  std::uint8_t return_index = 0;  // below 16
  float gain_db = 0.0f;
  float pan = 0.0f;
  bool mute = false;
  std::vector<StripSend> sends;
  bool operator==(const ReturnBusStrip&) const = default;
};

struct FolderBusStrip {
  std::uint8_t folder_index = 0;  // below 16
  std::optional<std::uint8_t> parent_folder_index;
  float gain_db = 0.0f;
  float pan = 0.0f;
  bool mute = false;
  bool solo = false;
  std::vector<StripSend> sends;
  bool operator==(const FolderBusStrip&) const = default;
};

struct TrackRoute {
  std::string track_id;
  std::string_view track_kind;  // "midi", "audio" or "instrument"
  // The folder slot the track feeds; none for the master or a bus without a slot.
  std::optional<std::uint8_t> folder_index;
  // The track's sends when they are to be set: in a snapshot, or when the batch named them.
  // An edit of the track's output alone leaves them (and a lane driving them) as they are.
  std::optional<std::vector<StripSend>> sends;
  bool operator==(const TrackRoute&) const = default;
};

struct MirrorMixerProjection {
  std::vector<std::uint8_t> removed_return_indices;
  std::vector<std::uint8_t> removed_folder_indices;
  std::vector<ReturnBusStrip> return_strips;
  std::vector<FolderBusStrip> folder_strips;
  std::vector<TrackRoute> track_routes;
  bool operator==(const MirrorMixerProjection&) const = default;
};

// For a batch: none when no change touches bus lists, a track's bus assignment or its sends.
// Without changes (a snapshot): every slot and every track, nothing removed.
std::optional<MirrorMixerProjection> mirror_mixer_projection(
    const ProjectMirror& mirror, std::optional<std::span<const ProjectDeltaChange>> changes);

}  // namespace korvanel::mirror
