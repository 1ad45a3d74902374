#pragma once

// A change of one top-level field of the project document: which field, and that field's image
// before and after the edit. The 24 fields are one table (tag, class, impact); the payload of
// each is the type of the root field of the same key, read by that field's own codec, so a
// field change accepts exactly what the document accepts for the key. Where the root field is
// optional ("scale", "notes", "quantizeSettings") the payload is the type inside the option:
// the delta value's own absence is the field's absence.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "daw/core/json/compiled_codec.h"
#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "korvanel/mirror/delta_value.h"
#include "korvanel/mirror/mirror_reply.h"
#include "korvanel/project/project.h"

namespace korvanel::mirror {

// In declaration order: the position is the "field" index and indexes the table below. It
// differs from the order of the keys in a written document.
enum class ProjectField : std::uint8_t {
  format_version,
  id,
  name,
  bpm,
  length_bars,
  time_signature,
  tempo_map,
  time_signature_map,
  chord_events,
  scale,
  timeline_order,
  track_groups,
  folder_buses,
  loaded_libs,
  disabled_factory_libs,
  notes,
  mixer_routing,
  active_arrangement_id,
  master_bus,
  return_buses,
  midi_mappings,
  macros,
  quantize_settings,
  ara_extension_bindings,
};

inline constexpr std::size_t kProjectFieldCount = 24;

// How a side is checked against the document, and what becomes of the field when the after
// side holds no value: a required field stays unchanged, an optional one becomes absent, a
// list becomes empty.
enum class FieldClass : std::uint8_t { required, optional, list };
enum class FieldReset : std::uint8_t { unchanged, absent, emptied };

constexpr FieldReset reset_rule(FieldClass field_class) {
  switch (field_class) {
    case FieldClass::required:
      return FieldReset::unchanged;
    case FieldClass::optional:
      return FieldReset::absent;
    case FieldClass::list:
      return FieldReset::emptied;
  }
  return FieldReset::unchanged;
}

struct ProjectFieldRow {
  std::string_view tag;      // the "field" value, also the root key it changes
  std::string_view variant;  // the name its errors give
  FieldClass field_class;
  // The playback impact of a change of the field. "returnBuses" gives content at most: its
  // change is none when the set of return slots (id, returnIndex) stays the same.
  PlaybackImpact impact;
};

inline constexpr std::array<ProjectFieldRow, kProjectFieldCount> kProjectFieldRows{{
    {"formatVersion", "variant ProjectFieldChange::FormatVersion", FieldClass::required,
     PlaybackImpact::none},
    {"id", "variant ProjectFieldChange::Id", FieldClass::required, PlaybackImpact::none},
    {"name", "variant ProjectFieldChange::Name", FieldClass::required, PlaybackImpact::none},
    {"bpm", "variant ProjectFieldChange::Bpm", FieldClass::required, PlaybackImpact::timing},
    {"lengthBars", "variant ProjectFieldChange::LengthBars", FieldClass::required,
     PlaybackImpact::timing},
    {"timeSignature", "variant ProjectFieldChange::TimeSignature", FieldClass::required,
     PlaybackImpact::timing},
    {"tempoMap", "variant ProjectFieldChange::TempoMap", FieldClass::list, PlaybackImpact::timing},
    {"timeSignatureMap", "variant ProjectFieldChange::TimeSignatureMap", FieldClass::list,
     PlaybackImpact::timing},
    {"chordEvents", "variant ProjectFieldChange::ChordEvents", FieldClass::list,
     PlaybackImpact::content},
    {"scale", "variant ProjectFieldChange::Scale", FieldClass::optional, PlaybackImpact::content},
    {"timelineOrder", "variant ProjectFieldChange::TimelineOrder", FieldClass::list,
     PlaybackImpact::none},
    {"trackGroups", "variant ProjectFieldChange::TrackGroups", FieldClass::list,
     PlaybackImpact::none},
    {"folderBuses", "variant ProjectFieldChange::FolderBuses", FieldClass::list,
     PlaybackImpact::none},
    {"loadedLibs", "variant ProjectFieldChange::LoadedLibs", FieldClass::list,
     PlaybackImpact::none},
    {"disabledFactoryLibs", "variant ProjectFieldChange::DisabledFactoryLibs", FieldClass::list,
     PlaybackImpact::none},
    {"notes", "variant ProjectFieldChange::Notes", FieldClass::optional, PlaybackImpact::none},
    {"mixerRouting", "variant ProjectFieldChange::MixerRouting", FieldClass::required,
     PlaybackImpact::none},
    {"activeArrangementId", "variant ProjectFieldChange::ActiveArrangementId", FieldClass::required,
     PlaybackImpact::graph},
    {"masterBus", "variant ProjectFieldChange::MasterBus", FieldClass::required,
     PlaybackImpact::none},
    {"returnBuses", "variant ProjectFieldChange::ReturnBuses", FieldClass::list,
     PlaybackImpact::content},
    {"midiMappings", "variant ProjectFieldChange::MidiMappings", FieldClass::list,
     PlaybackImpact::none},
    {"macros", "variant ProjectFieldChange::Macros", FieldClass::list, PlaybackImpact::none},
    {"quantizeSettings", "variant ProjectFieldChange::QuantizeSettings", FieldClass::optional,
     PlaybackImpact::none},
    {"araExtensionBindings", "variant ProjectFieldChange::AraExtensionBindings", FieldClass::list,
     PlaybackImpact::none},
}};

constexpr const ProjectFieldRow& project_field_row(ProjectField field) {
  return kProjectFieldRows[static_cast<std::size_t>(field)];
}

namespace detail {

template <typename T>
struct WithoutOptional {
  using type = T;
};
template <typename T>
struct WithoutOptional<std::optional<T>> {
  using type = T;
};

// The root field whose key is the field's tag, found in whichever half of the root declares it.
template <ProjectField F>
struct RootField {
  static constexpr std::string_view key = project_field_row(F).tag;
  static constexpr bool in_model =
      daw::json::RecordCodec<project::ProjectModel>::field_index(key).has_value();
  using Half = std::conditional_t<in_model, project::ProjectModel, project::KorvanelProjectExtras>;
  static constexpr std::size_t position = *daw::json::RecordCodec<Half>::field_index(key);
  static constexpr const auto& declared =
      daw::json::field_at<position>(daw::json::record_declaration<Half>.fields);
  using Declared = std::remove_cvref_t<decltype(declared)>;
  using Member = typename Declared::member_type;
  using Payload = typename WithoutOptional<Member>::type;

  // The delta value reads its payload with Codec<Payload>, so the root must read the key the
  // same way for "whatever the document accepts, the change accepts" to hold.
  static_assert(std::is_same_v<typename Declared::codec, daw::json::Codec<Member>> &&
                    !declared.null_reads_default,
                "a field change reads its payload with the root field's own codec");
  static_assert(std::is_same_v<Member, Payload> ==
                    (project_field_row(F).field_class != FieldClass::optional),
                "optional root fields are exactly the optional field class");
};

}  // namespace detail

template <ProjectField F>
using ProjectFieldPayload = typename detail::RootField<F>::Payload;

// The root field a field change names, in a project (const or not).
template <ProjectField F, typename P>
requires std::is_same_v<std::remove_const_t<P>, project::Project>
auto& project_field(P& project) {
  using Root = detail::RootField<F>;
  if constexpr (Root::in_model) {
    return project.model.*Root::declared.member;
  } else {
    return project.extras.*Root::declared.member;
  }
}

// One variant of ProjectFieldChange: the field's images before and after the edit.
template <ProjectField F>
struct FieldChange {
  static constexpr ProjectField kField = F;
  using Payload = ProjectFieldPayload<F>;

  DeltaValue<Payload> before;
  DeltaValue<Payload> after;
  bool operator==(const FieldChange&) const = default;
};

template <ProjectField F>
constexpr auto json_record(FieldChange<F>*) {
  using daw::json::field;
  using C = FieldChange<F>;
  return daw::json::record<C>(project_field_row(F).variant, field("before", &C::before),
                              field("after", &C::after));
}

namespace detail {
template <std::size_t... I>
std::variant<FieldChange<static_cast<ProjectField>(I)>...> field_change_variant(
    std::index_sequence<I...>);
}  // namespace detail

// Tagged by "field" in the object of the change that carries it; the variant's index is its
// ProjectField. In buffered content the tag may also be given as that index.
using ProjectFieldChange =
    decltype(detail::field_change_variant(std::make_index_sequence<kProjectFieldCount>{}));

constexpr ProjectField project_field_of(const ProjectFieldChange& change) {
  return static_cast<ProjectField>(change.index());
}

constexpr auto json_tagged(ProjectFieldChange*) {
  daw::json::TaggedDeclaration<ProjectFieldChange, kProjectFieldCount> declaration{
      "ProjectFieldChange", "field", {}};
  for (std::size_t i = 0; i < kProjectFieldCount; ++i) {
    declaration.variants[i] = kProjectFieldRows[i].tag;
  }
  return declaration;
}

}  // namespace korvanel::mirror

namespace daw::json {

// Compiled once, in project_field_change.cc: its 24 alternatives read every root field's
// payload.
template <>
struct Codec<korvanel::mirror::ProjectFieldChange>
    : CompiledCodec<korvanel::mirror::ProjectFieldChange> {};
extern template struct CompiledCodec<korvanel::mirror::ProjectFieldChange>;

}  // namespace daw::json
