/*
 * Tests MidiEventList, a list with a fixed room that keeps events in offset order; each push
 * reports Accepted, AcceptedWithEviction or Refused. It also tests MidiMessage's seven-bit masking
 * and its conversion to and from MidiShortMessage. The list cases show the eviction ranking:
 * note-ons lowest, controller 64 above them, releases above that. A full list evicts the latest
 * event of the lowest priority below the newcomer.
 */
#include "daw/midi/midi_event_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "daw/midi/midi_short_message.h"

namespace daw::midi {
namespace {

std::vector<MidiEvent> as_vector(const MidiEventList& list) {
  return {list.events().begin(), list.events().end()};
}

TEST(MidiEventList, InsertsAfterEventsAtTheSameOrAnEarlierOffset) {
  MidiEventList list(8);
  const MidiEvent a{MidiMessage::note_on(0, 60, 100), 5};
  const MidiEvent b{MidiMessage::note_on(0, 61, 100), 2};
  const MidiEvent c{MidiMessage::note_on(0, 62, 100), 5};
  const MidiEvent d{MidiMessage::note_on(0, 63, 100), 0};
  for (const MidiEvent& event : {a, b, c, d})
    EXPECT_EQ(list.push(event), MidiListPush::Accepted);
  // Offsets 5, 2, 5, 0 end up as d, b, a, c: each event lands after anything at the same or an
  // earlier offset, so a stays before c.
  EXPECT_EQ(as_vector(list), (std::vector<MidiEvent>{d, b, a, c}));
}

TEST(MidiEventList, FullListEvictsTheLatestEventOfTheLowestPriorityBelowTheNewcomer) {
  const MidiEvent note_on_early{MidiMessage::note_on(0, 60, 100), 1};
  const MidiEvent note_on_late{MidiMessage::note_on(0, 61, 100), 3};
  const MidiEvent pedal{MidiMessage::control_change(0, 64, 127), 2};
  const MidiEvent release{MidiMessage::note_off(0, 60, 0), 4};
  struct Case {
    const char* name;
    std::vector<MidiEvent> held;
    MidiEvent incoming;
    MidiListPush outcome;
    std::vector<MidiEvent> after;
  };
  const MidiEvent pedal_up{MidiMessage::control_change(0, 64, 0), 0};
  const MidiEvent silent_on{MidiMessage::note_on(0, 70, 0), 0};
  const MidiEvent sound_off{MidiMessage::control_change(1, 120, 0), 0};
  // The evicted event is the one at the largest offset within its priority, for example
  // note_on_late at 3 rather than note_on_early at 1. A release evicts the pedal only when no
  // note-on remains.
  const Case cases[] = {
      {"priority 0 is refused",
       {note_on_early, pedal, note_on_late},
       {MidiMessage::note_on(0, 1, 1), 0},
       MidiListPush::Refused,
       {note_on_early, pedal, note_on_late}},
      {"a release evicts the latest priority 0",
       {note_on_early, pedal, note_on_late},
       release,
       MidiListPush::AcceptedWithEviction,
       {note_on_early, pedal, release}},
      {"a velocity-0 note-on counts as a release",
       {note_on_early, pedal, note_on_late},
       silent_on,
       MidiListPush::AcceptedWithEviction,
       {silent_on, note_on_early, pedal}},
      {"a release evicts the pedal when no priority 0 is left",
       {pedal, pedal, release},
       sound_off,
       MidiListPush::AcceptedWithEviction,
       {sound_off, pedal, release}},
      {"the pedal evicts only priority 0",
       {note_on_early, release, release},
       pedal_up,
       MidiListPush::AcceptedWithEviction,
       {pedal_up, release, release}},
      {"the pedal is refused among releases and pedals",
       {pedal, release, release},
       pedal_up,
       MidiListPush::Refused,
       {pedal, release, release}},
      {"a release is refused among releases",
       {release, release, release},
       release,
       MidiListPush::Refused,
       {release, release, release}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Room 3, filled by plain pushes that must all be accepted.
    MidiEventList list(3);
    for (const MidiEvent& event : c.held)
      ASSERT_EQ(list.push(event), MidiListPush::Accepted);
    EXPECT_TRUE(list.full());
    EXPECT_EQ(list.push(c.incoming), c.outcome);
    EXPECT_EQ(as_vector(list), c.after);
  }
}

TEST(MidiEventList, KeepsItsRoomAcrossClears) {
  MidiEventList list;
  // A default list has kMidiEventListRoom slots.
  EXPECT_EQ(list.room(), kMidiEventListRoom);
  for (std::uint32_t i = 0; i < kMidiEventListRoom; ++i) {
    ASSERT_EQ(list.push(MidiMessage::note_on(0, 60, 1), i), MidiListPush::Accepted);
  }
  EXPECT_TRUE(list.full());
  // Clearing keeps the room, so a push after clear is accepted.
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.push(MidiMessage::note_on(0, 60, 1), 0), MidiListPush::Accepted);

  MidiEventList moved = std::move(list);
  EXPECT_EQ(moved.size(), 1u);
  EXPECT_TRUE(list.empty());  // NOLINT(bugprone-use-after-move): moved-from lists are empty
  // The moved-from list refuses even a release while empty, so it has no room left.
  EXPECT_EQ(list.push(MidiMessage::note_off(0, 60, 0), 0), MidiListPush::Refused);
}

TEST(MidiMessage, DataHandedToPluginsIsMaskedToSevenBits) {
  // Data bytes are masked to their low seven bits: 0xBC becomes 0x3C, 0xFF becomes 0x7F, 0x87
  // becomes 0x07 and 0x80 becomes 0x00.
  EXPECT_EQ(MidiMessage::note_on(3, 0xBC, 0xFF).with_seven_bit_data(),
            MidiMessage::note_on(3, 0x3C, 0x7F));
  EXPECT_EQ(MidiMessage::control_change(0, 0x87, 0x80).with_seven_bit_data(),
            MidiMessage::control_change(0, 0x07, 0x00));
  // A bend is a 14-bit number, not two 7-bit bytes: only an out-of-range value changes.
  EXPECT_EQ(MidiMessage::pitch_bend(1, 8192).with_seven_bit_data(),
            MidiMessage::pitch_bend(1, 8192));
  EXPECT_EQ(MidiMessage::pitch_bend(1, 0x3FFF).with_seven_bit_data(),
            MidiMessage::pitch_bend(1, 0x3FFF));
  // 0xFFFF is past 14 bits and comes back as kMaxPitchBendValue.
  EXPECT_EQ(MidiMessage::pitch_bend(1, 0xFFFF).with_seven_bit_data(),
            MidiMessage::pitch_bend(1, kMaxPitchBendValue));
}

TEST(MidiMessageConversion, BlockAndShortKindsConvertBothWays) {
  using Kind = MidiShortMessageKind;
  struct Case {
    MidiMessage block;
    MidiShortMessage short_form;
  };
  // The short form has no channel, so to_block_message takes the channel separately, 2 here. Pitch
  // bend keeps its value in the second field, while channel pressure and program change use the
  // first.
  const Case cases[] = {
      {MidiMessage::note_on(2, 60, 100), {Kind::NoteOn, 60, 100}},
      {MidiMessage::note_off(2, 60, 0), {Kind::NoteOff, 60, 0}},
      {MidiMessage::poly_pressure(2, 61, 7), {Kind::PolyPressure, 61, 7}},
      {MidiMessage::control_change(2, 64, 127), {Kind::ControlChange, 64, 127}},
      {MidiMessage::pitch_bend(2, 12345), {Kind::PitchBend, 0, 12345}},
      {MidiMessage::channel_pressure(2, 90), {Kind::ChannelPressure, 90, 0}},
      {MidiMessage::program_change(2, 12), {Kind::ProgramChange, 12, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.block.kind));
    EXPECT_EQ(to_short_message(c.block), c.short_form);
    EXPECT_EQ(to_block_message(c.short_form, 2), c.block);
  }
  // Kind 0 is a note-on in one form and a note-off in the other.
  EXPECT_EQ(to_short_message(MidiMessage::from_word(0x00643C00))->kind, Kind::NoteOn);
  EXPECT_EQ(to_block_message({static_cast<Kind>(0), 60, 64}, 0).kind, MidiMessageKind::NoteOff);
  // An absent message has no short form.
  EXPECT_EQ(to_short_message(MidiMessage::absent()), std::nullopt);
}

}  // namespace
}  // namespace daw::midi
