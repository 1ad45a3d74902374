/*
 * Checks that recorded_cc_event turns controller, channel-pressure and pitch-bend messages into
 * lane events that carry the given tracks and beat. For note, poly-pressure and program messages
 * it returns nothing.
 */
#include "daw/midi/midi_recording_cc.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace daw::midi {
namespace {

using Kind = MidiShortMessageKind;

TEST(RecordedCcEvent, ControllerMessagesBecomeLaneEvents) {
  const std::vector<std::string> tracks = {"track-1", "track-2"};
  struct Case {
    MidiShortMessage message;
    std::optional<RecordedCcEvent> event;
  };
  // A controller takes its number from the first data field and its value from the second. Pitch
  // bend reports controller 0 and takes its value from the second field, limited to 14 bits, so
  // 32767 becomes 16383.
  const Case cases[] = {
      {{Kind::ControlChange, 74, 100}, RecordedCcEvent{tracks, 2.5, 100, CcMessageType::Cc, 74}},
      {{Kind::ControlChange, 0, 0}, RecordedCcEvent{tracks, 2.5, 0, CcMessageType::Cc, 0}},
      // Channel pressure carries its value in the first data byte.
      {{Kind::ChannelPressure, 33, 0},
       RecordedCcEvent{tracks, 2.5, 33, CcMessageType::ChannelAftertouch, 0}},
      {{Kind::PitchBend, 0, 8192}, RecordedCcEvent{tracks, 2.5, 8192, CcMessageType::PitchBend, 0}},
      {{Kind::PitchBend, 0x7F, 16383},
       RecordedCcEvent{tracks, 2.5, 16383, CcMessageType::PitchBend, 0}},
      // Stray high bits in the input cannot push a bend past 14 bits.
      {{Kind::PitchBend, 0xFF, 32767},
       RecordedCcEvent{tracks, 2.5, 16383, CcMessageType::PitchBend, 0}},
      {{Kind::NoteOn, 60, 100}, std::nullopt},
      {{Kind::NoteOff, 60, 0}, std::nullopt},
      {{Kind::PolyPressure, 60, 50}, std::nullopt},
      {{Kind::ProgramChange, 5, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.message.kind));
    // The beat, 2.5, and the track list pass into each event unchanged.
    EXPECT_EQ(recorded_cc_event(tracks, c.message, 2.5), c.event);
  }
}

// The enum values are pinned, so reordering CcMessageType fails here.
TEST(RecordedCcEvent, LaneTypesKeepTheirStoredIndices) {
  EXPECT_EQ(static_cast<int>(CcMessageType::Cc), 0);
  EXPECT_EQ(static_cast<int>(CcMessageType::PitchBend), 1);
  EXPECT_EQ(static_cast<int>(CcMessageType::ChannelAftertouch), 2);
}

}  // namespace
}  // namespace daw::midi
