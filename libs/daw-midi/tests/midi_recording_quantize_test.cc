/*
 * Checks the recording quantize helpers. These sanitize settings, decide whether the settings
 * quantize at all, and compute the humanize offset for a key and the key it is drawn from. They
 * also snap a position toward a swung grid and quantize a whole note's start and end. The note
 * cases expect starts that follow the same rules as the position cases.
 */
#include "daw/midi/midi_recording_quantize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace daw::midi {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Offsets at amplitude 0.1, worked out independently from the hash and generator steps.
constexpr double kOffsetTrack1Note60At1 = -0.077062039496377119;   // "track-1:60:1"
constexpr double kOffsetTrack1Note61At1 = -0.092822017055004841;   // "track-1:61:1"
constexpr double kOffsetTrack1Note60At1p5 = 0.061076481314375999;  // "track-1:60:1.5"
constexpr double kOffsetEmptyKey = 0.022248890437185767;           // ""

// Arguments follow the settings' field order: grid fraction, strength, swing, humanize amplitude,
// and whether note ends are quantized. The defaults give a straight grid at full strength.
RecordingQuantizeSettings grid(double fraction, double proportion = 1.0, double swing = 0.5,
                               double humanize = 0.0, bool note_offs = false) {
  return {fraction, proportion, swing, humanize, note_offs};
}

TEST(RecordingQuantizeSettings, SanitizeBringsEveryValueIntoRange) {
  struct Case {
    RecordingQuantizeSettings in;
    RecordingQuantizeSettings out;
  };
  // A grid fraction that is negative or not finite becomes 0, while large ones stay. Negative
  // strength becomes 0 and non-finite strength becomes 1. Swing is held within 0..1, and
  // non-finite swing becomes 0.5. Humanize is held within 0..0.125, and non-finite humanize
  // becomes 0.
  const Case cases[] = {
      {{-1.0, kNaN, 2.0, 1.0, true}, {0.0, 1.0, 1.0, 0.125, true}},
      {{kInf, -0.5, -1.0, -0.1, false}, {0.0, 0.0, 0.0, 0.0, false}},
      {{kNaN, kInf, kNaN, kInf, false}, {0.0, 1.0, 0.5, 0.0, false}},
      {{kNaN, -kInf, kInf, kNaN, false}, {0.0, 1.0, 0.5, 0.0, false}},
      {{0.25, 0.7, 0.6, 0.05, true}, {0.25, 0.7, 0.6, 0.05, true}},
      {{1000.0, 1.0, 0.0, 0.125, false}, {1000.0, 1.0, 0.0, 0.125, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordingQuantizeSettings::sanitize(c.in), c.out);
  }
}

// Notes are quantized when there is a grid with non-zero strength, or any humanize amount. A grid
// at zero strength does nothing by itself.
TEST(RecordingQuantizeSettings, RecordedNotesAreQuantizedWithAGridOrHumanize) {
  EXPECT_FALSE(RecordingQuantizeSettings{}.quantizes_recorded_notes());
  EXPECT_TRUE(grid(0.25).quantizes_recorded_notes());
  EXPECT_FALSE(grid(0.25, 0.0).quantizes_recorded_notes());
  EXPECT_TRUE(grid(0.0, 0.0, 0.5, 0.01).quantizes_recorded_notes());
  EXPECT_TRUE(grid(0.25, 0.0, 0.5, 0.01).quantizes_recorded_notes());
}

TEST(HumanizeOffset, IsFixedPerKeyAndBoundedByTheAmplitude) {
  // The same key always gives the same offset, and the offset scales linearly with the amplitude,
  // as the half-amplitude case shows. No key, or an amplitude that is zero, negative or NaN, gives
  // 0.
  EXPECT_NEAR(humanize_offset("track-1:60:1", 0.1), -0.0770620, 1e-7);
  struct Case {
    std::optional<std::string_view> key;
    double amplitude;
    double offset;
  };
  const Case cases[] = {
      {"track-1:60:1", 0.1, kOffsetTrack1Note60At1},
      {"track-1:61:1", 0.1, kOffsetTrack1Note61At1},
      {"track-1:60:1.5", 0.1, kOffsetTrack1Note60At1p5},
      {"", 0.1, kOffsetEmptyKey},
      {"track-1:60:1", 0.05, kOffsetTrack1Note60At1 / 2},
      {std::nullopt, 0.1, 0.0},
      {"track-1:60:1", 0.0, 0.0},
      {"track-1:60:1", -0.1, 0.0},
      {"track-1:60:1", kNaN, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key.value_or("<none>")));
    EXPECT_DOUBLE_EQ(humanize_offset(c.key, c.amplitude), c.offset);
  }
  // For 128 keys, each offset lies in [−amplitude, amplitude) and repeats exactly on a second
  // call.
  for (int note = 0; note < 128; ++note) {
    const std::string key = "t:" + std::to_string(note) + ":0";
    const double offset = humanize_offset(key, 0.125);
    EXPECT_GE(offset, -0.125);
    EXPECT_LT(offset, 0.125);
    EXPECT_EQ(offset, humanize_offset(key, 0.125));
  }
}

// The key joins the first track, the note number and the start with colons. The start is written
// as the shortest decimal that reads back exactly, never in exponent form, so 1e21 is written in
// full and 1e-7 as 0.0000001. With no tracks, the first part is empty.
TEST(RecordingHumanizeKey, JoinsFirstTrackNoteAndShortestStartBeat) {
  struct Case {
    std::vector<std::string> tracks;
    std::uint8_t note;
    double start;
    std::string key;
  };
  const Case cases[] = {
      {{"track-1", "track-2"}, 60, 1.0, "track-1:60:1"},
      {{"track-1"}, 60, 1.5, "track-1:60:1.5"},
      {{}, 0, 0.1, ":0:0.1"},
      {{"a"}, 127, 1e21, "a:127:1000000000000000000000"},
      {{"a"}, 5, 1.0 / 3.0, "a:5:0.3333333333333333"},
      {{"a"}, 5, -2.5, "a:5:-2.5"},
      {{"a"}, 5, 1e-7, "a:5:0.0000001"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recording_humanize_key(c.tracks, c.note, c.start), c.key);
  }
  // A key built here and passed to humanize_offset gives the listed constant, which ties the two
  // helpers together.
  EXPECT_EQ(humanize_offset(recording_humanize_key({{"track-1"}}, 60, 1.0), 0.1),
            kOffsetTrack1Note60At1);
}

TEST(QuantizePosition, SnapsTowardTheGridWithStrengthSwingAndHumanize) {
  struct Case {
    const char* name;
    double position;
    RecordingQuantizeSettings settings;
    std::optional<std::string_view> key;
    double result;
  };
  const Case cases[] = {
      {"straight, nearest line", 1.1, grid(0.25), std::nullopt, 1.0},
      {"straight, upper line", 1.2, grid(0.25), std::nullopt, 1.25},
      {"straight, halfway goes down", 0.125, grid(0.25), std::nullopt, 0.0},
      {"straight, halfway goes down again", 0.375, grid(0.25), std::nullopt, 0.25},
      {"straight, half strength", 1.1, grid(0.25, 0.5), std::nullopt, 1.05},
      {"straight, strength above 1 counts as 1", 1.1, grid(0.25, 3.0), std::nullopt, 1.0},
      {"swing moves odd line 1 later", 0.6, grid(0.5, 1.0, 0.75), std::nullopt, 0.625},
      {"swing, half strength", 0.6, grid(0.5, 0.5, 0.75), std::nullopt, 0.6125},
      {"swing, even line nearer", 0.9, grid(0.5, 1.0, 0.75), std::nullopt, 1.0},
      {"swing, tie goes to the lower line", 0.3125, grid(0.5, 1.0, 0.75), std::nullopt, 0.0},
      {"swing earlier, from below", 0.45, grid(0.5, 1.0, 0.25), std::nullopt, 0.375},
      {"swing earlier, from above", 0.55, grid(0.5, 1.0, 0.25), std::nullopt, 0.375},
      {"swing below 0 raised to 0", -0.45, grid(0.5, 1.0, 0.75), std::nullopt, 0.0},
      {"grid with humanize", 1.1, grid(0.25, 1.0, 0.5, 0.1), "track-1:60:1",
       1.0 + kOffsetTrack1Note60At1},
      {"humanize without grid", 1.1, grid(0.0, 1.0, 0.5, 0.1), "", 1.1 + kOffsetEmptyKey},
      {"humanize with zero strength", 1.1, grid(0.25, 0.0, 0.5, 0.1), "", 1.1 + kOffsetEmptyKey},
      {"humanize without a key", 1.1, grid(0.0, 1.0, 0.5, 0.1), std::nullopt, 1.1},
      {"nothing to do", 1.1, grid(0.0), "track-1:60:1", 1.1},
      {"grid below 0 raised to 0", -0.3, grid(0.25), std::nullopt, 0.0},
      {"humanize below 0 raised to 0", 0.05, grid(0.25, 1.0, 0.5, 0.1), "track-1:60:1", 0.0},
      {"humanize alone below 0 raised to 0", 0.05, grid(0.0, 1.0, 0.5, 0.1), "track-1:60:1", 0.0},
      // Without grid and humanize the position is not touched, even below 0.
      {"untouched below 0", -0.3, grid(0.0), std::nullopt, -0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tolerance absorbs rounding in the grid and swing arithmetic.
    EXPECT_NEAR(quantize_position(c.position, c.settings, c.key), c.result, 1e-12);
  }
}

TEST(QuantizeRecordedNote, MovesStartsAndQuantizesEndsOnRequest) {
  struct Case {
    const char* name;
    double start;
    double length;
    RecordingQuantizeSettings settings;
    std::optional<std::string_view> key;
    double new_start;
    double new_length;
  };
  // A quarter grid at full strength, straight, with note ends quantized.
  const RecordingQuantizeSettings quarter_offs = grid(0.25, 1.0, 0.5, 0.0, true);
  // With ends quantized, the end (start plus length) is snapped too. 1.1 + 0.3 = 1.4 goes to 1.5,
  // giving length 1.5 − 1.0 = 0.5. An end that lands on the quantized start moves one line on, so
  // 0.9 + 0.1 ends at 1.25. At half strength the end moves halfway as well, 1.4 to 1.45, giving
  // 1.45 − 1.05 = 0.4. Without end quantizing, the length is kept and the whole note shifts.
  const Case cases[] = {
      {"end to the next line", 1.1, 0.3, quarter_offs, std::nullopt, 1.0, 0.5},
      {"end at the start moves one line on", 0.9, 0.1, quarter_offs, std::nullopt, 1.0, 0.25},
      {"very short note gets a line", 1.0, 0.001, quarter_offs, std::nullopt, 1.0, 0.25},
      {"end already on a line", 1.0, 0.5, quarter_offs, std::nullopt, 1.0, 0.5},
      {"half strength", 1.1, 0.3, grid(0.25, 0.5, 0.5, 0.0, true), std::nullopt, 1.05, 0.4},
      {"ends kept", 1.1, 0.3, grid(0.25), std::nullopt, 1.0, 0.3},
      {"swing moves the start only", 0.6, 0.3, grid(0.5, 1.0, 0.75), std::nullopt, 0.625, 0.3},
      {"no strength, no key", 1.1, 0.3, grid(0.25, 0.0, 0.5, 0.0, true), std::nullopt, 1.1, 0.3},
      {"no strength, key, no humanize", 1.1, 0.3, grid(0.25, 0.0, 0.5, 0.0, true), "k", 1.1, 0.3},
      {"no grid, no key", 1.1, 0.3, grid(0.0, 1.0, 0.5, 0.1, true), std::nullopt, 1.1, 0.3},
      {"no grid, key, no humanize", 1.1, 0.3, grid(0.0, 1.0, 0.5, 0.0, true), "k", 1.1, 0.3},
      {"no grid, humanize", 1.1, 0.3, grid(0.0, 1.0, 0.5, 0.1, true), "", 1.1 + kOffsetEmptyKey,
       0.3},
      // With no strength the humanized start keeps the note's length.
      {"no strength, humanize", 1.1, 0.3, grid(0.25, 0.0, 0.5, 0.1, true), "",
       1.1 + kOffsetEmptyKey, 0.3},
      {"grid and humanize", 1.1, 0.3, grid(0.25, 1.0, 0.5, 0.1, true), "track-1:61:1",
       1.0 + kOffsetTrack1Note61At1, 1.5 - (1.0 + kOffsetTrack1Note61At1)},
      // The humanized start passes the quantized end: the end moves to the line after it.
      {"humanize past the end", 0.9, 0.1, grid(0.25, 1.0, 0.5, 0.1, true), "track-1:60:1.5",
       1.0 + kOffsetTrack1Note60At1p5, 1.25 - (1.0 + kOffsetTrack1Note60At1p5)},
      // The humanized start lands just before the end line: the length has a floor.
      {"shortest quantized length", 1.0, 0.001, grid(1.0 / 16.0, 1.0, 0.5, 0.1, true),
       "track-1:60:1.5", 1.0 + kOffsetTrack1Note60At1p5, 1.0 / 512.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is a start and a length, so the quantized end is start plus length.
    const auto [start, length] = quantize_recorded_note(c.start, c.length, c.settings, c.key);
    EXPECT_NEAR(start, c.new_start, 1e-12);
    EXPECT_NEAR(length, c.new_length, 1e-12);
  }
}

}  // namespace
}  // namespace daw::midi
