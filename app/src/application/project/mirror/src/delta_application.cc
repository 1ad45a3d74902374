/*
 * Carries out a validated delta plan on a project in a fixed order: root field changes, then
 * tracks, whole arrangements, arrangement metadata, clip groups and finally note changes, so each
 * later step sees the arrangements as the earlier steps left them. Arrangements, lanes and clips
 * are found by id. A metadata, clip or note step that misses one returns the invalid-delta resync
 * code at once, with the earlier steps already applied, which is why the mirror applies a plan to
 * a copy. Lanes and MIDI clips are shared records and are written through mutate().
 */
#include "korvanel/mirror/delta_application.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "clip_lists.h"
#include "korvanel/project/record_equality.h"

namespace korvanel::mirror {

namespace {

using project::Project;

// Every failing step reports this one code, the invalid-delta resync reason.
constexpr std::uint8_t kFailed = resync_reason_code(MirrorResyncReason::invalid_delta);

// Overloads are chosen by the field's type; this catch-all lets apply_field call clear_state_of
// for any field that carries no plug-in state.
template <typename T>
void clear_state_of(T&) {}
void clear_state_of(project::BusTrack& bus) {
  project::clear_plugin_state(bus);
}
void clear_state_of(std::vector<project::BusTrack>& buses) {
  for (auto& bus : buses)
    project::clear_plugin_state(bus);
}
void clear_state_of(std::vector<project::FolderBusTrack>& buses) {
  for (auto& bus : buses)
    project::clear_plugin_state(bus);
}

// When the after side holds a value, it replaces the field and any plug-in state in it is cleared.
// Otherwise the field's class decides: a required field keeps its value, an optional one is reset,
// a list is cleared. The requires guards let one template compile for payloads that lack reset()
// or clear().
template <ProjectField F>
void apply_field(Project& project, const FieldChange<F>& change) {
  auto& field = project_field<F>(project);
  if (const auto* after = change.after.held()) {
    field = *after;
    clear_state_of(field);
    return;
  }
  switch (reset_rule(project_field_row(F).field_class)) {
    case FieldReset::unchanged:
      break;
    case FieldReset::absent:
      if constexpr (requires { field.reset(); }) field.reset();
      break;
    case FieldReset::emptied:
      if constexpr (requires { field.clear(); }) field.clear();
      break;
  }
}

// The insertion positions are computed against the original list before anything is erased.
// Example: tracks A, B where both ops replace their track without an index. A' gets position 0. B'
// also gets 0, since A is removed and not counted. After the erase, A' goes to 0 and B' to 0+1,
// which gives A', B'.
void apply_tracks(std::vector<TrackApplyOp>& ops, std::vector<project::Track>& tracks) {
  std::unordered_set<std::string_view> removed;
  for (const TrackApplyOp& op : ops) {
    if (op.remove_existing) removed.insert(op.track_id);
  }
  const auto is_removed = [&](const project::Track& track) {
    return removed.contains(project::track_id(track));
  };

  // Where each op puts its track: its index when given; a replacement without one lands where
  // the replaced track stood among the tracks that remain; a new track goes last. A position
  // among the remaining tracks moves on by every track inserted before it, so that several
  // replacements keep their order.
  struct Insertion {
    std::optional<std::size_t> position;
    project::Track* track;
    bool among_remaining = false;
  };
  std::vector<Insertion> insertions;
  for (TrackApplyOp& op : ops) {
    if (!op.track) continue;
    std::optional<std::size_t> position = op.position;
    bool among_remaining = false;
    if (!position) {
      std::size_t remaining_before = 0;
      for (const project::Track& track : tracks) {
        // A track is found by id in the original list, counting only the tracks before it that
        // survive.
        if (project::track_id(track) == op.track_id) {
          position = remaining_before;
          among_remaining = true;
          break;
        }
        if (!is_removed(track)) ++remaining_before;
      }
    }
    insertions.push_back({position, &*op.track, among_remaining});
  }

  // The removals happen first so that the positions index into the list of remaining tracks.
  if (!removed.empty()) std::erase_if(tracks, is_removed);
  std::stable_sort(insertions.begin(), insertions.end(),
                   [](const Insertion& a, const Insertion& b) {
                     return detail::index_before(a.position, b.position);
                   });
  // Counts every earlier insertion, of any kind. It shifts only the positions taken among the
  // remaining tracks.
  std::size_t inserted = 0;
  for (Insertion& insertion : insertions) {
    std::optional<std::size_t> position = insertion.position;
    if (insertion.among_remaining) *position += inserted;
    // A new track with no position keeps none and is appended; an index past the end clamps to the
    // end. The op's track is moved out, so the plan's tracks are consumed here.
    detail::insert_clamped(tracks, position, std::move(*insertion.track));
    ++inserted;
  }
}

// The ops run in order: an after image replaces the arrangement with that id or is appended when
// none exists, and a null after erases it. A missing id with a null after does nothing.
void apply_arrangements(const std::vector<ArrangementApplyOp>& ops,
                        std::vector<project::Arrangement>& arrangements) {
  for (const ArrangementApplyOp& op : ops) {
    auto it =
        std::find_if(arrangements.begin(), arrangements.end(),
                     [&](const project::Arrangement& a) { return a.id == *op.arrangement_id; });
    if (it != arrangements.end()) {
      if (op.after != nullptr) {
        *it = *op.after;
      } else {
        arrangements.erase(it);
      }
    } else if (op.after != nullptr) {
      arrangements.push_back(*op.after);
    }
  }
}

// Only the listed fields are written. Name and kind are skipped when the after image lacks them,
// while loop range and length are copied as they are, so their absence clears them. Fails only
// when the arrangement is missing.
bool apply_meta(const ArrangementMetaApplyOp& op, std::vector<project::Arrangement>& arrangements) {
  project::Arrangement* arrangement = detail::find_by_id(arrangements, *op.arrangement_id);
  if (arrangement == nullptr) return false;
  const ArrangementMetaDelta& after = *op.after;
  for (ArrangementMetaField field : *op.changed_fields) {
    switch (field) {
      case ArrangementMetaField::name:
        if (after.name) arrangement->name = *after.name;
        break;
      case ArrangementMetaField::kind:
        if (after.kind) arrangement->kind = *after.kind;
        break;
      case ArrangementMetaField::loop_range:
        arrangement->loop_range = after.loop_range;
        break;
      case ArrangementMetaField::length_bars:
        arrangement->length_bars = after.length_bars;
        break;
    }
  }
  return true;
}

template <typename Clip>
void remove_clip(project::ArrangementClipsForTrack& lane, std::string_view clip_id) {
  std::erase_if(detail::clip_list<Clip>(lane),
                [&](const auto& element) { return detail::clip_of(element).id == clip_id; });
}

// A MIDI clip is wrapped in a new shared record, because MIDI lists hold their clips shared.
template <typename Clip>
void insert_clip(project::ArrangementClipsForTrack& lane, std::optional<std::size_t> index,
                 const Clip& clip) {
  if constexpr (std::is_same_v<Clip, project::MidiClip>) {
    detail::insert_clamped(lane.midi_clips, index, project::SharedRecord<project::MidiClip>(clip));
  } else {
    detail::insert_clamped(detail::clip_list<Clip>(lane), index, clip);
  }
}

// Runs two passes: every removal from its before lane, then every insertion. This way a clip moved
// across tracks or within a lane is gone before it is put back, and its after index refers to the
// lane without the removed clips. An op with no before track or no after track is skipped on that
// side, and a missing lane fails the group.
bool apply_clip_group(const ClipApplyGroup& group,
                      std::vector<project::Arrangement>& arrangements) {
  project::Arrangement* arrangement = detail::find_by_id(arrangements, *group.arrangement_id);
  if (arrangement == nullptr) return false;

  for (const ClipApplyOp& op : group.ops) {
    const bool has_before =
        std::visit([](const auto& c) { return c.before.has_value(); }, op.clip());
    if (!has_before || !op.before_track_id()) continue;
    auto* lane = detail::find_lane(*arrangement, *op.before_track_id());
    if (lane == nullptr) return false;
    project::ArrangementClipsForTrack& entry = lane->mutate();
    std::visit(
        [&](const auto& images) {
          using Clip = std::remove_cvref_t<decltype(*images.before)>;
          remove_clip<Clip>(entry, op.clip_id());
        },
        op.clip());
  }

  std::vector<const ClipApplyOp*> insertions;
  for (const ClipApplyOp& op : group.ops) {
    if (std::visit([](const auto& c) { return c.after.has_value(); }, op.clip())) {
      insertions.push_back(&op);
    }
  }
  // Ops without an after index sort last and append; equal indexes keep batch order. Example:
  // indexes 2, none, 0 are inserted as 0, then 2, then appended.
  std::stable_sort(insertions.begin(), insertions.end(),
                   [](const ClipApplyOp* a, const ClipApplyOp* b) {
                     return detail::index_before(a->after_index(), b->after_index());
                   });
  for (const ClipApplyOp* op : insertions) {
    if (!op->after_track_id()) continue;
    auto* lane = detail::find_lane(*arrangement, *op->after_track_id());
    if (lane == nullptr) return false;
    project::ArrangementClipsForTrack& entry = lane->mutate();
    std::visit([&](const auto& images) { insert_clip(entry, op->after_index(), *images.after); },
               op->clip());
  }
  return true;
}

bool apply_notes(const MidiClipNotesChanged& change,
                 std::vector<project::Arrangement>& arrangements) {
  project::Arrangement* arrangement = detail::find_by_id(arrangements, change.arrangement_id);
  if (arrangement == nullptr) return false;
  auto* lane = detail::find_lane(*arrangement, change.track_id);
  if (lane == nullptr) return false;
  // The lookup runs on the read-only view first, so a missing clip fails before the lane is
  // mutated.
  const auto has_clip = [&](const project::ArrangementClipsForTrack& entry) {
    return std::any_of(entry.midi_clips.begin(), entry.midi_clips.end(),
                       [&](const auto& clip) { return clip->id == change.clip_id; });
  };
  if (!has_clip(lane->get())) return false;
  project::ArrangementClipsForTrack& entry = lane->mutate();
  auto clip_it = std::find_if(entry.midi_clips.begin(), entry.midi_clips.end(),
                              [&](const auto& clip) { return clip->id == change.clip_id; });
  // The clip is certain to exist here, because has_clip checked it on the same lane.
  std::vector<project::MidiNote>& notes = clip_it->mutate().notes;

  // Every note named by any delta is removed first, whether it is deleted, edited or moved. The
  // deltas with an after image are then inserted again by their after index.
  std::unordered_set<std::string_view> ids;
  ids.reserve(change.note_changes.size());
  for (const MidiNoteDelta& delta : change.note_changes)
    ids.insert(delta.note_id);
  std::erase_if(notes, [&](const project::MidiNote& note) { return ids.contains(note.id); });

  std::vector<const MidiNoteDelta*> insertions;
  for (const MidiNoteDelta& delta : change.note_changes) {
    if (delta.after) insertions.push_back(&delta);
  }
  std::stable_sort(insertions.begin(), insertions.end(),
                   [](const MidiNoteDelta* a, const MidiNoteDelta* b) {
                     return detail::index_before(a->after_index, b->after_index);
                   });
  for (const MidiNoteDelta* delta : insertions) {
    detail::insert_clamped(notes, delta->after_index, *delta->after);
  }
  return true;
}

}  // namespace

Project clone_project(const Project& project) {
  return project;
}

Project& make_project_mut(project::SharedRecord<Project>& project) {
  return project.mutate();
}

// Returns kMirrorApplySucceeded, or kFailed at the first metadata, clip or note step that fails.
// The plan is taken by value so that apply_tracks can move its tracks out.
std::uint8_t apply_delta_changes(DeltaApplyPlan plan, Project& project) {
  for (const ProjectFieldChange* change : plan.field_changes) {
    std::visit([&](const auto& c) { apply_field(project, c); }, *change);
  }
  apply_tracks(plan.track_ops, project.model.tracks);
  apply_arrangements(plan.arrangement_ops, project.model.arrangements);
  for (const ArrangementMetaApplyOp& op : plan.arrangement_meta_ops) {
    if (!apply_meta(op, project.model.arrangements)) return kFailed;
  }
  for (const ClipApplyGroup& group : plan.clip_op_groups) {
    if (!apply_clip_group(group, project.model.arrangements)) return kFailed;
  }
  for (const NoteApplyOp& op : plan.note_ops) {
    if (!apply_notes(*op.change, project.model.arrangements)) return kFailed;
  }
  return kMirrorApplySucceeded;
}

}  // namespace korvanel::mirror
