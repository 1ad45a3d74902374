/*
 * Checks both directions of short MIDI channel messages. One test packs a kind, two data values
 * and a channel into a PackedMidiMessage word. The other parses raw bytes back into a
 * ParsedMidiMessage, which holds either a channel message or the bytes kept raw. Each test walks a
 * table of cases, so a new kind or edge case is one more row.
 */
#include "daw/midi/midi_short_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace daw::midi {

// Lets GoogleTest print a ParsedMidiMessage in failure messages; it finds this overload through
// this namespace. The bytes are converted to int so they print as numbers, while data2 goes out as
// it is because it carries values such as 16383 that no byte holds.
void PrintTo(const ParsedMidiMessage& parsed, std::ostream* os) {
  if (const auto* channel = std::get_if<ParsedMidiMessage::Channel>(&parsed.value)) {
    *os << "Channel{kind " << int{static_cast<std::uint8_t>(channel->message.kind)} << " data1 "
        << int{channel->message.data1} << " data2 " << channel->message.data2 << " channel "
        << int{channel->channel} << "}";
  } else {
    *os << "Raw{" << std::get<ParsedMidiMessage::Raw>(parsed.value).bytes.size() << " bytes}";
  }
}

namespace {

using Kind = MidiShortMessageKind;

TEST(MidiShortMessage, PacksStatusDataAndLength) {
  struct Case {
    MidiShortMessage message;
    std::uint8_t channel;
    PackedMidiMessage packed;
  };
  const Case cases[] = {
      {{Kind::NoteOff, 60, 64}, 0, PackedMidiMessage::from_bytes(0x80, 60, 64, 3)},
      {{Kind::NoteOn, 60, 100}, 15, PackedMidiMessage::from_bytes(0x9F, 60, 100, 3)},
      {{Kind::PolyPressure, 61, 5}, 2, PackedMidiMessage::from_bytes(0xA2, 61, 5, 3)},
      {{Kind::ControlChange, 7, 127}, 9, PackedMidiMessage::from_bytes(0xB9, 7, 127, 3)},
      // Only the low four bits of the channel count; the second byte of two-byte kinds is 0.
      {{Kind::ProgramChange, 5, 99}, 17, PackedMidiMessage::from_bytes(0xC1, 5, 0, 2)},
      {{Kind::ChannelPressure, 77, 0}, 4, PackedMidiMessage::from_bytes(0xD4, 77, 0, 2)},
      // The bend is clamped to 14 bits and split low seven bits first; data1 is not used.
      {{Kind::PitchBend, 9, 20000}, 3, PackedMidiMessage::from_bytes(0xE3, 0x7F, 0x7F, 3)},
      {{Kind::PitchBend, 0, 8192}, 0, PackedMidiMessage::from_bytes(0xE0, 0x00, 0x40, 3)},
      {{Kind::PitchBend, 0, 1}, 0, PackedMidiMessage::from_bytes(0xE0, 0x01, 0x00, 3)},
      // Data bytes are passed on unmasked.
      {{Kind::NoteOn, 200, 255}, 0, PackedMidiMessage::from_bytes(0x90, 200, 255, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.message.kind));
    EXPECT_EQ(c.message.to_packed(c.channel).word, c.packed.word);
  }
  // The word's layout, from the low byte up: status 0xC1 (channel 17 masked to 1), data1 5, data2
  // 0, then the length 2 in the top byte.
  const PackedMidiMessage packed = MidiShortMessage{Kind::ProgramChange, 5, 0}.to_packed(17);
  EXPECT_EQ(packed.status(), 0xC1);
  EXPECT_EQ(packed.data1(), 5);
  EXPECT_EQ(packed.length(), 2);
  EXPECT_EQ(packed.word, 0x020005C1u);
}

// The cases show the parsing rules. Nothing, or too few bytes for the kind, gives nullopt. Bytes
// past the kind's length are dropped, such as 0x99 after the NoteOff and 0x31 after
// ChannelPressure. Pitch bend joins its two data bytes low seven bits first, so 0x7F 0x7F gives
// 0x7F + 0x7F × 128 = 16383, while data1 keeps the first byte. A status of 0xF0 and up, or a data
// byte first, comes back Raw with every byte.
TEST(ParseMidiMessage, ReadsChannelMessagesAndKeepsTheRestRaw) {
  using Bytes = std::vector<std::uint8_t>;
  using Channel = ParsedMidiMessage::Channel;
  using Raw = ParsedMidiMessage::Raw;
  struct Case {
    Bytes bytes;
    std::optional<ParsedMidiMessage> parsed;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{0x91, 0x3C, 0x64}, Channel{{Kind::NoteOn, 60, 100}, 1}},
      {{0x8F, 0x3C, 0x00, 0x99}, Channel{{Kind::NoteOff, 60, 0}, 15}},
      {{0xA0, 0x3C, 0x10}, Channel{{Kind::PolyPressure, 60, 16}, 0}},
      {{0xB5, 0x40, 0x7F}, Channel{{Kind::ControlChange, 64, 127}, 5}},
      {{0xB5, 0x40}, std::nullopt},
      {{0xC0}, std::nullopt},
      {{0xC0, 0x05}, Channel{{Kind::ProgramChange, 5, 0}, 0}},
      {{0xD2, 0x30, 0x31}, Channel{{Kind::ChannelPressure, 48, 0}, 2}},
      {{0xE0, 0x00, 0x40}, Channel{{Kind::PitchBend, 0, 8192}, 0}},
      {{0xE0, 0x7F, 0x7F}, Channel{{Kind::PitchBend, 0x7F, 16383}, 0}},
      {{0xE0, 0x00}, std::nullopt},
      // Data bytes are taken as they are, high bits included.
      {{0x90, 0xFF, 0x80}, Channel{{Kind::NoteOn, 255, 128}, 0}},
      {{0xF8}, Raw{{0xF8}}},
      {{0xF0, 0x7E, 0x7F, 0xF7}, Raw{{0xF0, 0x7E, 0x7F, 0xF7}}},
      {{0x3C, 0x64}, Raw{{0x3C, 0x64}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(parse_midi_message(c.bytes), c.parsed);
  }
}

}  // namespace
}  // namespace daw::midi
