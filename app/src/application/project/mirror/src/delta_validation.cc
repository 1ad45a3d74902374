/*
 * Checks an ordered list of delta changes against the current project and, when all of them pass,
 * returns a plan of pointers into those changes for the apply step. A before image that disagrees
 * with the project gives before_mismatch, while a malformed change or one that conflicts with an
 * earlier change of the batch gives invalid_delta. The first such reason ends validation. A
 * Validator visits the changes in order and shares sets of the fields, tracks, arrangements and
 * clip keys already touched. Arrangement clip changes are only grouped during the visit, and
 * check_clip_groups checks their images afterwards. The plan and the sets point into the changes,
 * so the changes must outlive the plan.
 */
#include "korvanel/mirror/delta_validation.h"

#include <bitset>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "clip_lists.h"
#include "korvanel/project/record_equality.h"

namespace korvanel::mirror {

namespace {

using project::Project;
using Reason = MirrorResyncReason;
using Check = std::optional<Reason>;

// A check returns no reason on success, and the first reason any check returns ends the whole
// validation.
constexpr Check kPass = std::nullopt;
constexpr Reason kMismatch = Reason::before_mismatch;
constexpr Reason kInvalid = Reason::invalid_delta;

// Images compare by the record equality, buses without their plug-in state.
template <typename T>
bool image_eq(const T& image, const T& current) {
  return image == current;
}
bool image_eq(const project::BusTrack& image, const project::BusTrack& current) {
  return project::equal_ignoring_plugin_state(image, current);
}
// Bus lists compare element by element in order, so the same buses in another order are a
// mismatch.
template <typename Bus>
requires std::is_same_v<Bus, project::BusTrack> || std::is_same_v<Bus, project::FolderBusTrack>
bool image_eq(const std::vector<Bus>& image, const std::vector<Bus>& current) {
  if (image.size() != current.size()) return false;
  for (std::size_t i = 0; i < image.size(); ++i) {
    if (!project::equal_ignoring_plugin_state(image[i], current[i])) return false;
  }
  return true;
}

// The before image is compared by field class. A required field needs an equal before image and
// some after value. An optional field needs a before image exactly when the current value is
// present, and it must equal that value. Any other field treats a missing before image as standing
// for an empty current value.
template <ProjectField F>
Check check_field(const Project& project, const FieldChange<F>& change) {
  const auto& current = project_field<F>(project);
  const auto* before = change.before.held();
  constexpr FieldClass kClass = project_field_row(F).field_class;
  if constexpr (kClass == FieldClass::required) {
    if (before == nullptr || !image_eq(*before, current)) return kMismatch;
    if (!change.after.holds_value()) return kInvalid;
  } else if constexpr (kClass == FieldClass::optional) {
    if (!current.has_value()) {
      if (before != nullptr) return kMismatch;
    } else if (before == nullptr || !image_eq(*before, *current)) {
      return kMismatch;
    }
  } else {
    // For example, a currently empty list with no before image passes, while a list holding one
    // element with no before image is a mismatch.
    if (before != nullptr ? !image_eq(*before, current) : !current.empty()) return kMismatch;
  }
  return kPass;
}

const project::Track* find_track(const Project& project, std::string_view id) {
  for (const project::Track& track : project.model.tracks) {
    if (project::track_id(track) == id) return &track;
  }
  return nullptr;
}

// A clip key (arrangement, kind, clip) as one text: the arrangement id is length-prefixed so
// that no two keys can run together.
std::string clip_key(std::string_view arrangement_id, std::size_t kind, std::string_view clip_id) {
  // For arrangement "a1", kind 0 and clip "c", the key is "2:a10c".
  std::string key = std::to_string(arrangement_id.size());
  key += ':';
  key += arrangement_id;
  key += static_cast<char>('0' + kind);
  key += clip_id;
  return key;
}

// Note changes use this kind, while ArrangementClipChanged uses its clip variant index. A note
// change and a clip change of index 0 on the same arrangement and clip therefore share a key, and
// the second one is rejected.
constexpr std::size_t kMidiClipsKind = 0;

// Per-call note lookup: a map once a change carries enough deltas that scanning per delta
// would turn quadratic.
class NoteIndex {
 public:
  NoteIndex(const std::vector<project::MidiNote>& notes, std::size_t deltas) : notes_(notes) {
    // Under 8 deltas the map stays empty and find scans the vector. For example, 3 deltas over
    // 1000 notes cost three scans instead of 1000 insertions.
    if (deltas < 8) return;
    index_.reserve(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i)
      index_.emplace(notes[i].id, i);
  }

  const project::MidiNote* find(std::string_view id) const {
    if (index_.empty()) return detail::find_by_id(notes_, id);
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &notes_[it->second];
  }

 private:
  // The notes are referenced and the map keys view their ids, so the clip must outlive the index.
  const std::vector<project::MidiNote>& notes_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

class Validator {
 public:
  explicit Validator(const Project& project) : project_(project) {}

  Check visit(const ProjectDeltaChange& change) {
    return std::visit([&](const auto& c) { return check(c); }, change);
  }

  // Runs only after every change has been visited, taking arrangements in the order they first
  // appeared; an arrangement missing from the project makes the change invalid.
  Check check_clip_groups() {
    for (const ClipApplyGroup& group : plan_.clip_op_groups) {
      const project::Arrangement* arrangement =
          detail::find_by_id(project_.model.arrangements, *group.arrangement_id);
      if (arrangement == nullptr) return kInvalid;
      for (const ClipApplyOp& op : group.ops) {
        const Check result = std::visit(
            [&](const auto& images) { return check_clip(*arrangement, op, images); }, op.clip());
        if (result) return result;
      }
    }
    return kPass;
  }

  DeltaApplyPlan take_plan() { return std::move(plan_); }

 private:
  Check check(const ProjectFieldChange& change) {
    const auto kind = static_cast<std::size_t>(project_field_of(change));
    // Each field may change at most once per batch, and a second change to it is invalid before
    // any image is compared.
    if (seen_fields_.test(kind)) return kInvalid;
    seen_fields_.set(kind);
    const Check result =
        std::visit([&](const auto& c) { return check_field(project_, c); }, change);
    if (result) return result;
    plan_.field_changes.push_back(&change);
    return kPass;
  }

  Check check(const TrackChanged& change) {
    // Each track id may appear once. An existing track needs an equal before image, ignoring
    // plug-in state. A missing track must have no before image but must have an after image, which
    // makes the change a creation.
    if (!seen_tracks_.insert(change.track_id).second) return kInvalid;
    const project::Track* current = find_track(project_, change.track_id);
    if (current != nullptr) {
      if (!change.before || !project::equal_ignoring_plugin_state(*current, *change.before)) {
        return kMismatch;
      }
    } else {
      if (change.before) return kMismatch;
      if (!change.after) return kInvalid;
    }
    // Two tracks of one id would follow from an after-image naming another track.
    if (change.after && project::track_id(*change.after) != change.track_id) return kInvalid;

    TrackApplyOp op;
    // The after index is used whenever it is set, otherwise the before index.
    op.position = change.after_index ? change.after_index : change.before_index;
    if (change.after) {
      op.track = *change.after;
      project::clear_plugin_state(*op.track);
    }
    op.track_id = change.track_id;
    // remove_existing records whether the track exists now. An op without a track arises only for
    // an existing track whose change has no after image.
    op.remove_existing = current != nullptr;
    plan_.track_ops.push_back(std::move(op));
    return kPass;
  }

  Check check(const ArrangementChanged& change) {
    // A replacement excludes every other edit of the same arrangement, in either order: replaced_
    // stops later edits, and edited_ stops a replacement that comes after them.
    if (!replaced_.insert(change.arrangement_id).second) return kInvalid;
    if (edited_.contains(change.arrangement_id)) return kInvalid;
    const project::Arrangement* current =
        detail::find_by_id(project_.model.arrangements, change.arrangement_id);
    if (current != nullptr) {
      // Unlike tracks, this before image is compared with full record equality, with nothing
      // ignored.
      if (!change.before || !(*change.before == *current)) return kMismatch;
    } else {
      if (change.before) return kMismatch;
      if (!change.after) return kInvalid;
    }
    if (change.after && change.after->id != change.arrangement_id) return kInvalid;
    plan_.arrangement_ops.push_back(
        {&change.arrangement_id, change.after ? &*change.after : nullptr});
    return kPass;
  }

  Check check(const ArrangementMetaChanged& change) {
    if (replaced_.contains(change.arrangement_id)) return kInvalid;
    if (!meta_seen_.insert(change.arrangement_id).second) return kInvalid;
    edited_.insert(change.arrangement_id);
    if (change.changed_fields.empty()) return kInvalid;
    // There is one bit per meta field, so a field listed twice, such as name then name, makes the
    // change invalid.
    std::bitset<4> listed;
    for (ArrangementMetaField field : change.changed_fields) {
      const auto bit = static_cast<std::size_t>(field);
      if (listed.test(bit)) return kInvalid;
      listed.set(bit);
    }
    const project::Arrangement* arrangement =
        detail::find_by_id(project_.model.arrangements, change.arrangement_id);
    // A missing arrangement counts as a mismatch here, whereas a note change treats it as invalid.
    if (arrangement == nullptr) return kMismatch;
    for (ArrangementMetaField field : change.changed_fields) {
      switch (field) {
        case ArrangementMetaField::name:
          if (!change.before.name || *change.before.name != arrangement->name) return kMismatch;
          if (!change.after.name) return kInvalid;
          break;
        case ArrangementMetaField::kind:
          if (!change.before.kind || *change.before.kind != arrangement->kind) return kMismatch;
          if (!change.after.kind) return kInvalid;
          break;
        // The loop range and length compare as whole values, and nothing is required on the after
        // side.
        case ArrangementMetaField::loop_range:
          if (change.before.loop_range != arrangement->loop_range) return kMismatch;
          break;
        case ArrangementMetaField::length_bars:
          if (change.before.length_bars != arrangement->length_bars) return kMismatch;
          break;
      }
    }
    plan_.arrangement_meta_ops.push_back(
        {&change.arrangement_id, &change.changed_fields, &change.after});
    return kPass;
  }

  Check check(const MidiClipNotesChanged& change) {
    if (replaced_.contains(change.arrangement_id)) return kInvalid;
    if (!clip_keys_.insert(clip_key(change.arrangement_id, kMidiClipsKind, change.clip_id))
             .second) {
      return kInvalid;
    }
    edited_.insert(change.arrangement_id);
    if (change.note_changes.empty()) return kInvalid;
    const project::Arrangement* arrangement =
        detail::find_by_id(project_.model.arrangements, change.arrangement_id);
    // The arrangement, the track's lane and the clip in that lane must all exist, or the change is
    // invalid.
    if (arrangement == nullptr) return kInvalid;
    const project::ArrangementClipsForTrack* lane =
        detail::find_lane(*arrangement, change.track_id);
    if (lane == nullptr) return kInvalid;
    const project::SharedRecord<project::MidiClip>* clip = nullptr;
    for (const auto& candidate : lane->midi_clips) {
      if (candidate->id == change.clip_id) {
        clip = &candidate;
        break;
      }
    }
    if (clip == nullptr) return kInvalid;

    const NoteIndex notes((*clip)->notes, change.note_changes.size());
    std::unordered_set<std::string_view> note_ids;
    std::unordered_set<std::size_t> after_indices;
    for (const MidiNoteDelta& delta : change.note_changes) {
      if (!note_ids.insert(delta.note_id).second) return kInvalid;
      const project::MidiNote* current = notes.find(delta.note_id);
      if (delta.before) {
        if (current == nullptr || !(*current == *delta.before)) return kMismatch;
        // A before image without an after image is a deletion, and it skips the id and after index
        // checks.
        if (!delta.after) continue;
      } else {
        if (current != nullptr) return kMismatch;
        // Without a before image the note must not exist yet and an after image is required, which
        // makes the delta an insertion.
        if (!delta.after) return kInvalid;
      }
      if (delta.after->id != delta.note_id) return kInvalid;
      if (delta.after_index && !after_indices.insert(*delta.after_index).second) return kInvalid;
    }
    plan_.note_ops.push_back({&change});
    return kPass;
  }

  // Conflicts only; the images are checked after every other change has passed.
  Check check(const ArrangementClipChanged& change) {
    if (replaced_.contains(change.arrangement_id)) return kInvalid;
    if (!clip_keys_.insert(clip_key(change.arrangement_id, change.clip.index(), change.clip_id))
             .second) {
      return kInvalid;
    }
    edited_.insert(change.arrangement_id);
    // groups_ maps an arrangement id to its group's position. The first clip change of an
    // arrangement opens the group, and later changes append to it in batch order.
    auto [group, added] = groups_.try_emplace(change.arrangement_id, plan_.clip_op_groups.size());
    if (added) plan_.clip_op_groups.push_back({&change.arrangement_id, {}});
    plan_.clip_op_groups[group->second].ops.push_back({&change});
    return kPass;
  }

  template <typename Clip>
  Check check_clip(const project::Arrangement& arrangement, const ClipApplyOp& op,
                   const ClipImages<Clip>& images) {
    // Searches every lane for the clip id in the clip list of this type and stops at the first
    // hit.
    const project::ArrangementClipsForTrack* current_lane = nullptr;
    const Clip* current = nullptr;
    for (const auto& lane : arrangement.clips_by_track) {
      for (const auto& element : detail::clip_list<Clip>(lane.get())) {
        if (detail::clip_of(element).id == op.clip_id()) {
          current = &detail::clip_of(element);
          break;
        }
      }
      if (current != nullptr) {
        current_lane = &lane.get();
        break;
      }
    }
    if (current != nullptr) {
      // For an existing clip, before_track_id must name the lane it sits in and the before image
      // must match. A clip that does not exist may have neither.
      if (!op.before_track_id() || *op.before_track_id() != current_lane->track_id) {
        return kMismatch;
      }
      if (!images.before || !(*images.before == *current)) return kMismatch;
    } else if (op.before_track_id() || images.before) {
      return kMismatch;
    }
    // No after track means a removal, and a removal may not carry an after image.
    if (!op.after_track_id()) return images.after ? kInvalid : kPass;
    if (!images.after || images.after->id != op.clip_id()) return kInvalid;
    if (detail::find_lane(arrangement, *op.after_track_id()) == nullptr) return kInvalid;
    return kPass;
  }

  // The string_view sets and groups_ view ids inside the changes, while clip_keys_ owns the keys
  // it builds.
  const Project& project_;
  DeltaApplyPlan plan_;
  std::bitset<kProjectFieldCount> seen_fields_;
  std::unordered_set<std::string_view> seen_tracks_;
  std::unordered_set<std::string_view> replaced_;
  std::unordered_set<std::string_view> edited_;
  std::unordered_set<std::string_view> meta_seen_;
  std::unordered_set<std::string> clip_keys_;
  std::unordered_map<std::string_view, std::size_t> groups_;
};

}  // namespace

ValidationResult validate_delta_changes(const Project& project,
                                        std::span<const ProjectDeltaChange> changes) {
  Validator validator(project);
  for (const ProjectDeltaChange& change : changes) {
    // Clip images are checked only after all changes pass. A conflict later in the batch is
    // therefore reported ahead of an earlier clip's image mismatch.
    if (const Check failed = validator.visit(change)) return *failed;
  }
  if (const Check failed = validator.check_clip_groups()) return *failed;
  return validator.take_plan();
}

}  // namespace korvanel::mirror
