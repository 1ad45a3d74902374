/*
 * Tests the JSON reading and writing of gain envelope points, warp markers, the warp mode and the
 * warp record, and then the rule that picks a clip's effective warp mode. Each record is read from
 * an object or an array form with shared helpers. It is written back as a compact or pretty object
 * with a fixed key order, and fields that are absent are left out. Error tables check the exact
 * message for each bad input. Only cases whose array has too many elements give a second message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "korvanel/project/audio_clip_warp.h"
#include "korvanel/project/audio_gain_envelope.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using daw::json::ReadMode;
using record_tests::ErrorCase;
using record_tests::expect_errors;
using record_tests::expect_mode_errors;
using record_tests::expect_round_trip;
using record_tests::expect_written;
using record_tests::ModeErrorCase;
using record_tests::read_buffered;

// Non-finite values are written as null, and effective_warp_mode treats them as an unusable tempo.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A missing id reads as the empty string, but writing always emits the id key, so the written text
// is not the text that was read.
TEST(AudioClipGainPoint, ReadsWithoutIdAndWritesTheEmptyId) {
  // Integers are accepted for both numbers.
  const auto point = read_buffered<AudioClipGainPoint>(R"({"beat": 1, "gainDb": -6})");
  ASSERT_TRUE(point) << point.error();
  EXPECT_EQ(*point, (AudioClipGainPoint{"", 1.0, -6.0f}));
  // The beat is a double, so the integer 1 is written back as 1.0. Keys come out in the order id,
  // beat, gainDb.
  EXPECT_EQ(daw::json::to_compact(*point), R"({"id":"","beat":1.0,"gainDb":-6.0})");
  EXPECT_EQ(daw::json::to_pretty(*point),
            "{\n  \"id\": \"\",\n  \"beat\": 1.0,\n  \"gainDb\": -6.0\n}");
  // The gain is held at 32 bits: written as the shortest text of the float.
  expect_written<AudioClipGainPoint>(R"({"id": "g", "beat": 0.25, "gainDb": 0.1})",
                                     R"({"id":"g","beat":0.25,"gainDb":0.1})");
  // Exact float equality holds here because the read narrows the text 0.1 to the same float as the
  // literal 0.1f.
  EXPECT_EQ(read_buffered<AudioClipGainPoint>(R"({"id": "g", "beat": 0, "gainDb": 0.1})")->gain_db,
            0.1f);
}

// The array form is positional (id, beat, gainDb), and integer elements such as -2 and 6 are
// accepted for both numbers.
TEST(AudioClipGainPoint, RoundTripsInBothForms) {
  expect_round_trip(AudioClipGainPoint{"g1", 2.5, -3.5f}, R"(["g1", 2.5, -3.5])");
  expect_round_trip(AudioClipGainPoint{"", -2.0, 6.0f}, R"(["", -2, 6])");
}

TEST(AudioClipGainPoint, ReadingErrors) {
  // The object form needs beat and gainDb and lets id default. The array form needs all three
  // elements, in order.
  const ModeErrorCase cases[] = {
      // The id has a default in the object form only: the array form needs all three.
      {"[]", nullptr, "invalid length 0, expected struct AudioClipGainPoint with 3 elements"},
      {R"(["g", 1])", nullptr,
       "invalid length 2, expected struct AudioClipGainPoint with 3 elements"},
      {"[1, -6]", nullptr, "invalid type: integer `1`, expected a string"},
      {R"(["g", 1, -6, null])", "invalid length 4, expected 3 elements in sequence",
       "invalid length 4, expected fewer elements in array"},
      {R"({"gainDb": -6})", nullptr, "missing field `beat`"},
      {R"({"id": "g", "beat": 1})", nullptr, "missing field `gainDb`"},
      {R"({"id": null, "beat": 1, "gainDb": 0})", nullptr, "invalid type: null, expected a string"},
      {R"({"beat": null, "gainDb": 0})", nullptr, "invalid type: null, expected f64"},
      {R"({"beat": 1, "gainDb": "3"})", nullptr, R"(invalid type: string "3", expected f32)"},
      {"true", nullptr, "invalid type: boolean `true`, expected struct AudioClipGainPoint"},
  };
  expect_mode_errors<AudioClipGainPoint>(cases);
  // A repeated key is checked with a single message, not per read mode.
  const ErrorCase duplicates[] = {
      {R"({"beat": 1, "beat": 2, "gainDb": 0})", "duplicate field `beat`"},
  };
  expect_errors<AudioClipGainPoint>(duplicates);
}

TEST(AudioWarpMarker, ReadsWritesAndRoundTrips) {
  // The unknown key "note" is ignored. sourceFrame accepts the full unsigned 64-bit range up to
  // 2^64-1. Output keys follow the order id, sourceFrame, beat whatever order the input used.
  expect_written<AudioWarpMarker>(
      R"({"beat": 4, "sourceFrame": 18446744073709551615, "id": "m1", "note": {}})",
      R"({"id":"m1","sourceFrame":18446744073709551615,"beat":4.0})");
  expect_round_trip(AudioWarpMarker{"m", 96000, 2.0}, R"(["m", 96000, 2.0])");
  expect_round_trip(AudioWarpMarker{"m", 0, -0.5}, R"(["m", 0, -0.5])");
}

TEST(AudioWarpMarker, ReadingErrors) {
  // sourceFrame takes only plain non-negative integer literals. Negatives fail as values, while
  // 2^64, fractions and even whole numbers spelled with ".0" or an exponent fail as floating point
  // types.
  const ModeErrorCase cases[] = {
      {R"({"id": "m", "sourceFrame": -1, "beat": 0})", nullptr,
       "invalid value: integer `-1`, expected u64"},
      {R"({"id": "m", "sourceFrame": 18446744073709551616, "beat": 0})", nullptr,
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"id": "m", "sourceFrame": 12.5, "beat": 0})", nullptr,
       "invalid type: floating point `12.5`, expected u64"},
      {R"({"id": "m", "sourceFrame": 48000.0, "beat": 0})", nullptr,
       "invalid type: floating point `48000.0`, expected u64"},
      {R"({"id": "m", "sourceFrame": 1e3, "beat": 0})", nullptr,
       "invalid type: floating point `1000.0`, expected u64"},
      {R"({"id": "m", "sourceFrame": null, "beat": 0})", nullptr,
       "invalid type: null, expected u64"},
      {R"({"sourceFrame": 1, "beat": 0})", nullptr, "missing field `id`"},
      {R"({"id": "m", "beat": 0})", nullptr, "missing field `sourceFrame`"},
      {R"({"id": "m", "sourceFrame": 1})", nullptr, "missing field `beat`"},
      {R"(["m", 1])", nullptr, "invalid length 2, expected struct AudioWarpMarker with 3 elements"},
      {R"(["m", 1, 0, 0])", "invalid length 4, expected 3 elements in sequence",
       "invalid length 4, expected fewer elements in array"},
  };
  expect_mode_errors<AudioWarpMarker>(cases);
}

// The mode reads from a bare name or from an object with a single key whose value is null. Here
// the buffered read also accepts {} as that value.
TEST(WarpMode, ReadsNamesAndOneKeyObjectsOnly) {
  const auto from_object = read_buffered<AudioClipWarp>(R"({"mode": {"markers": null}})");
  ASSERT_TRUE(from_object) << from_object.error();
  EXPECT_EQ(from_object->mode, WarpMode::markers);
  // The one-key form is read, never written.
  EXPECT_EQ(daw::json::to_compact(*from_object), R"({"mode":"markers"})");
  // The object form {"follow": {}} still writes back as the bare string "follow".
  EXPECT_EQ(read_buffered<AudioClipWarp>(R"({"mode": {"follow": {}}})")->mode, WarpMode::follow);
  EXPECT_EQ(daw::json::to_compact(WarpMode::follow), R"("follow")");

  const char* unknown_follow =
      "unknown variant `Follow`, expected one of `off`, `follow`, `markers`";
  // Names are case-sensitive, and the same unknown-variant message arises from the string form and
  // the one-key form.
  const ModeErrorCase cases[] = {
      {R"({"mode": "Follow"})", nullptr, unknown_follow},
      {R"({"mode": {"Follow": null}})", nullptr, unknown_follow},
      {R"({"mode": ""})", nullptr,
       "unknown variant ``, expected one of `off`, `follow`, `markers`"},
      // No index, even in a project document.
      {R"({"mode": 1})", nullptr, "invalid type: integer `1`, expected string or map"},
      {R"({"mode": null})", nullptr, "invalid type: null, expected string or map"},
      {R"({"mode": {}})", nullptr, "invalid value: map, expected map with a single key"},
      {R"({"mode": {"off": null, "follow": null}})", nullptr,
       "invalid value: map, expected map with a single key"},
      {R"({"mode": {"off": 0}})", nullptr, "invalid type: integer `0`, expected unit"},
  };
  expect_mode_errors<AudioClipWarp>(cases);
  // The empty object in place of null is a document's liberty only.
  EXPECT_EQ(record_tests::read_parsed<AudioClipWarp>(R"({"mode": {"follow": {}}})").error(),
            "invalid type: map, expected unit");
}

// Builds a record with every field set, for use in round trips and equality. Its two markers are
// in ascending frame and beat order.
AudioClipWarp full_warp() {
  AudioClipWarp warp;
  warp.mode = WarpMode::markers;
  warp.source_bpm = 123.5;
  warp.source_bpm_confidence = 0.75;
  warp.source_downbeat_frame = 2205;
  warp.markers = std::vector<AudioWarpMarker>{{"a", 0, 0.0}, {"b", 88200, 4.0}};
  warp.marker_beat_offset = -0.5;
  return warp;
}

// The record fields are all optional, so {} and [] both read as the default record. A null or
// absent field is not written, but an empty markers list is. The mode is always written.
TEST(AudioClipWarp, WrittenForms) {
  struct Case {
    const char* text;
    const char* compact;
  };
  const Case cases[] = {
      {"{}", R"({"mode":"off"})"},
      {"[]", R"({"mode":"off"})"},
      {R"({"mode": "markers", "markers": []})", R"({"mode":"markers","markers":[]})"},
      {R"({"mode": "off", "markers": null, "sourceBpm": null})", R"({"mode":"off"})"},
      {R"(["follow", 120])", R"({"mode":"follow","sourceBpm":120.0})"},
      {R"(["markers", null, null, null, [["m", 5, 1]]])",
       R"({"mode":"markers","markers":[{"id":"m","sourceFrame":5,"beat":1.0}]})"},
      {R"({"markerBeatOffset": 0, "sourceDownbeatFrame": 7, "mode": "follow"})",
       R"({"mode":"follow","sourceDownbeatFrame":7,"markerBeatOffset":0.0})"},
  };
  for (const Case& c : cases) {
    expect_written<AudioClipWarp>(c.text, c.compact);
  }
  const auto follow = read_buffered<AudioClipWarp>(R"(["follow", 120])");
  // Aggregate order is mode, source BPM, BPM confidence, downbeat frame, markers, marker beat
  // offset. This is the same order as the array form.
  EXPECT_EQ(*follow, (AudioClipWarp{WarpMode::follow, 120.0, {}, {}, {}, {}}));
  EXPECT_EQ(daw::json::to_pretty(AudioClipWarp{}), "{\n  \"mode\": \"off\"\n}");
  // An empty markers vector differs from an absent one, so it prints as "markers": [].
  EXPECT_EQ(daw::json::to_pretty(
                AudioClipWarp{WarpMode::markers, {}, {}, {}, std::vector<AudioWarpMarker>{}, {}}),
            "{\n  \"mode\": \"markers\",\n  \"markers\": []\n}");
}

// The array text must read to the same record. Integer elements like 0 and 4 stand for the doubles
// 0.0 and 4.0.
TEST(AudioClipWarp, RoundTripsInBothForms) {
  expect_round_trip(full_warp(),
                    R"(["markers", 123.5, 0.75, 2205, [["a", 0, 0], ["b", 88200, 4]], -0.5])");
  expect_round_trip(AudioClipWarp{WarpMode::follow, 90.0, {}, {}, {}, {}}, R"(["follow", 90])");
  // The default record pairs with the empty array.
  expect_round_trip(AudioClipWarp{}, "[]");
}

// NaN and both infinities are written as null, and null reads back as absent. The non-finite
// values are therefore lost, not restored, and the mode is kept.
TEST(AudioClipWarp, NonFiniteNumbersAreWrittenAsNullAndReadBackAbsent) {
  AudioClipWarp warp;
  warp.mode = WarpMode::follow;
  warp.source_bpm = kNaN;
  warp.source_bpm_confidence = kInfinity;
  warp.marker_beat_offset = -kInfinity;
  const std::string written = daw::json::to_compact(warp);
  EXPECT_EQ(written, R"({"mode":"follow","sourceBpm":null,"sourceBpmConfidence":null,)"
                     R"("markerBeatOffset":null})");
  const auto back = read_buffered<AudioClipWarp>(written);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, (AudioClipWarp{WarpMode::follow, {}, {}, {}, {}, {}}));
}

// The array form allows at most six elements, one per field. A scalar or a bare string in place of
// the whole record is a type error.
TEST(AudioClipWarp, ReadingErrors) {
  const ModeErrorCase cases[] = {
      {R"({"markers": 3})", nullptr, "invalid type: integer `3`, expected a sequence"},
      {R"({"markers": {}})", nullptr, "invalid type: map, expected a sequence"},
      // A failing marker fails the whole record.
      {R"({"markers": [["a", 0, 0], {"id": "b", "sourceFrame": -1, "beat": 1}]})", nullptr,
       "invalid value: integer `-1`, expected u64"},
      {R"({"sourceBpm": "120"})", nullptr, R"(invalid type: string "120", expected f64)"},
      {R"({"sourceBpmConfidence": true})", nullptr, "invalid type: boolean `true`, expected f64"},
      {R"({"sourceDownbeatFrame": 1.5})", nullptr,
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"sourceDownbeatFrame": -3})", nullptr, "invalid value: integer `-3`, expected u64"},
      {R"({"markerBeatOffset": []})", nullptr, "invalid type: sequence, expected f64"},
      {R"(["off", null, null, null, null, null, null])",
       "invalid length 7, expected 6 elements in sequence",
       "invalid length 7, expected fewer elements in array"},
      {"5", nullptr, "invalid type: integer `5`, expected struct AudioClipWarp"},
      {R"("follow")", nullptr, R"(invalid type: string "follow", expected struct AudioClipWarp)"},
  };
  expect_mode_errors<AudioClipWarp>(cases);
  // Duplicate keys are rejected even when the second value is null.
  const ErrorCase duplicates[] = {
      {R"({"mode": "off", "mode": "follow"})", "duplicate field `mode`"},
      {R"({"markers": [], "markers": null})", "duplicate field `markers`"},
  };
  expect_errors<AudioClipWarp>(duplicates);
}

// Equality compares each field directly. An absent list differs from an empty one, marker order
// matters, NaN never equals itself, and -0.0 equals 0.0.
TEST(AudioClipWarp, EqualityIsExact) {
  AudioClipWarp absent_markers{WarpMode::markers, {}, {}, {}, {}, {}};
  AudioClipWarp empty_markers = absent_markers;
  empty_markers.markers.emplace();
  EXPECT_NE(absent_markers, empty_markers);
  AudioClipWarp reordered = full_warp();
  std::swap((*reordered.markers)[0], (*reordered.markers)[1]);
  EXPECT_NE(reordered, full_warp());
  AudioClipWarp nan_tempo{WarpMode::follow, kNaN, {}, {}, {}, {}};
  EXPECT_NE(nan_tempo, nan_tempo);
  AudioClipWarp zero{WarpMode::off, {}, {}, {}, {}, 0.0};
  AudioClipWarp negative_zero{WarpMode::off, {}, {}, {}, {}, -0.0};
  EXPECT_EQ(zero, negative_zero);
}

// The effective mode is off unless the record asks for follow with a finite tempo above zero, or
// for markers with at least two markers. For example, follow at 120 stays follow, while follow at
// -120, 0, NaN or infinity falls to off.
TEST(AudioClipWarp, EffectiveModeNeedsUsableTempoOrTwoMarkers) {
  const std::vector<AudioWarpMarker> one{{"a", 0, 0.0}};
  const std::vector<AudioWarpMarker> two{{"a", 0, 0.0}, {"b", 100, 1.0}};
  struct Case {
    const char* name;
    std::optional<AudioClipWarp> warp;
    WarpMode expected;
  };
  const Case cases[] = {
      {"no warp record", std::nullopt, WarpMode::off},
      {"empty record", AudioClipWarp{}, WarpMode::off},
      {"off with markers", AudioClipWarp{WarpMode::off, 120.0, {}, {}, two, {}}, WarpMode::off},
      {"follow without tempo", AudioClipWarp{WarpMode::follow, {}, {}, {}, two, {}}, WarpMode::off},
      {"follow at 0", AudioClipWarp{WarpMode::follow, 0.0, {}, {}, {}, {}}, WarpMode::off},
      {"follow below 0", AudioClipWarp{WarpMode::follow, -120.0, {}, {}, {}, {}}, WarpMode::off},
      {"follow at NaN", AudioClipWarp{WarpMode::follow, kNaN, {}, {}, {}, {}}, WarpMode::off},
      {"follow at infinity", AudioClipWarp{WarpMode::follow, kInfinity, {}, {}, {}, {}},
       WarpMode::off},
      {"follow at 120", AudioClipWarp{WarpMode::follow, 120.0, {}, {}, {}, {}}, WarpMode::follow},
      {"markers absent", AudioClipWarp{WarpMode::markers, 120.0, {}, {}, {}, {}}, WarpMode::off},
      {"markers empty",
       AudioClipWarp{WarpMode::markers, {}, {}, {}, std::vector<AudioWarpMarker>{}, {}},
       WarpMode::off},
      {"one marker", AudioClipWarp{WarpMode::markers, {}, {}, {}, one, {}}, WarpMode::off},
      {"two markers", AudioClipWarp{WarpMode::markers, {}, {}, {}, two, {}}, WarpMode::markers},
  };
  for (const Case& c : cases) {
    // The case name is streamed into the failure message so that a failing row can be found.
    EXPECT_EQ(effective_warp_mode(c.warp), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace korvanel::project
