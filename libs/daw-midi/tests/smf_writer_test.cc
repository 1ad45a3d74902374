/*
 * Checks encode_standard_midi_file and append_smf_varlen against exact byte images, along with
 * their two limit errors and a round trip through parse_smf_bytes. The header and track_chunk
 * builders here handle only single-byte counts and lengths, which the small cases fit. The first
 * case spells its bytes out in full.
 */
#include "daw/midi/smf_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "daw/midi/smf_reader.h"

namespace daw::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Only the low byte of the format and of the track count is written. The division is fixed at
// 0x01E0, 480 ticks per quarter, as the writer emits it.
Bytes header(std::uint8_t format, std::uint8_t tracks) {
  return {0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, format, 0, tracks, 0x01, 0xE0};
}

// The length's top three bytes are 0, so an event list built here must stay under 256 bytes.
Bytes track_chunk(const Bytes& events) {
  Bytes out{0x4D, 0x54, 0x72, 0x6B, 0, 0, 0, static_cast<std::uint8_t>(events.size())};
  out.insert(out.end(), events.begin(), events.end());
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Worked values: the first track's 0x14 is 20 event bytes, and the empty list's 33 is 14 header
// bytes + 8 chunk-header bytes + 11 event bytes. Pitch bend 0x2001 splits into 0x01 and 0x2001 >>
// 7 = 0x40. Channel 17 masks to 1 (0x91), 200 to 0x48 and 255 to 0x7F, and tempo 0x12345678
// becomes 0xFFFFFF. No end of track is added when a list has none.
TEST(SmfWriter, EncodesTheDocumentedLayouts) {
  struct Case {
    const char* name;
    std::uint16_t format;
    std::vector<SmfTrack> tracks;
    Bytes expected;
  };
  const Case cases[] = {
      {"one note at 120 bpm",
       0,
       {{SmfEvent::tempo(0, 500000), SmfEvent::note_on(0, 0, 60, 100),
         SmfEvent::note_off(480, 0, 60, 64), SmfEvent::end_of_track()}},
       {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x01, 0xE0,
        0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x14, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1,
        0x20, 0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}},
      {"empty note list: 33 bytes",
       0,
       {{SmfEvent::tempo(0, 500000), SmfEvent::end_of_track()}},
       concat(header(0, 1),
              track_chunk({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00}))},
      {"running status: the second note on carries no status byte",
       0,
       {{SmfEvent::note_on(0, 0, 60, 100), SmfEvent::note_on(0, 0, 64, 90),
         SmfEvent::note_off(0, 0, 60, 64), SmfEvent::end_of_track()}},
       concat(header(0, 1), track_chunk({0x00, 0x90, 0x3C, 0x64, 0x00, 0x40, 0x5A, 0x00, 0x80, 0x3C,
                                         0x40, 0x00, 0xFF, 0x2F, 0x00}))},
      {"a meta event cancels running status",
       0,
       {{SmfEvent::note_on(0, 0, 60, 100), SmfEvent::tempo(0, 1), SmfEvent::note_on(0, 0, 61, 1),
         SmfEvent::end_of_track()}},
       concat(header(0, 1), track_chunk({0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x51, 0x03, 0x00, 0x00,
                                         0x01, 0x00, 0x90, 0x3D, 0x01, 0x00, 0xFF, 0x2F, 0x00}))},
      {"running status starts cancelled in each track; two-byte kinds and pitch bend",
       1,
       {{SmfEvent::channel_message(0, SmfEventKind::ProgramChange, 3, 5)},
        {SmfEvent::channel_message(0, SmfEventKind::ProgramChange, 3, 6),
         SmfEvent::channel_message(0, SmfEventKind::ChannelPressure, 3, 7),
         SmfEvent::pitch_bend(0, 3, 0x2001),
         SmfEvent::channel_message(0, SmfEventKind::ControlChange, 3, 7, 100)}},
       concat(concat(header(1, 2), track_chunk({0x00, 0xC3, 0x05})),
              track_chunk({0x00, 0xC3, 0x06, 0x00, 0xD3, 0x07, 0x00, 0xE3, 0x01, 0x40, 0x00, 0xB3,
                           0x07, 0x64}))},
      {"time signature and track name",
       1,
       {{SmfEvent::track_name(0, "Ab"), SmfEvent::time_signature(0, 6, 3, 24, 8)}},
       concat(header(1, 1), track_chunk({0x00, 0xFF, 0x03, 0x02, 'A', 'b', 0x00, 0xFF, 0x58, 0x04,
                                         0x06, 0x03, 0x18, 0x08}))},
      {"data bytes masked to 7 bits, channel to 4, tempo clamped to 24 bits",
       0,
       {{SmfEvent::note_on(0, 17, 200, 255), SmfEvent::tempo(0, 0x12345678)}},
       concat(header(0, 1),
              track_chunk({0x00, 0x91, 0x48, 0x7F, 0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF}))},
      {"largest delta in four bytes",
       0,
       {{SmfEvent::end_of_track(kSmfMaxVarlen)}},
       concat(header(0, 1), track_chunk({0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00}))},
  };
  for (const Case& c : cases) {
    auto bytes = encode_standard_midi_file(c.format, c.tracks);
    ASSERT_TRUE(bytes) << c.name << ": " << bytes.error();
    EXPECT_EQ(*bytes, c.expected) << c.name;
  }
}

// Each extra byte covers seven more bits, so the form grows at 0x80, 0x4000 and 0x200000. 480 is 3
// × 128 + 96, written 0x83 0x60 with the continuation bit on every byte but the last.
// kSmfMaxVarlen's four bytes, FF FF FF 7F, hold 28 bits.
TEST(SmfWriter, VarlenUsesTheShortestForm) {
  struct Case {
    std::uint32_t value;
    Bytes expected;
  };
  const Case cases[] = {{0, {0x00}},
                        {0x7F, {0x7F}},
                        {0x80, {0x81, 0x00}},
                        {480, {0x83, 0x60}},
                        {0x3FFF, {0xFF, 0x7F}},
                        {0x4000, {0x81, 0x80, 0x00}},
                        {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
                        {0x200000, {0x81, 0x80, 0x80, 0x00}},
                        {kSmfMaxVarlen, {0xFF, 0xFF, 0xFF, 0x7F}}};
  for (const Case& c : cases) {
    Bytes out;
    append_smf_varlen(out, c.value);
    EXPECT_EQ(out, c.expected) << c.value;
  }
}

// 65535 tracks is the most the 16-bit count field holds. One track more, or a delta one past
// kSmfMaxVarlen, must give an error result with these texts.
TEST(SmfWriter, LimitsFailWithTheirTextsAndNoBytes) {
  const std::vector<SmfTrack> too_many(65536);
  auto tracks = encode_standard_midi_file(1, too_many);
  ASSERT_FALSE(tracks);
  EXPECT_EQ(tracks.error(), "track count exceeds 16 bit range");

  const std::vector<SmfTrack> exactly_max(65535);
  EXPECT_TRUE(encode_standard_midi_file(1, exactly_max));

  const std::vector<SmfTrack> wide_delta{{SmfEvent::end_of_track(kSmfMaxVarlen + 1)}};
  auto delta = encode_standard_midi_file(0, wide_delta);
  ASSERT_FALSE(delta);
  EXPECT_EQ(delta.error(), "varlen slice exceeds 28 bits");
}

// Equality of the whole track list shows the reader hands back per-event deltas, including the
// 28-bit 0x0FFFFFFF. It also restores the note offs, pitch bend 0x3FFF, the track name and the
// time signature as the writer took them, despite running status between events.
TEST(SmfWriter, WhatItWritesReadsBack) {
  const std::vector<SmfTrack> tracks{
      {SmfEvent::tempo(0, 500000), SmfEvent::time_signature(0, 3, 2, 24, 8),
       SmfEvent::end_of_track()},
      {SmfEvent::track_name(0, "Bass"),
       SmfEvent::channel_message(0, SmfEventKind::ProgramChange, 2, 33),
       SmfEvent::channel_message(0, SmfEventKind::ControlChange, 2, 7, 90),
       SmfEvent::note_on(0, 2, 40, 100), SmfEvent::note_on(0, 2, 47, 80),
       SmfEvent::note_off(0x0FFFFFFF, 2, 40, 64), SmfEvent::pitch_bend(1, 2, 0x3FFF),
       SmfEvent::note_off(1, 2, 47, 64), SmfEvent::end_of_track()}};
  auto bytes = encode_standard_midi_file(1, tracks);
  ASSERT_TRUE(bytes);
  auto file = parse_smf_bytes(*bytes);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->format, 1);
  EXPECT_EQ(file->ticks_per_quarter(), 480);
  EXPECT_EQ(file->tracks, tracks);
}

}  // namespace
}  // namespace daw::midi
