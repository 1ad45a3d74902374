/*
 * Tests reading and writing single-track note-list MIDI files and the file commands around them.
 * Byte-exact cases pin down the note-list writer at 480 ticks per quarter, and the external
 * midicsv and csvmidi tools check that others can read the output and that the reader accepts what
 * they produce. ScratchDir gives each test its own folder, whose listings show that no temporary
 * file is left over. Failure cases compare the returned error texts word for word.
 */
#include "korvanel/audio/midi_files/midi_file_commands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "run_tool.h"
#include "scratch_dir.h"

namespace korvanel::audio::midi_files {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using korvanel::testing::run_tool;
using korvanel::testing::ScratchDir;

// The fixed header that starts every expected file; with_track appends one track chunk after it.
const Bytes kHeader{0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0};

Bytes with_track(const Bytes& events) {
  Bytes out = kHeader;
  // Only the last of the four length bytes carries the size, so callers must pass fewer than 256
  // event bytes.
  const Bytes id{0x4D, 0x54, 0x72, 0x6B, 0, 0, 0, static_cast<std::uint8_t>(events.size())};
  out.insert(out.end(), id.begin(), id.end());
  out.insert(out.end(), events.begin(), events.end());
  return out;
}

const Bytes kTempo120{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};

// Builds the whole expected file: the kTempo120 event, the given events and a fixed four-byte
// trailer, wrapped by with_track.
Bytes tempo_then(Bytes events) {
  Bytes out = kTempo120;
  out.insert(out.end(), events.begin(), events.end());
  const Bytes end{0x00, 0xFF, 0x2F, 0x00};
  out.insert(out.end(), end.begin(), end.end());
  return with_track(out);
}

TEST(WriteMidiFile, BuildsTheDocumentedBytes) {
  struct Case {
    const char* name;
    std::vector<MidiExportNote> notes;
    float bpm;
    Bytes expected;
  };
  // Ticks come from ticks_of_quarters, so one quarter is 480 ticks. The empty list is 14 header
  // bytes, 8 chunk-header bytes, 7 tempo bytes and 4 trailer bytes, 33 in all. A start of 1e6
  // quarters is 480,000,000 ticks, past the 28-bit delta limit, so delta_ticks cuts it to
  // kSmfMaxVarlen. A tempo of 0 bpm is raised to 1 bpm by micros_per_quarter, and its 60,000,000
  // microseconds are clamped to kSmfMaxTempo.
  const Case cases[] = {
      {"one note",
       {{60, 100, 0.0, 1.0}},
       120.0f,
       {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x01, 0xE0,
        0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x14, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1,
        0x20, 0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}},
      {"empty list: 33 bytes", {}, 120.0f, tempo_then({})},
      {"two note ons at one tick: running status",
       {{60, 100, 0, 1}, {64, 90, 0, 1}},
       120.0f,
       tempo_then({0x00, 0x90, 0x3C, 0x64, 0x00, 0x40, 0x5A, 0x83, 0x60, 0x80, 0x3C, 0x40, 0x00,
                   0x40, 0x40})},
      {"off before on at one tick",
       {{60, 100, 1, 1}, {60, 100, 0, 1}},
       120.0f,
       tempo_then({0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x80, 0x3C, 0x40, 0x00, 0x90, 0x3C, 0x64,
                   0x83, 0x60, 0x80, 0x3C, 0x40})},
      {"velocity 0 -> 1, 200 -> 127; length 0 -> one tick",
       {{60, 0, 0, 0}, {61, 200, 0, 0}},
       120.0f,
       tempo_then(
           {0x00, 0x90, 0x3C, 0x01, 0x00, 0x3D, 0x7F, 0x01, 0x80, 0x3C, 0x40, 0x00, 0x3D, 0x40})},
      {"pitch above 127, negative start, negative or non-finite length left out",
       {{128, 1, 0, 1}, {60, 1, -0.5, 1}, {61, 1, 0, -1}, {62, 1, 0, 1.0 / 0.0}},
       120.0f,
       tempo_then({})},
      {"tempo 0 -> 1 bpm -> 16777215 us",
       {},
       0.0f,
       with_track({0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x2F, 0x00})},
      {"a gap beyond 28 bits is written as 0x0FFFFFFF",
       {{60, 100, 1e6, 0}},
       120.0f,
       tempo_then({0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64, 0x01, 0x80, 0x3C, 0x40})},
  };
  for (const Case& c : cases) {
    auto bytes = build_note_list_midi_file(c.notes, c.bpm);
    ASSERT_TRUE(bytes) << c.name;
    EXPECT_EQ(*bytes, c.expected) << c.name;
  }
}

TEST(WriteMidiFile, WritesThroughATemporaryFileThatMidicsvReads) {
  ScratchDir dir("midi-write");
  const fs::path target = dir / "new/folder/song.mid";
  // The parent folders do not exist yet; the write has to create them.
  ASSERT_TRUE(write_midi_file_body(
      target, std::vector<MidiExportNote>{{60, 100, 0, 1}, {67, 80, 0.5, 2}}, 90.0f));
  // Only song.mid is in the new folder, so the temporary file used on the way is gone after the
  // write.
  EXPECT_EQ(dir.names("new/folder"), std::vector<std::string>{"song.mid"});
  const auto csv = run_tool({"midicsv", target.string()});
  ASSERT_EQ(csv.exit_code, 0) << csv.output;
  // At 90 bpm, micros_per_quarter gives round(666666.67) = 666667. The second note starts at 0.5 ×
  // 480 = 240 and ends at 2.5 × 480 = 1200. The reported note offs carry velocity 64.
  EXPECT_EQ(csv.output,
            "0, 0, Header, 0, 1, 480\n1, 0, Start_track\n1, 0, Tempo, 666667\n"
            "1, 0, Note_on_c, 0, 60, 100\n1, 240, Note_on_c, 0, 67, 80\n"
            "1, 480, Note_off_c, 0, 60, 64\n1, 1200, Note_off_c, 0, 67, 64\n1, 1200, End_track\n"
            "0, 0, End_of_file\n");

  // Our file -> midicsv -> csvmidi -> our reader gives the notes back.
  const fs::path csv_file = dir.write("round.csv", csv.output);
  // The CSV is turned back into a file by csvmidi, so the reader below sees bytes that our writer
  // did not make.
  ASSERT_EQ(run_tool({"csvmidi", csv_file.string(), (dir / "round.mid").string()}).exit_code, 0);
  auto read = read_midi_file_body(dir / "round.mid");
  ASSERT_TRUE(read) << read.error();
  // The round trip must give the two notes back exactly as written, the start of 0.5 and the
  // length of 2 included.
  EXPECT_EQ(read->notes, (std::vector<MidiExportNote>{{60, 100, 0, 1}, {67, 80, 0.5, 2}}));
}

TEST(WriteMidiFile, AFailedWriteKeepsWhatWasThereAndLeavesNoTemporary) {
  ScratchDir dir("midi-write-fail");
  // The rename cannot replace a folder that holds something: the folder and its file stay.
  const fs::path taken = dir / "taken.mid";
  // The target path is a directory that holds a file, so the final rename over it has to fail.
  fs::create_directory(taken);
  const fs::path inside = dir.write("taken.mid/keep.txt", "old");
  const std::vector<MidiExportNote> notes{{60, 100, 0, 1}};
  const auto refused = write_midi_file_body(taken, notes, 120.0f);
  ASSERT_FALSE(refused);
  // The error is the operating system's message with its error number, passed through unchanged.
  EXPECT_EQ(refused.error(), "Is a directory (os error 21)");
  EXPECT_EQ(ScratchDir::read(inside), "old");

  // A parent that is a file: the folder cannot be made, the OS text comes back unchanged.
  dir.write("plain", "x");
  // Here a regular file named plain stands where the parent folder must be made.
  const auto no_folder = write_midi_file_body(dir / "plain" / "song.mid", {}, 120.0f);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "Not a directory (os error 20)");

  // The folder still holds only the two entries the test made itself, so neither failed write left
  // a temporary behind.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"plain", "taken.mid"}));
}

// Makes a .mid fixture from the CSV of the same name in the test data folder. It uses EXPECT
// rather than ASSERT, so the path is returned even if csvmidi fails, and the read that follows
// then reports the failure.
fs::path fixture(const ScratchDir& dir, const std::string& name) {
  const fs::path out = dir / (name + ".mid");
  const auto made = run_tool(
      {"csvmidi", std::string(KORVANEL_TEST_DATA_DIR) + "/" + name + ".csv", out.string()});
  EXPECT_EQ(made.exit_code, 0) << made.output;
  return out;
}

TEST(ReadMidiFile, ReadsFilesMadeByCsvmidi) {
  ScratchDir dir("midi-read");
  auto format1 = read_midi_file_body(fixture(dir, "format1_tempo_sysex_overlap"));
  ASSERT_TRUE(format1) << format1.error();
  // Overlapping notes of one key close last-opened first.
  EXPECT_EQ(format1->notes, (std::vector<MidiExportNote>{{60, 100, 0, 2}, {60, 90, 0.5, 0.5}}));
  EXPECT_EQ(format1->tempo_map,
            (std::vector<daw::TempoPoint>{{"", 0, 120, daw::TempoCurve::step},
                                          {"", 2, 240, daw::TempoCurve::step}}));
  EXPECT_EQ(format1->time_signature_map, (std::vector<daw::TimeSignaturePoint>{{"", 0, 6, 8}}));
  // The length is in beats.
  EXPECT_EQ(format1->length_beats, 3.0);

  auto format0 = read_midi_file_body(fixture(dir, "format0_meters"));
  ASSERT_TRUE(format0) << format0.error();
  EXPECT_EQ(format0->notes,
            (std::vector<MidiExportNote>{{60, 100, 0, 1}, {64, 80, 0, 1921 / 480.0}}));
  EXPECT_EQ(format0->time_signature_map,
            (std::vector<daw::TimeSignaturePoint>{{"", 0, 4, 4}, {"", 1, 3, 4}, {"", 3, 2, 4}}));
  EXPECT_EQ(format0->length_beats, 9.0);
  EXPECT_TRUE(format0->tempo_map.empty());

  // The same file inside a RIFF "RMID" wrapper (an odd-sized chunk before the data, padded).
  const std::string bare = ScratchDir::read(dir / "format0_meters.mid");
  std::string riff = "RMID";
  // Appends one RIFF chunk: the four-character id, the size as four little-endian bytes, the body,
  // and one pad byte when the body's length is odd.
  const auto chunk = [&riff](std::string_view id, const std::string& body) {
    const auto size = static_cast<std::uint32_t>(body.size());
    riff += id;
    for (int shift = 0; shift < 32; shift += 8) riff += static_cast<char>((size >> shift) & 0xFF);
    riff += body;
    if (body.size() % 2 != 0) riff += '\0';
  };
  // "odd" is three bytes long, so it gets a pad byte and the data chunk must be found past it.
  chunk("INFO", "odd");
  chunk("data", bare);
  const auto total = static_cast<std::uint32_t>(riff.size());
  std::string file = "RIFF";
  // The outer size counts everything after the size field: the "RMID" tag and both chunks with
  // their padding.
  for (int shift = 0; shift < 32; shift += 8) file += static_cast<char>((total >> shift) & 0xFF);
  auto wrapped = read_midi_file_body(dir.write("wrapped.rmi", file + riff));
  ASSERT_TRUE(wrapped) << wrapped.error();
  // Unwrapping must give a result equal to reading the bare file.
  EXPECT_EQ(*wrapped, *format0);
}

TEST(ReadMidiFile, FailsWithTheTexts) {
  ScratchDir dir("midi-read-fail");
  const fs::path big = dir / "big.mid";
  // truncate makes a file one byte larger than the 8388608-byte limit without writing any content.
  ASSERT_EQ(run_tool({"truncate", "-s", "8388609", big.string()}).exit_code, 0);
  auto too_large = read_midi_file_body(big);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "MIDI file too large (8388609 bytes; max 8388608)");

  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // Each case writes the raw bytes under its name. The "lying length" chunk claims 9 bytes where
  // only 4 follow. The "zero division" header has 0 where the ticks per quarter belong.
  const Case cases[] = {
      {"text", "hello",
       "Failed to parse MIDI: invalid midi: not a Standard MIDI File (no MThd header)"},
      {"smpte", std::string("MThd\0\0\0\6\0\0\0\0\xE7\x28", 14),
       "SMPTE timecode MIDI files are not supported"},
      {"zero division", std::string("MThd\0\0\0\6\0\0\0\0\0\0", 14), "Invalid MIDI tick division"},
      {"lying length", std::string("MThd\0\0\0\6\0\0\0\1\1\xE0MTrk\0\0\0\x09\0\xFF\x2F\0", 26),
       "Failed to parse MIDI: malformed midi: chunk of 9 bytes runs past the end of the file"},
  };
  for (const Case& c : cases) {
    auto read = read_midi_file_body(dir.write(std::string(c.name) + ".mid", c.bytes));
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
  }
  // A missing file fails as well; its error text is not fixed by the test.
  EXPECT_FALSE(read_midi_file_body(dir / "missing.mid"));
}

}  // namespace
}  // namespace korvanel::audio::midi_files
