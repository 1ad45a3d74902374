#pragma once

// One change of a delta batch: what an edit touched (a top-level field, a track, an
// arrangement, an arrangement's meta fields, the notes of a MIDI clip, or one clip of an
// arrangement) with its images before and after the edit. Internally tagged by "type"; the
// tag is a name only, never a position. The page writes changes; the mirror only reads them.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "daw/core/json/compiled_codec.h"
#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "korvanel/mirror/nested_delta_records.h"
#include "korvanel/mirror/project_field_change.h"
#include "korvanel/project/arrangement.h"
#include "korvanel/project/audio_clip.h"
#include "korvanel/project/automation_clip.h"
#include "korvanel/project/midi_clip.h"
#include "korvanel/project/track.h"

namespace korvanel::mirror {

// A track's image before and after an edit; none on the side where the track does not exist.
// In the array form the two indices may be missing at the end, but "changedFields" stands
// behind them.
struct TrackChanged {
  std::string track_id;
  std::optional<project::Track> before;
  std::optional<project::Track> after;
  std::optional<std::size_t> before_index;
  std::optional<std::size_t> after_index;
  // The track's changed keys as the page names them, repeats and all.
  std::vector<std::string> changed_fields;
  bool operator==(const TrackChanged&) const = default;
};

constexpr auto json_record(TrackChanged*) {
  using daw::json::field;
  using daw::json::OptionalUsizeCodec;
  using T = TrackChanged;
  return daw::json::record<T>(
      "variant ProjectDeltaChange::TrackChanged", field("trackId", &T::track_id),
      field("before", &T::before), field("after", &T::after),
      field("beforeIndex", &T::before_index).with_codec<OptionalUsizeCodec>().or_default(),
      field("afterIndex", &T::after_index).with_codec<OptionalUsizeCodec>().or_default(),
      field("changedFields", &T::changed_fields));
}

struct ArrangementChanged {
  std::string arrangement_id;
  std::optional<project::Arrangement> before;
  std::optional<project::Arrangement> after;
  std::vector<std::string> changed_fields;
  bool operator==(const ArrangementChanged&) const = default;
};

constexpr auto json_record(ArrangementChanged*) {
  using daw::json::field;
  using A = ArrangementChanged;
  return daw::json::record<A>("variant ProjectDeltaChange::ArrangementChanged",
                              field("arrangementId", &A::arrangement_id),
                              field("before", &A::before), field("after", &A::after),
                              field("changedFields", &A::changed_fields));
}

// Both sides are always there: a null side is refused.
struct ArrangementMetaChanged {
  std::string arrangement_id;
  std::vector<ArrangementMetaField> changed_fields;
  ArrangementMetaDelta before;
  ArrangementMetaDelta after;
  bool operator==(const ArrangementMetaChanged&) const = default;
};

constexpr auto json_record(ArrangementMetaChanged*) {
  using daw::json::field;
  using M = ArrangementMetaChanged;
  return daw::json::record<M>("variant ProjectDeltaChange::ArrangementMetaChanged",
                              field("arrangementId", &M::arrangement_id),
                              field("changedFields", &M::changed_fields),
                              field("before", &M::before), field("after", &M::after));
}

struct MidiClipNotesChanged {
  std::string arrangement_id;
  std::string track_id;
  std::string clip_id;
  std::vector<MidiNoteDelta> note_changes;
  bool operator==(const MidiClipNotesChanged&) const = default;
};

constexpr auto json_record(MidiClipNotesChanged*) {
  using daw::json::field;
  using M = MidiClipNotesChanged;
  return daw::json::record<M>("variant ProjectDeltaChange::MidiClipNotesChanged",
                              field("arrangementId", &M::arrangement_id),
                              field("trackId", &M::track_id), field("clipId", &M::clip_id),
                              field("noteChanges", &M::note_changes));
}

// One clip's images, of the kind that names the clip list it lives in.
template <typename Clip>
struct ClipImages {
  std::optional<Clip> before;
  std::optional<Clip> after;
  bool operator==(const ClipImages&) const = default;
};

using MidiClipImages = ClipImages<project::MidiClip>;
using AudioClipImages = ClipImages<project::AudioClip>;
using AutomationClipImages = ClipImages<project::AutomationClip>;

template <typename Clip>
constexpr std::string_view clip_images_variant_name() {
  if constexpr (std::is_same_v<Clip, project::MidiClip>) {
    return "variant ArrangementClipDelta::MidiClips";
  } else if constexpr (std::is_same_v<Clip, project::AudioClip>) {
    return "variant ArrangementClipDelta::AudioClips";
  } else {
    return "variant ArrangementClipDelta::AutomationClips";
  }
}

template <typename Clip>
constexpr auto json_record(ClipImages<Clip>*) {
  using daw::json::field;
  using C = ClipImages<Clip>;
  return daw::json::record<C>(clip_images_variant_name<Clip>(), field("before", &C::before),
                              field("after", &C::after));
}

// Tagged by "clipKind", whose values are the keys of the three clip lists of a track's entry
// in an arrangement. In buffered content the tag may also be given as its position.
using ArrangementClipDelta = std::variant<MidiClipImages, AudioClipImages, AutomationClipImages>;

constexpr auto json_tagged(ArrangementClipDelta*) {
  return daw::json::tagged<ArrangementClipDelta>("ArrangementClipDelta", "clipKind",
                                                 {"midiClips", "audioClips", "automationClips"});
}

// One clip of one arrangement. The clip delta has no key of its own: "clipKind", "before" and
// "after" stand in the change's object beside its own keys, and every key the change does not
// claim travels to the delta. So a missing or bad "clipKind" is reported only after the
// change's own required keys. No array form.
struct ArrangementClipChanged {
  std::string arrangement_id;
  std::string clip_id;
  std::optional<std::string> before_track_id;
  std::optional<std::string> after_track_id;
  std::optional<std::size_t> before_index;
  std::optional<std::size_t> after_index;
  std::vector<std::string> changed_fields;
  ArrangementClipDelta clip;
  bool operator==(const ArrangementClipChanged&) const = default;
};

constexpr auto json_record(ArrangementClipChanged*) {
  using daw::json::field;
  using daw::json::OptionalUsizeCodec;
  using C = ArrangementClipChanged;
  return daw::json::record<C>(
             "variant ProjectDeltaChange::ArrangementClipChanged",
             field("arrangementId", &C::arrangement_id), field("clipId", &C::clip_id),
             field("beforeTrackId", &C::before_track_id), field("afterTrackId", &C::after_track_id),
             field("beforeIndex", &C::before_index).with_codec<OptionalUsizeCodec>(),
             field("afterIndex", &C::after_index).with_codec<OptionalUsizeCodec>(),
             field("changedFields", &C::changed_fields), field("", &C::clip).flattened())
      .object_only();
}

using ProjectDeltaChange =
    std::variant<ProjectFieldChange, TrackChanged, ArrangementChanged, ArrangementMetaChanged,
                 MidiClipNotesChanged, ArrangementClipChanged>;

constexpr auto json_tagged(ProjectDeltaChange*) {
  return daw::json::tagged<ProjectDeltaChange>(
             "ProjectDeltaChange", "type",
             {"projectFieldChanged", "trackChanged", "arrangementChanged", "arrangementMetaChanged",
              "midiClipNotesChanged", "arrangementClipChanged"})
      .names_only();
}

}  // namespace korvanel::mirror

namespace daw::json {

// Compiled once, in delta_change.cc: it reads every kind of change and the project records
// they carry.
template <>
struct Codec<korvanel::mirror::ProjectDeltaChange>
    : CompiledCodec<korvanel::mirror::ProjectDeltaChange> {};
extern template struct CompiledCodec<korvanel::mirror::ProjectDeltaChange>;

}  // namespace daw::json
