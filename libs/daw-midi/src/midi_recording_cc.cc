/*
 * Turns a parsed short message into a recorded controller event stamped with a beat and the target
 * track ids: control changes keep their controller number and value, channel pressure its single
 * value, and pitch bend its value capped at kMaxPitchBendValue, while every other kind yields no
 * event.
 */
#include "daw/midi/midi_recording_cc.h"

#include <algorithm>
#include <utility>

#include "daw/midi/midi_message.h"

namespace daw::midi {

std::optional<RecordedCcEvent> recorded_cc_event(std::vector<std::string> track_ids,
                                                 const MidiShortMessage& message, double beat) {
  switch (message.kind) {
    case MidiShortMessageKind::ControlChange:
      // For a control change data1 is the controller number and data2 its value, so the value
      // comes first in the event and the number last.
      return RecordedCcEvent{std::move(track_ids), beat, message.data2, CcMessageType::Cc,
                             message.data1};
    case MidiShortMessageKind::ChannelPressure:
      return RecordedCcEvent{std::move(track_ids), beat, message.data1,
                             CcMessageType::ChannelAftertouch, 0};
    case MidiShortMessageKind::PitchBend:
      // Pitch bend carries its whole value in data2, and the controller number field is left at 0.
      return RecordedCcEvent{std::move(track_ids), beat,
                             std::min(message.data2, kMaxPitchBendValue), CcMessageType::PitchBend,
                             0};
    default:
      return std::nullopt;
  }
}

}  // namespace daw::midi
