/*
 * Feeds hand-built byte images to parse_smf_bytes and checks either what it decodes or the exact
 * error text it returns. Small builders assemble the header, chunks, tracks, whole files and an
 * RMID wrapper around a file. chunk takes its stated length apart from its body, so a test can
 * make a chunk claim more bytes than it holds. The last test runs a table of broken inputs, each
 * expected to fail with one message.
 */
#include "daw/midi/smf_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace daw::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Format, track count and division each go out high byte first, after the stated body length of 6.
Bytes header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division = 480) {
  return {'M',
          'T',
          'h',
          'd',
          0,
          0,
          0,
          6,
          static_cast<std::uint8_t>(format >> 8),
          static_cast<std::uint8_t>(format),
          static_cast<std::uint8_t>(tracks >> 8),
          static_cast<std::uint8_t>(tracks),
          static_cast<std::uint8_t>(division >> 8),
          static_cast<std::uint8_t>(division)};
}

// Writes the four-byte id, then `stated_length` high byte first (shifts 24, 16, 8, 0), then the
// body. The length need not match the body, and the rejection cases rely on that.
Bytes chunk(const char* id, const Bytes& body, std::uint32_t stated_length) {
  Bytes out(id, id + 4);
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(stated_length >> shift));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes track(const Bytes& body) {
  return chunk("MTrk", body, static_cast<std::uint32_t>(body.size()));
}

Bytes file(std::uint16_t format, const std::vector<Bytes>& tracks) {
  Bytes out = header(format, static_cast<std::uint16_t>(tracks.size()));
  for (const Bytes& t : tracks) {
    const Bytes c = track(t);
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

// Wraps an SMF in a RIFF file of form RMID. RIFF sizes are little-endian, so the shifts run from 0
// upward, unlike chunk. The RIFF size counts everything after it: the form type, the INFO chunk
// with its pad byte, and the data chunk.
Bytes rmid(const Bytes& smf) {
  Bytes body{'R', 'M', 'I', 'D'};
  Bytes info{'I', 'N', 'F', 'O', 1, 0, 0, 0, 'x', 0};  // an odd-sized chunk and its pad byte
  body.insert(body.end(), info.begin(), info.end());
  Bytes data{'d', 'a', 't', 'a'};
  const auto size = static_cast<std::uint32_t>(smf.size());
  for (int shift = 0; shift < 32; shift += 8)
    data.push_back(static_cast<std::uint8_t>(size >> shift));
  data.insert(data.end(), smf.begin(), smf.end());
  body.insert(body.end(), data.begin(), data.end());
  Bytes out{'R', 'I', 'F', 'F'};
  const auto riff_size = static_cast<std::uint32_t>(body.size());
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(riff_size >> shift));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The delta 0x83 0x60 is 3 × 128 + 0x60 = 480. The 0x3C 0x00 after it reuses status 0x91 as
// running status, which gives a second note on with velocity 0 rather than a note off. The tempo
// bytes 0x07A120 read as 500000.
TEST(SmfReader, DecodesEventsWithRunningStatusAndSkipsSysex) {
  const Bytes bytes = file(1, {{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,        // tempo
                                0x00, 0xF0, 0x03, 0x43, 0x12, 0xF7,              // sysex
                                0x00, 0xF7, 0x01, 0xF8,                          // escape
                                0x00, 0x91, 0x3C, 0x64, 0x83, 0x60, 0x3C, 0x00,  // running
                                0x00, 0xFF, 0x01, 0x02, 'h',  'i',               // text meta
                                0x00, 0xFF, 0x2F, 0x00,                          // end
                                0x99, 0x99}});  // after the end of track: ignored
  auto parsed = parse_smf_bytes(bytes);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->tracks.size(), 1u);
  // Sysex, the 0xF7 escape and the text meta each still yield an event, a default SmfEvent, so the
  // list keeps one entry per event read. Nothing after the end of track appears.
  const SmfTrack expected{SmfEvent::tempo(0, 500000),
                          SmfEvent{},
                          SmfEvent{},
                          SmfEvent::note_on(0, 1, 60, 100),
                          SmfEvent::note_on(480, 1, 60, 0),
                          SmfEvent{},
                          SmfEvent::end_of_track()};
  EXPECT_EQ(parsed->tracks[0], expected);
}

// The INFO chunk's odd size with its pad byte, and the unknown XFIH chunk inside the SMF, must
// both be stepped over for the track to be found.
TEST(SmfReader, ReadsTheRmidWrapperAndSkipsUnknownChunks) {
  Bytes smf = header(0, 1);
  const Bytes alien = chunk("XFIH", {1, 2, 3}, 3);
  smf.insert(smf.end(), alien.begin(), alien.end());
  const Bytes t = track({0x00, 0x90, 0x40, 0x50, 0x00, 0xFF, 0x2F, 0x00});
  smf.insert(smf.end(), t.begin(), t.end());
  auto parsed = parse_smf_bytes(rmid(smf));
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->tracks.size(), 1u);
  EXPECT_EQ(parsed->tracks[0][0], SmfEvent::note_on(0, 0, 0x40, 0x50));
}

// The division goes in raw, and the test asks only is_timecode, not for a frame rate or tick
// count.
TEST(SmfReader, TimecodeDivisionIsReportedNotInterpreted) {
  Bytes bytes = header(0, 0, 0xE728);
  auto parsed = parse_smf_bytes(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->is_timecode());
}

// `lying` states 5 bytes for a 4-byte track body, and `huge` states 0xFFFFFFFF, which the message
// reports in decimal. Five varlen bytes, four of them with the continuation bit set, exceed the
// four-byte limit. A meta event cancels running status, so a bare data byte after it is rejected
// like one at a track's start. The RMID data chunk states 9 bytes, but only one is present.
TEST(SmfReader, RejectsBadBytesWithoutReadingPastThem) {
  Bytes lying = header(0, 1);
  const Bytes lie = chunk("MTrk", {0x00, 0xFF, 0x2F, 0x00}, 5);
  lying.insert(lying.end(), lie.begin(), lie.end());
  Bytes huge = header(0, 1);
  const Bytes big = chunk("MTrk", {0x00}, 0xFFFFFFFF);
  huge.insert(huge.end(), big.begin(), big.end());
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  const Case cases[] = {
      {"empty", {}, "invalid midi: not a Standard MIDI File (no MThd header)"},
      {"not midi",
       {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'},
       "invalid midi: RIFF file is not of form RMID"},
      {"text file",
       {'h', 'e', 'l', 'l', 'o'},
       "invalid midi: not a Standard MIDI File (no MThd header)"},
      {"header cut short",
       {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0},
       "malformed midi: header chunk cut short"},
      {"header too short",
       {'M', 'T', 'h', 'd', 0, 0, 0, 2, 0, 0},
       "invalid midi: header chunk shorter than 6 bytes"},
      {"unknown format", header(3, 0), "invalid midi: unknown format 3"},
      {"missing track", header(1, 2), "malformed midi: header names 2 tracks, file holds 0"},
      {"lying track length", lying,
       "malformed midi: chunk of 5 bytes runs past the end of the file"},
      {"huge track length", huge,
       "malformed midi: chunk of 4294967295 bytes runs past the end of the file"},
      {"varlen of five bytes", file(0, {{0x80, 0x80, 0x80, 0x80, 0x00}}),
       "malformed midi: variable-length quantity longer than 4 bytes"},
      {"track ends in a delta", file(0, {{0x81}}),
       "malformed midi: track ends inside a variable-length quantity"},
      {"track ends in a message", file(0, {{0x00, 0x90, 0x3C}}),
       "malformed midi: track ends inside a channel message"},
      {"data byte first", file(0, {{0x00, 0x3C, 0x40}}),
       "malformed midi: data byte without a running status"},
      {"running status after meta",
       file(0, {{0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x3C, 0x00}}),
       "malformed midi: data byte without a running status"},
      {"meta length lies", file(0, {{0x00, 0xFF, 0x51, 0x03, 0x07}}),
       "malformed midi: meta event runs past its track"},
      {"sysex length lies", file(0, {{0x00, 0xF0, 0x7F, 0x01}}),
       "malformed midi: sysex runs past its track"},
      {"system common byte", file(0, {{0x00, 0xF2, 0x00, 0x00}}),
       "invalid midi: unexpected status byte 0xF2 in a track"},
      {"rmid without data", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'R', 'M', 'I', 'D'},
       "invalid midi: RMID file has no data chunk"},
      {"rmid chunk lies", Bytes{'R', 'I', 'F', 'F', 4,   0, 0, 0, 'R', 'M', 'I',
                                'D', 'd', 'a', 't', 'a', 9, 0, 0, 0,   'M'},
       "malformed midi: RIFF chunk runs past the end of the file"},
  };
  // ASSERT_FALSE stops at the first case that parses, and the streamed name says which case it
  // was.
  for (const Case& c : cases) {
    auto parsed = parse_smf_bytes(c.bytes);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace daw::midi
