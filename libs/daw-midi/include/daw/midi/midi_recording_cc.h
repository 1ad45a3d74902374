#pragma once

// Controller capture while MIDI input is recorded: control changes, channel pressure and
// pitch bend become events of a clip's controller lanes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daw/midi/midi_short_message.h"

namespace daw::midi {

// The message type of a clip's controller lane; the numbers are the lane's stored indices.
enum class CcMessageType : std::uint8_t {
  Cc = 0,
  PitchBend = 1,
  ChannelAftertouch = 2,
};

struct RecordedCcEvent {
  std::vector<std::string> track_ids;
  double beat = 0.0;
  std::uint16_t value = 0;
  CcMessageType message_type = CcMessageType::Cc;
  // 0 for pitch bend and channel pressure, which have no controller number.
  std::uint8_t controller = 0;

  bool operator==(const RecordedCcEvent&) const = default;
};

// None for any message that no controller lane records (notes, poly pressure, program
// changes). A bend value beyond 14 bits (from stray high bits in the input) is clamped.
std::optional<RecordedCcEvent> recorded_cc_event(std::vector<std::string> track_ids,
                                                 const MidiShortMessage& message, double beat);

}  // namespace daw::midi
