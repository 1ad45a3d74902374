/*
 * Turns a batch of delta changes into the lightest runtime patch that covers them, judged against
 * the mirror's current project. PatchBuilder first keeps only the changes whose playback impact is
 * above none. It then tries patch kinds in turn: no change, input projection, automation clips,
 * mute/solo MIDI retargeting, per-clip MIDI updates, and finally a full runtime compile of a
 * cloned project. Each track change is reduced to a TrackChangeShape built from the field table's
 * roles, which decides whether it fits the lighter patches. The builder keeps references into the
 * mirror and pointers into the change span, so both must outlive it.
 */
#include "korvanel/mirror/runtime_patch.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "korvanel/mirror/delta_application.h"
#include "korvanel/mirror/playback_impact.h"
#include "korvanel/project/arrangement.h"

namespace korvanel::mirror {

namespace {

// What the weighty fields (impact above none) of one track change consist of.
struct TrackChangeShape {
  // Set by any field whose impact is above none, including input fields, which set no other flag.
  bool any_weighty = false;
  bool mute = false;
  bool solo = false;
  bool other = false;  // a weighty field that is neither mute, solo nor an input field

  // True for a change whose weighty fields are all input fields, e.g. only "armed" and
  // "midiInput".
  bool input_only() const { return any_weighty && !mute && !solo && !other; }
  // Input fields may come along, but any other weighty field rules this out.
  bool mute_or_solo() const { return (mute || solo) && !other; }
  bool mute_only() const { return mute && !solo && !other; }
};

// The shape of a "trackChanged" with both images; none for anything else.
std::optional<TrackChangeShape> track_change_shape(const ProjectDeltaChange& change) {
  const auto* track = std::get_if<TrackChanged>(&change);
  // Additions and removals (one image missing) have no shape and never fit the shape-based
  // patches.
  if (track == nullptr || !track->before || !track->after) return std::nullopt;
  TrackChangeShape shape;
  for (const std::string& name : track->changed_fields) {
    const TrackFieldInfo info = track_field_info(name);
    if (info.impact == PlaybackImpact::none) continue;
    shape.any_weighty = true;
    switch (info.role) {
      case TrackFieldRole::mute:
        shape.mute = true;
        break;
      case TrackFieldRole::solo:
        shape.solo = true;
        break;
      // Input fields count as weighty but set no flag, which is what lets input_only hold.
      case TrackFieldRole::input_projection:
        break;
      case TrackFieldRole::other:
        shape.other = true;
        break;
    }
  }
  return shape;
}

class PatchBuilder {
 public:
  PatchBuilder(const ProjectMirror& mirror, std::span<const ProjectDeltaChange> changes)
      : shared_(mirror.project()), project_(shared_.get()) {
    for (const ProjectDeltaChange& change : changes) {
      if (classify_delta_change_impact(project_, change) != PlaybackImpact::none) {
        relevant_.push_back(&change);
      }
    }
  }

  MirrorRuntimePatch build() const {
    // This check must come first, because the all-of tests below are true on an empty list.
    if (relevant_.empty()) return runtime_patch::NoChange{};
    // Every relevant change is a two-image track change whose weighty fields are all input fields.
    if (all_of([](const TrackChangeShape& s) { return s.input_only(); })) {
      return runtime_patch::InputProjection{shared_};
    }
    // Every relevant change is an automation clip change in the active arrangement.
    if (std::all_of(relevant_.begin(), relevant_.end(), [&](const ProjectDeltaChange* change) {
          return active_clip_change<AutomationClipImages>(*change) != nullptr;
        })) {
      return automation_patch();
    }
    // Mute/solo is tried before plain MIDI edits, because a batch mixing track changes and MIDI
    // clip edits fits only the mute/solo patch.
    if (auto patch = mute_solo_patch()) return std::move(*patch);
    if (auto patch = midi_clip_patch()) return std::move(*patch);
    // The full compile gets a clone of the project rather than the shared record.
    return runtime_patch::RuntimeCompile{clone_project(project_)};
  }

 private:
  template <typename Predicate>
  bool all_of(Predicate predicate) const {
    return std::all_of(relevant_.begin(), relevant_.end(), [&](const ProjectDeltaChange* change) {
      // A change with no shape (not a two-image track change) fails the predicate.
      const auto shape = track_change_shape(*change);
      return shape && predicate(*shape);
    });
  }

  bool in_active(const std::string& arrangement_id) const {
    return arrangement_id == project_.model.active_arrangement_id;
  }

  // The clip change of this kind in the active arrangement, or null.
  template <typename Images>
  const ArrangementClipChanged* active_clip_change(const ProjectDeltaChange& change) const {
    const auto* clip = std::get_if<ArrangementClipChanged>(&change);
    if (clip == nullptr || !std::holds_alternative<Images>(clip->clip)) return nullptr;
    return in_active(clip->arrangement_id) ? clip : nullptr;
  }

  MirrorRuntimePatch automation_patch() const {
    runtime_patch::AutomationPatch patch{{}, shared_};
    patch.clip_ids.reserve(relevant_.size());
    for (const ProjectDeltaChange* change : relevant_)
      patch.clip_ids.push_back(std::get<ArrangementClipChanged>(*change).clip_id);
    return patch;
  }

  // Mute and solo changes, alone or with MIDI clip edits: the clips of the muted tracks (every
  // track when a solo or another kind of change is in the batch) of the active arrangement.
  std::optional<MirrorRuntimePatch> mute_solo_patch() const {
    bool any_mute_solo = false;
    bool all_mute_only = true;
    for (const ProjectDeltaChange* change : relevant_) {
      const auto shape = track_change_shape(*change);
      // Each relevant change must be a mute/solo track change or an active MIDI clip change;
      // anything else gives up on this patch.
      if (shape && shape->mute_or_solo()) {
        any_mute_solo = true;
        // A single solo, or a single MIDI clip edit, widens the targets to every track.
        all_mute_only = all_mute_only && shape->mute_only();
      } else if (active_clip_change<MidiClipImages>(*change) != nullptr) {
        all_mute_only = false;
      } else {
        return std::nullopt;
      }
    }
    // MIDI clip edits on their own are left to midi_clip_patch.
    if (!any_mute_solo) return std::nullopt;

    std::unordered_set<std::string_view> filter;
    // Here every relevant change is a mute-only TrackChanged, so std::get cannot throw. The views
    // point into the changes' track ids.
    if (all_mute_only) {
      for (const ProjectDeltaChange* change : relevant_)
        filter.insert(std::get<TrackChanged>(*change).track_id);
    }
    std::vector<MidiClipTarget> targets;
    // With no active arrangement, the targets stay empty.
    if (const project::Arrangement* active = project::find_active_arrangement(
            project_.model.arrangements, project_.model.active_arrangement_id)) {
      for (const auto& entry : active->clips_by_track) {
        if (all_mute_only && !filter.contains(entry->track_id)) continue;
        for (const auto& clip : entry->midi_clips)
          targets.push_back({entry->track_id, clip->id, std::nullopt, false});
      }
    }
    // With no MIDI clips on the affected tracks, this falls back to an input projection patch.
    if (targets.empty()) return runtime_patch::InputProjection{shared_};
    return runtime_patch::MidiPatch{std::move(targets), shared_};
  }

  // MIDI clip edits and note edits of the active arrangement: one target per change.
  std::optional<MirrorRuntimePatch> midi_clip_patch() const {
    std::vector<MidiClipTarget> targets;
    targets.reserve(relevant_.size());
    for (const ProjectDeltaChange* change : relevant_) {
      if (const auto* clip = active_clip_change<MidiClipImages>(*change)) {
        // A removed clip has no after track, so its before track is targeted.
        const auto& track_id = clip->after_track_id ? clip->after_track_id : clip->before_track_id;
        // A clip change with neither track id fits no MIDI patch.
        if (!track_id) return std::nullopt;
        MidiClipTarget target{*track_id, clip->clip_id, std::nullopt,
                              !std::get<MidiClipImages>(clip->clip).after};
        // Only a move across tracks records the old track. Example: m2 moved from A to B gives {B,
        // m2, A, false}.
        if (clip->before_track_id && clip->after_track_id &&
            *clip->before_track_id != *clip->after_track_id) {
          target.previous_track_id = clip->before_track_id;
        }
        targets.push_back(std::move(target));
      } else if (const auto* notes = std::get_if<MidiClipNotesChanged>(change);
                 notes != nullptr && in_active(notes->arrangement_id)) {
        targets.push_back({notes->track_id, notes->clip_id, std::nullopt, false});
      } else {
        // Any other change leaves this batch to the full compile.
        return std::nullopt;
      }
    }
    return runtime_patch::MidiPatch{std::move(targets), shared_};
  }

  // A reference to the mirror's record, so the mirror must outlive the builder.
  const SharedProjectRecord& shared_;
  const project::Project& project_;
  std::vector<const ProjectDeltaChange*> relevant_;
};

}  // namespace

MirrorRuntimePatch build_mirror_runtime_patch(const ProjectMirror& mirror,
                                              std::span<const ProjectDeltaChange> changes) {
  return PatchBuilder(mirror, changes).build();
}

}  // namespace korvanel::mirror
