/*
 * Grades each project delta change by how much of the playback engine it disturbs, as a
 * PlaybackImpact, and grades a batch by its heaviest change. Track changes are graded field by
 * field through a compile-time table of field names, sorted so that track_field_info can
 * binary-search it. The same lookup also gives each field a role, which other code uses to tell
 * mute, solo and input fields apart. A Classifier holds a reference to the committed project's
 * active arrangement id, so changes to other arrangements weigh nothing, and it must not outlive
 * that project. An edit to the active arrangement that touches only audio crossfades is graded
 * none.
 */
#include "korvanel/mirror/playback_impact.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "korvanel/project/bus_track.h"
#include "korvanel/project/record_equality.h"

namespace korvanel::mirror {

namespace {

using I = PlaybackImpact;

using R = TrackFieldRole;

// One entry of the lookup table: a track field name as listed in a change's changed_fields, paired
// with its impact and role.
struct TrackFieldRow {
  std::string_view name;
  TrackFieldInfo info;
};

// By length first, then by bytes: the order the lookup searches in.
constexpr bool shorter_or_before(std::string_view a, std::string_view b) {
  // Example: "pan" (3 bytes) comes before "mute", and "mute" comes before "name" because both have
  // 4 bytes and 'm' < 'n'. The sort and the lookup must use this same order, or lower_bound misses
  // rows.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Gain, pan, sends and bus assignment are none: they reach the mixer through the strip push.
constexpr auto kTrackFieldRows = [] {
  // The count must match the rows listed, and more initializers than 36 fail to compile. The order
  // of the list is free, since the table is sorted below.
  std::array<TrackFieldRow, 36> rows{{
      {"pan", {I::none, R::other}},
      {"name", {I::none, R::other}},
      {"color", {I::none, R::other}},
      {"sends", {I::none, R::other}},
      {"gainDb", {I::none, R::other}},
      {"groupId", {I::none, R::other}},
      {"foldMode", {I::none, R::other}},
      {"soloSafe", {I::none, R::other}},
      {"thumbnail", {I::none, R::other}},
      {"keyLabels", {I::none, R::other}},
      {"takeLanes", {I::none, R::other}},
      {"showLabels", {I::none, R::other}},
      {"description", {I::none, R::other}},
      {"monitorMode", {I::none, R::other}},
      {"folderBusId", {I::none, R::other}},
      {"outputBusId", {I::none, R::other}},
      {"scoreRollBasePitch", {I::none, R::other}},
      {"mute", {I::parameter, R::mute}},
      {"solo", {I::parameter, R::solo}},
      {"clips", {I::content, R::other}},
      {"ccLanes", {I::content, R::other}},
      {"audioClips", {I::content, R::other}},
      {"chordFollow", {I::content, R::other}},
      {"initialProgram", {I::content, R::other}},
      {"automationLanes", {I::content, R::other}},
      {"armed", {I::routing, R::input_projection}},
      {"midiInput", {I::routing, R::input_projection}},
      {"midiOutput", {I::routing, R::other}},
      {"mixerInput", {I::routing, R::input_projection}},
      {"midiChannel", {I::routing, R::other}},
      {"automationMode", {I::routing, R::input_projection}},
      {"midiInputChannel", {I::routing, R::input_projection}},
      {"effects", {I::graph, R::other}},
      {"trackKind", {I::graph, R::other}},
      {"instrument", {I::graph, R::other}},
      {"midiProcessors", {I::graph, R::other}},
  }};
  // Sorted at compile time so that track_field_info can binary-search the table.
  std::sort(rows.begin(), rows.end(), [](const TrackFieldRow& a, const TrackFieldRow& b) {
    return shorter_or_before(a.name, b.name);
  });
  return rows;
}();

// After sorting, equal names sit next to each other, so one adjacent scan catches a field listed
// twice.
static_assert(std::adjacent_find(kTrackFieldRows.begin(), kTrackFieldRows.end(),
                                 [](const TrackFieldRow& a, const TrackFieldRow& b) {
                                   return a.name == b.name;
                                 }) == kTrackFieldRows.end(),
              "each track field is named once");

// The (id, returnIndex) pairs of the return buses of one side, sorted.
std::vector<std::pair<std::string_view, std::uint8_t>> return_slots(
    const DeltaValue<std::vector<project::BusTrack>>& side) {
  std::vector<std::pair<std::string_view, std::uint8_t>> slots;
  // A side that holds no value yields no slots, so it compares equal to a list with no return
  // buses.
  if (const auto* buses = side.held()) {
    for (const project::BusTrack& bus : *buses) {
      if (const auto* role = std::get_if<project::BusRoleReturn>(&bus.role)) {
        slots.emplace_back(bus.id, role->return_index);
      }
    }
  }
  // Sorting makes the comparison ignore bus order. The views point into the buses held by side, so
  // the result must not outlive it.
  std::sort(slots.begin(), slots.end());
  return slots;
}

// Visited over each ProjectDeltaChange alternative, with one overload per change kind.
class Classifier {
 public:
  explicit Classifier(const project::Project& committed)
      : active_(committed.model.active_arrangement_id) {}

  PlaybackImpact operator()(const ProjectFieldChange& change) const {
    // Return buses weigh content only when the set of return ids or their return indices changes.
    // Renames, colours or effect edits leave the slots equal and weigh none.
    if (const auto* returns = std::get_if<FieldChange<ProjectField::return_buses>>(&change)) {
      return return_slots(returns->before) == return_slots(returns->after) ? I::none : I::content;
    }
    // Every other project field takes the impact of its row in the project field table.
    return project_field_row(project_field_of(change)).impact;
  }

  PlaybackImpact operator()(const TrackChanged& change) const {
    // A track added or removed (one image missing) changes the graph.
    if (!change.before || !change.after) return I::graph;
    PlaybackImpact highest = I::none;
    // The heaviest field wins, by the enum's order; an empty changed_fields list gives none.
    for (const std::string& name : change.changed_fields)
      highest = std::max(highest, track_field_impact(name));
    return highest;
  }

  PlaybackImpact operator()(const ArrangementChanged& change) const {
    // Edits to arrangements other than the active one weigh nothing.
    if (change.arrangement_id != active_) return I::none;
    // Adding or removing the active arrangement itself changes the graph.
    if (!change.before || !change.after) return I::graph;
    return arrangement_differs_only_in_crossfades(*change.before, *change.after) ? I::none
                                                                                 : I::content;
  }

  PlaybackImpact operator()(const ArrangementMetaChanged&) const { return I::none; }

  PlaybackImpact operator()(const MidiClipNotesChanged& change) const {
    return change.arrangement_id == active_ ? I::content : I::none;
  }

  PlaybackImpact operator()(const ArrangementClipChanged& change) const {
    if (change.arrangement_id != active_) return I::none;
    // Both images present means the clip was neither added nor removed.
    const bool has_both =
        std::visit([](const auto& images) { return images.before && images.after; }, change.clip);
    // A clip change with no changed fields and the same track before and after weighs none, e.g.
    // both track ids "A". A move from "A" to "B" falls through to the checks below.
    const bool moved_within_track = change.changed_fields.empty() && has_both &&
                                    change.before_track_id && change.after_track_id &&
                                    *change.before_track_id == *change.after_track_id;
    if (moved_within_track) return I::none;
    // Audio clip edits reach the engine as live clip updates.
    return std::holds_alternative<AudioClipImages>(change.clip) ? I::none : I::content;
  }

 private:
  // Refers into the committed project, so the Classifier must not outlive it.
  const std::string& active_;
};

}  // namespace

TrackFieldInfo track_field_info(std::string_view name) {
  // Uses the same ordering as the sort, so the binary search lands on the row if it exists.
  const auto found = std::lower_bound(kTrackFieldRows.begin(), kTrackFieldRows.end(), name,
                                      [](const TrackFieldRow& row, std::string_view key) {
                                        return shorter_or_before(row.name, key);
                                      });
  // Names not in the table return a default-constructed TrackFieldInfo.
  return found != kTrackFieldRows.end() && found->name == name ? found->info : TrackFieldInfo{};
}

bool arrangement_differs_only_in_crossfades(const project::Arrangement& before,
                                            const project::Arrangement& after) {
  const auto& b = before.clips_by_track;
  const auto& a = after.clips_by_track;
  // Lanes are compared by index, and only the shared prefix is scanned for crossfade differences.
  const std::size_t common = std::min(b.size(), a.size());
  bool crossfades_differ = false;
  // The cheapest test runs first. If no lane's crossfades differ, this returns false, so an active
  // arrangement change with unchanged crossfades weighs content.
  for (std::size_t i = 0; i < common && !crossfades_differ; ++i)
    crossfades_differ = b[i]->audio_crossfades != a[i]->audio_crossfades;
  if (!crossfades_differ) return false;
  // Arrangement-level fields must match, or the change is more than crossfades.
  if (std::tie(before.id, before.name, before.kind, before.loop_range, before.length_bars) !=
      std::tie(after.id, after.name, after.kind, after.loop_range, after.length_bars)) {
    return false;
  }
  // A lane added or removed is more than crossfades.
  if (b.size() != a.size()) return false;
  // Example: two lanes where lane 1 gains a crossfade, with id, name, kind, loop range, length and
  // all other clip data equal. This returns true, so the Classifier grades the change none.
  return !project::clip_lists_differ_ignoring_crossfades(b, a);
}

PlaybackImpact classify_delta_change_impact(const project::Project& committed,
                                            const ProjectDeltaChange& change) {
  // Builds a fresh Classifier per call; batch_playback_impact builds one for the whole batch
  // instead.
  return std::visit(Classifier(committed), change);
}

PlaybackImpact batch_playback_impact(const project::Project& committed,
                                     std::span<const ProjectDeltaChange> changes) {
  const Classifier classify(committed);
  // An empty batch weighs none. Otherwise the heaviest change decides, so a single graph change
  // makes the whole batch a graph change.
  PlaybackImpact highest = I::none;
  for (const ProjectDeltaChange& change : changes)
    highest = std::max(highest, std::visit(classify, change));
  return highest;
}

}  // namespace korvanel::mirror
