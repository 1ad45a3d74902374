#pragma once

// The mixer strip values an applied batch or snapshot pushes straight to the audio engine,
// apart from the runtime patch. The values pushed are always the committed project's, never
// the batch's: a batch only says which of them changed.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "korvanel/mirror/delta_change.h"
#include "korvanel/project/project.h"

namespace korvanel::mirror {

// The master bus values to push; a field is present when it is to be set.
struct MasterStripUpdate {
  std::optional<float> gain_db;
  std::optional<bool> mute;
  bool operator==(const MasterStripUpdate&) const = default;
};

struct TrackStripUpdate {
  std::string track_id;
  std::optional<float> gain_db;
  std::optional<float> pan;
  std::optional<bool> mute;
  std::optional<bool> solo;
  bool operator==(const TrackStripUpdate&) const = default;
};

// The first "masterBus" field change whose two sides both hold a value decides: gain and mute
// are each present when they differ between its sides (a NaN gain always differs), with the
// committed master's value. None without such a change.
std::optional<MasterStripUpdate> batch_master_strip_update(
    const project::Project& committed, std::span<const ProjectDeltaChange> changes);

// One update per committed track, in project order, whose first track change in the batch
// names at least one of "gainDb", "pan", "mute", "solo": exactly the named values, from the
// committed track.
std::vector<TrackStripUpdate> batch_track_strip_updates(
    const project::Project& committed, std::span<const ProjectDeltaChange> changes);

// A snapshot sets everything: the master's gain and mute, and all four values of every track.
MasterStripUpdate snapshot_master_strip_update(const project::Project& project);
std::vector<TrackStripUpdate> snapshot_track_strip_updates(const project::Project& project);

}  // namespace korvanel::mirror
