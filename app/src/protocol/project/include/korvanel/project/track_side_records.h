#pragma once

// The small records a track holds beside its mixer settings: automation lanes, take lanes,
// the thumbnail reference, the initial program change and the track-level controller lanes.
// The page owns and edits them; here they are only read, written and compared.

#include <cstdint>
#include <optional>
#include <string>

#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "daw/midi/cc_message_type_json.h"
#include "korvanel/project/automation_target.h"

namespace korvanel::project {

// One lane of a track's automation. Automation clips name their lane by `id`; a bypassed
// lane silences them.
struct AutomationLane {
  std::string id;
  std::optional<std::string> name;
  AutomationTarget target;
  bool bypass = false;
  bool operator==(const AutomationLane&) const = default;
};

// The name may be null in the array form but not left off before the target.
constexpr auto json_record(AutomationLane*) {
  using daw::json::field;
  return daw::json::record<AutomationLane>(
      "AutomationLane", field("id", &AutomationLane::id),
      field("name", &AutomationLane::name).or_default().skip_if_none(),
      field("target", &AutomationLane::target),
      field("bypass", &AutomationLane::bypass).or_default());
}

// A named lane of alternative takes; clips name it by their "takeLaneId".
struct TakeLane {
  std::string id;
  std::optional<std::string> name;
  bool operator==(const TakeLane&) const = default;
};

constexpr auto json_record(TakeLane*) {
  using daw::json::field;
  return daw::json::record<TakeLane>("TakeLane", field("id", &TakeLane::id),
                                     field("name", &TakeLane::name).or_default().skip_if_none());
}

// The image shown for a track: the thumbnail folder ("app", "factory", ...) and the file
// name in it. Neither text is checked here.
struct TrackThumbnailRef {
  std::string source;
  std::string filename;
  bool operator==(const TrackThumbnailRef&) const = default;
};

constexpr auto json_record(TrackThumbnailRef*) {
  using daw::json::field;
  return daw::json::record<TrackThumbnailRef>("TrackThumbnailRef",
                                              field("source", &TrackThumbnailRef::source),
                                              field("filename", &TrackThumbnailRef::filename));
}

// The program change (with optional bank select) a track wants when the transport starts.
// Values are stored as given; only sending keeps their low seven bits.
struct InitialProgram {
  bool enabled = false;
  std::optional<std::uint8_t> bank_msb;
  std::optional<std::uint8_t> bank_lsb;
  std::uint8_t program = 0;
  bool operator==(const InitialProgram&) const = default;
};

// The banks are written as null when absent. Their defaults let a short array form fail at
// "program", the field it actually lacks.
constexpr auto json_record(InitialProgram*) {
  using daw::json::field;
  return daw::json::record<InitialProgram>("InitialProgram",
                                           field("enabled", &InitialProgram::enabled),
                                           field("bankMsb", &InitialProgram::bank_msb).or_default(),
                                           field("bankLsb", &InitialProgram::bank_lsb).or_default(),
                                           field("program", &InitialProgram::program));
}

// A controller lane declared at track level: what it sends and its label, without points.
// Nothing is played from it.
struct TrackCcLane {
  std::string id;
  daw::midi::CcMessageType message_type = daw::midi::CcMessageType::Cc;
  std::uint8_t cc_number = 0;
  std::optional<std::string> label;
  bool operator==(const TrackCcLane&) const = default;
};

constexpr auto json_record(TrackCcLane*) {
  using daw::json::field;
  return daw::json::record<TrackCcLane>(
      "TrackCcLane", field("id", &TrackCcLane::id),
      field("messageType", &TrackCcLane::message_type).or_default(),
      field("ccNumber", &TrackCcLane::cc_number),
      field("label", &TrackCcLane::label).or_default().skip_if_none());
}

}  // namespace korvanel::project
