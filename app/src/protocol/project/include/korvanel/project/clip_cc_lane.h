#pragma once

// Controller lanes inside MIDI clips: points (beat, value, curve) of one kind of channel
// message. The page draws them; here they are read, written and compared. Values are kept as
// given (0..65535 whatever the message type); only playback clamps them to the message's
// range.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "daw/midi/cc_message_type_json.h"

namespace korvanel::project {

using daw::midi::CcMessageType;

// How the value travels from the previous point to this one. The ordinals match the
// scheduler's curve shapes, so the playback compiler can convert by value.
enum class CcCurve : std::uint8_t { linear, hold, exp, exp_inv, scurve };

constexpr auto json_enum(CcCurve*) {
  return daw::json::enumeration<CcCurve>({"linear", "hold", "exp", "expInv", "scurve"});
}

// One point of a lane; `beat` counts quarters from the start of the clip.
struct MidiCcEvent {
  std::string id;
  double beat = 0.0;
  std::uint16_t value = 0;
  CcCurve curve = CcCurve::linear;
  bool operator==(const MidiCcEvent&) const = default;
};

// A linear curve is the default and is not written.
constexpr auto json_record(MidiCcEvent*) {
  using daw::json::field;
  return daw::json::record<MidiCcEvent>(
      "MidiCcEvent", field("id", &MidiCcEvent::id), field("beat", &MidiCcEvent::beat),
      field("value", &MidiCcEvent::value),
      field("curve", &MidiCcEvent::curve).or_default().skip_if_default());
}

// A lane of a clip. The points keep their document order; playback sorts them by beat.
// `label` and `hidden` are for the page only.
struct ClipCcLane {
  std::string id;
  CcMessageType message_type = CcMessageType::Cc;
  std::uint8_t cc_number = 0;
  std::vector<MidiCcEvent> events;
  std::optional<std::string> label;
  bool hidden = false;
  bool operator==(const ClipCcLane&) const = default;
};

// "events" is required and always written, also empty; "hidden" is written only when set.
constexpr auto json_record(ClipCcLane*) {
  using daw::json::field;
  return daw::json::record<ClipCcLane>(
      "ClipCcLane", field("id", &ClipCcLane::id),
      field("messageType", &ClipCcLane::message_type).or_default(),
      field("ccNumber", &ClipCcLane::cc_number), field("events", &ClipCcLane::events),
      field("label", &ClipCcLane::label).or_default().skip_if_none(),
      field("hidden", &ClipCcLane::hidden).or_default().skip_if_default());
}

}  // namespace korvanel::project
