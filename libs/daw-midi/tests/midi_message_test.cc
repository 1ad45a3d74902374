/*
 * Checks how MidiMessage and MidiEvent pack into integer words and back, how pitch bend is split
 * across the data bytes, the absent placeholder message, and the priority given to each kind of
 * message.
 */
#include "daw/midi/midi_message.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace daw::midi {
namespace {

TEST(MidiEvent, OneWordWithMessageLowAndOffsetHigh) {
  // The message fills the low 32 bits and the offset fills the high 32. In the low bits, the
  // lowest byte is 0x03 for this kind, followed by channel 9, controller 0x40 = 64 and value 0x7F
  // = 127.
  const MidiEvent event{MidiMessage::control_change(9, 64, 127), 0x01020304};
  const std::uint64_t word = event.to_word();
  EXPECT_EQ(word, 0x01020304'7F400903u);
  EXPECT_EQ(MidiEvent::from_word(word), event);
  // An all-ones message word survives a round trip unchanged.
  EXPECT_EQ(MidiMessage::from_word(0xFFFFFFFF).to_word(), 0xFFFFFFFFu);
}

TEST(MidiMessage, PitchBendKeepsLowByteFirst) {
  // 16383 is 0x3FFF. data1 gets the low eight bits, 0xFF, and data2 gets the rest, 0x3F.
  const MidiMessage bend = MidiMessage::pitch_bend(2, 16383);
  EXPECT_EQ(bend.data1, 0xFF);
  EXPECT_EQ(bend.data2, 0x3F);
  EXPECT_EQ(bend.pitch_bend_value(), 16383);
}

TEST(MidiMessage, AbsentKindIsNotAMessage) {
  EXPECT_TRUE(MidiMessage::absent().is_absent());
  // The absent message's lowest byte holds kNoMidiMessageKind.
  EXPECT_EQ(MidiMessage::absent().to_word() & 0xFF, kNoMidiMessageKind);
  EXPECT_FALSE(MidiMessage::program_change(0, 0).is_absent());
}

// Priority 3 goes to note-offs, note-ons with velocity 0, and controllers 120 and 123. Priority 2
// goes to controller 64 on any channel and with any value. Every other case here gets 0, including
// other controllers and other kinds that carry 120 or 123 as data.
TEST(MidiMessage, PriorityKeepsReleasesAndPanicControllersFirst) {
  struct Case {
    MidiMessage message;
    std::uint8_t priority;
  };
  const Case cases[] = {
      {MidiMessage::note_off(0, 60, 0), 3},        {MidiMessage::note_on(0, 60, 0), 3},
      {MidiMessage::control_change(0, 120, 0), 3}, {MidiMessage::control_change(0, 123, 0), 3},
      {MidiMessage::control_change(15, 64, 0), 2}, {MidiMessage::control_change(0, 64, 127), 2},
      {MidiMessage::note_on(0, 60, 1), 0},         {MidiMessage::control_change(0, 121, 0), 0},
      {MidiMessage::control_change(0, 65, 0), 0},  {MidiMessage::poly_pressure(0, 120, 0), 0},
      {MidiMessage::pitch_bend(0, 0), 0},          {MidiMessage::channel_pressure(0, 0), 0},
      {MidiMessage::program_change(0, 123), 0},    {MidiMessage::absent(), 0},
  };
  for (const Case& c : cases) {
    // The hex word is printed to identify the failing message.
    EXPECT_EQ(c.message.priority(), c.priority) << std::hex << c.message.to_word();
  }
}

}  // namespace
}  // namespace daw::midi
