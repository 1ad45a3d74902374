#pragma once

// What feeds an audio or instrument track's mixer input: the track's own material, a logical
// input port of the engine configuration, or the output of another mixer strip. Which port
// or strip that is, is the input routing's business; the record only stores the choice.
//
// JSON: {"kind": "trackSource"}, {"kind": "inputPort", "inputPortId": ...},
// {"kind": "mixerOutput", "sourceKind": "track" | "return" | "master", "sourceId": ...}; the
// tag anywhere on reading and first on writing; also [tag, values...].

#include <cstdint>
#include <string>
#include <variant>

#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"

namespace korvanel::project {

// The kind of mixer strip whose output feeds a track.
enum class MixerOutputSourceKind : std::uint8_t { track, return_bus, master };

constexpr auto json_enum(MixerOutputSourceKind*) {
  return daw::json::enumeration<MixerOutputSourceKind>({"track", "return", "master"});
}

// The track plays its own clips or instrument; other keys beside the tag are ignored.
struct TrackSourceInput {
  bool operator==(const TrackSourceInput&) const = default;
};

constexpr auto json_record(TrackSourceInput*) {
  return daw::json::record<TrackSourceInput>("variant MixerInput::TrackSource");
}

struct InputPortInput {
  std::string input_port_id;
  bool operator==(const InputPortInput&) const = default;
};

constexpr auto json_record(InputPortInput*) {
  using daw::json::field;
  return daw::json::record<InputPortInput>("variant MixerInput::InputPort",
                                           field("inputPortId", &InputPortInput::input_port_id));
}

// `source_id` is a track id or a return bus id; for the master bus it is kept but unused.
struct MixerOutputInput {
  MixerOutputSourceKind source_kind = MixerOutputSourceKind::track;
  std::string source_id;
  bool operator==(const MixerOutputInput&) const = default;
};

constexpr auto json_record(MixerOutputInput*) {
  using daw::json::field;
  return daw::json::record<MixerOutputInput>("variant MixerInput::MixerOutput",
                                             field("sourceKind", &MixerOutputInput::source_kind),
                                             field("sourceId", &MixerOutputInput::source_id));
}

using MixerInput = std::variant<TrackSourceInput, InputPortInput, MixerOutputInput>;

constexpr auto json_tagged(MixerInput*) {
  return daw::json::tagged<MixerInput>("MixerInput", "kind",
                                       {"trackSource", "inputPort", "mixerOutput"});
}

}  // namespace korvanel::project
