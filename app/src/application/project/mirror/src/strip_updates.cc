/*
 * Builds mixer strip updates for the master bus and the tracks, either from a batch of delta
 * changes or as a full snapshot. Batch updates read from the deltas which of gain, pan, mute and
 * solo changed, but take the values from the committed project, so they carry its state rather
 * than the delta's after image. Snapshot updates fill every field of every track.
 */
#include "korvanel/mirror/strip_updates.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace korvanel::mirror {
namespace {

// An exact, case-sensitive match of a changed field name.
bool names(const std::vector<std::string>& fields, std::string_view name) {
  return std::find(fields.begin(), fields.end(), name) != fields.end();
}

TrackStripUpdate full_update(const project::Track& track) {
  // Every track alternative must expose id, gain_db, pan, mute and solo, or this fails to compile.
  return std::visit(
      [&](const auto& t) {
        return TrackStripUpdate{t.id, t.gain_db, t.pan, t.mute, t.solo};
      },
      track);
}

}  // namespace

std::optional<MasterStripUpdate> batch_master_strip_update(
    const project::Project& committed, std::span<const ProjectDeltaChange> changes) {
  for (const ProjectDeltaChange& change : changes) {
    // Only master_bus field changes count. The first one with both images returns, and later ones
    // are ignored.
    const auto* field = std::get_if<ProjectFieldChange>(&change);
    if (field == nullptr || project_field_of(*field) != ProjectField::master_bus) continue;
    const auto& master = std::get<FieldChange<ProjectField::master_bus>>(*field);
    const auto* before = master.before.held();
    const auto* after = master.after.held();
    // A master bus set from or to absent gives no update from this change, and the loop moves on.
    if (before == nullptr || after == nullptr) continue;
    const project::BusTrack& now = committed.model.master_bus;
    MasterStripUpdate update;
    // Unordered: a NaN on either side counts as a change.
    if (!(after->gain_db == before->gain_db)) update.gain_db = now.gain_db;
    if (after->mute != before->mute) update.mute = now.mute;
    // Fields that did not change stay empty, and pan is never sent for the master. An update with
    // no fields is still returned when neither gain nor mute changed.
    return update;
  }
  return std::nullopt;
}

std::vector<TrackStripUpdate> batch_track_strip_updates(
    const project::Project& committed, std::span<const ProjectDeltaChange> changes) {
  // The first change of each track decides.
  std::unordered_map<std::string_view, const TrackChanged*> first;
  for (const ProjectDeltaChange& change : changes) {
    if (const auto* track = std::get_if<TrackChanged>(&change)) {
      // try_emplace keeps the first change per id. The views point into the changes, which must
      // outlive the map.
      first.try_emplace(track->track_id, track);
    }
  }
  std::vector<TrackStripUpdate> updates;
  if (first.empty()) return updates;
  // Walks the committed tracks, so updates come in project order and tracks no longer in the
  // project are skipped.
  for (const project::Track& track : committed.model.tracks) {
    const auto found = first.find(project::track_id(track));
    if (found == first.end()) continue;
    const std::vector<std::string>& fields = found->second->changed_fields;
    const bool gain = names(fields, "gainDb");
    const bool pan = names(fields, "pan");
    const bool mute = names(fields, "mute");
    const bool solo = names(fields, "solo");
    // A change touching none of the four strip fields sends nothing.
    if (!gain && !pan && !mute && !solo) continue;
    const TrackStripUpdate all = full_update(track);
    // Starts with all four values empty, so only the changed fields are pushed.
    TrackStripUpdate update{all.track_id, {}, {}, {}, {}};
    if (gain) update.gain_db = all.gain_db;
    if (pan) update.pan = all.pan;
    if (mute) update.mute = all.mute;
    if (solo) update.solo = all.solo;
    updates.push_back(std::move(update));
  }
  return updates;
}

MasterStripUpdate snapshot_master_strip_update(const project::Project& project) {
  return {project.model.master_bus.gain_db, project.model.master_bus.mute};
}

std::vector<TrackStripUpdate> snapshot_track_strip_updates(const project::Project& project) {
  std::vector<TrackStripUpdate> updates;
  updates.reserve(project.model.tracks.size());
  for (const project::Track& track : project.model.tracks)
    updates.push_back(full_update(track));
  return updates;
}

}  // namespace korvanel::mirror
