#pragma once

// The small records inside the arrangement meta and note changes of a delta batch: the meta
// field names, one side of an arrangement's meta fields, and one note's change.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "korvanel/project/arrangement.h"
#include "korvanel/project/midi_clip.h"

namespace korvanel::mirror {

// The four meta fields of an arrangement, by name only (no position is accepted).
enum class ArrangementMetaField : std::uint8_t { name, kind, loop_range, length_bars };

constexpr auto json_enum(ArrangementMetaField*) {
  return daw::json::enumeration<ArrangementMetaField>({"name", "kind", "loopRange", "lengthBars"});
}

// One side of an arrangement's meta fields. Every field defaults, so a short array form fills
// the leading fields and leaves the rest none.
struct ArrangementMetaDelta {
  std::optional<std::string> name;
  std::optional<project::ArrangementKind> kind;
  std::optional<project::ArrangementLoopRange> loop_range;
  std::optional<std::uint32_t> length_bars;
  bool operator==(const ArrangementMetaDelta&) const = default;
};

constexpr auto json_record(ArrangementMetaDelta*) {
  using daw::json::field;
  using M = ArrangementMetaDelta;
  return daw::json::record<M>("ArrangementMetaDelta", field("name", &M::name).or_default(),
                              field("kind", &M::kind).or_default(),
                              field("loopRange", &M::loop_range).or_default(),
                              field("lengthBars", &M::length_bars).or_default());
}

// One note that an edit added, removed, moved or changed. The array form needs all five
// elements, the last four possibly null.
struct MidiNoteDelta {
  std::string note_id;
  std::optional<std::size_t> before_index;
  std::optional<std::size_t> after_index;
  std::optional<project::MidiNote> before;
  std::optional<project::MidiNote> after;
  bool operator==(const MidiNoteDelta&) const = default;
};

constexpr auto json_record(MidiNoteDelta*) {
  using daw::json::field;
  using daw::json::OptionalUsizeCodec;
  using N = MidiNoteDelta;
  return daw::json::record<N>(
      "MidiNoteDelta", field("noteId", &N::note_id),
      field("beforeIndex", &N::before_index).with_codec<OptionalUsizeCodec>(),
      field("afterIndex", &N::after_index).with_codec<OptionalUsizeCodec>(),
      field("before", &N::before), field("after", &N::after));
}

}  // namespace korvanel::mirror
