/*
 * Tests how TempoPoint, TimeSignaturePoint, TimeSignature, Chord and ChordEvent are read from JSON
 * objects and positional arrays and written back. Most checks go through the shared expect_written
 * and expect_errors helpers, and the local expect_written runs a whole table of WrittenCase rows.
 * PointListsFromCommandArguments reads lists with read_parsed, which refuses enum indexes and the
 * {} unit and keeps the last of repeated keys. The static_asserts tie the project names to the daw
 * types, so tests may use either.
 */
#include "korvanel/project/tempo_records.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "daw/core/json/io.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using record_tests::ErrorCase;
using record_tests::expect_errors;
using record_tests::read_buffered;
using record_tests::read_parsed;

// The project names must be the daw types themselves, so what these tests read and write is the
// same record daw code uses.
static_assert(std::is_same_v<TempoPoint, daw::TempoPoint>);
static_assert(std::is_same_v<ChordEvent, daw::ChordEvent>);

// Rows of string_views over literals, so a table holds only the input text and the exact compact
// bytes expected.
struct WrittenCase {
  std::string_view text;
  std::string_view compact;
};

// Each text reads, writes the compact bytes given, and both written forms read back equal.
template <typename T, std::size_t N>
void expect_written(const WrittenCase (&cases)[N]) {
  for (const WrittenCase& c : cases) {
    record_tests::expect_written<T>(c.text, c.compact);
  }
}

// TempoPoint writes its id only when non-empty and its curve only when linear, so step is the
// default that disappears. Beat and bpm are always written with a fraction, so 0 becomes 0.0. A
// curve reads from its name, from its index (0 is step, 1 is linear), or from a one-key map whose
// value is null or {}. Unknown keys such as "tension" are dropped.
TEST(TempoRecords, TempoPointReadsAndWrites) {
  // In the array form the order is id, beat, bpm, curve, and the curve may be left off. An empty
  // id in first place still writes nothing, so ["", 2, 133.5, 0] gives just beat and bpm.
  const WrittenCase cases[] = {
      // No id and a step curve: neither is written.
      {R"({"beat": 0, "bpm": 120})", R"({"beat":0.0,"bpm":120.0})"},
      {R"({"id": "t1", "beat": 4.5, "bpm": 90, "curve": "linear"})",
       R"({"id":"t1","beat":4.5,"bpm":90.0,"curve":"linear"})"},
      {R"({"id": "t1", "beat": 4.5, "bpm": 90, "curve": "step"})",
       R"({"id":"t1","beat":4.5,"bpm":90.0})"},
      {R"({"curve": 1, "bpm": 60, "beat": 1e2, "tension": 3})",
       R"({"beat":100.0,"bpm":60.0,"curve":"linear"})"},
      {R"({"beat": 0, "bpm": 60, "curve": {"linear": null}})",
       R"({"beat":0.0,"bpm":60.0,"curve":"linear"})"},
      {R"({"beat": 0, "bpm": 60, "curve": {"linear": {}}})",
       R"({"beat":0.0,"bpm":60.0,"curve":"linear"})"},
      {R"({"beat": 0, "bpm": 60, "curve": 0})", R"({"beat":0.0,"bpm":60.0})"},
      // A tempo of 0 and a negative position are taken as they are.
      {R"({"beat": -8, "bpm": 0})", R"({"beat":-8.0,"bpm":0.0})"},
      {R"(["t", 0, 120])", R"({"id":"t","beat":0.0,"bpm":120.0})"},
      {R"(["t", 0, 120, "linear"])", R"({"id":"t","beat":0.0,"bpm":120.0,"curve":"linear"})"},
      {R"(["", 2, 133.5, 0])", R"({"beat":2.0,"bpm":133.5})"},
  };
  expect_written<TempoPoint>(cases);

  const TempoPoint linear{"t1", 4.5, 90.0, TempoCurve::linear};
  EXPECT_EQ(daw::json::to_pretty(linear),
            "{\n  \"id\": \"t1\",\n  \"beat\": 4.5,\n  \"bpm\": 90.0,\n  \"curve\": \"linear\"\n}");
  // Read from the shortest object, the point has an empty id and a step curve, exactly the values
  // the writer leaves out.
  EXPECT_EQ(read_buffered<TempoPoint>(R"({"beat": 0, "bpm": 120})").value(),
            (TempoPoint{"", 0.0, 120.0, TempoCurve::step}));
  // A value that is not finite is written as null, which does not read back.
  const TempoPoint infinite{"", 0.0, std::numeric_limits<double>::infinity(), TempoCurve::step};
  // Infinity has no JSON number, so bpm is written as null. Reading that text back fails with the
  // same message as a literal null bpm.
  EXPECT_EQ(daw::json::to_compact(infinite), R"({"beat":0.0,"bpm":null})");
  EXPECT_EQ(read_buffered<TempoPoint>(daw::json::to_compact(infinite)).error(),
            "invalid type: null, expected f64");
}

// The curve must be a known lower-case name, an index of 0 or 1, or a map with exactly one key
// whose value is null or {}. Negative and float indexes are refused as the wrong type, not as out
// of range. Arrays need the id first as a string and hold three or four elements.
TEST(TempoRecords, TempoPointErrors) {
  const ErrorCase cases[] = {
      {R"("t")", R"(invalid type: string "t", expected struct TempoPoint)"},
      {"null", "invalid type: null, expected struct TempoPoint"},
      {R"({"beat": 0})", "missing field `bpm`"},
      {"{}", "missing field `beat`"},
      {R"({"beat": 0, "bpm": 1, "beat": 0})", "duplicate field `beat`"},
      {R"({"id": "a", "id": "a", "beat": 0, "bpm": 1})", "duplicate field `id`"},
      {R"({"id": null, "beat": 0, "bpm": 1})", "invalid type: null, expected a string"},
      {R"({"id": 3, "beat": 0, "bpm": 1})", "invalid type: integer `3`, expected a string"},
      {R"({"beat": "0", "bpm": 1})", R"(invalid type: string "0", expected f64)"},
      {R"({"beat": 0, "bpm": true})", "invalid type: boolean `true`, expected f64"},
      {R"({"beat": 0, "bpm": null})", "invalid type: null, expected f64"},
      {R"({"beat": 0, "bpm": 1, "curve": "Linear"})",
       "unknown variant `Linear`, expected `step` or `linear`"},
      {R"({"beat": 0, "bpm": 1, "curve": 2})",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"beat": 0, "bpm": 1, "curve": -1})",
       "invalid type: integer `-1`, expected string or map"},
      {R"({"beat": 0, "bpm": 1, "curve": 1.0})",
       "invalid type: floating point `1.0`, expected string or map"},
      {R"({"beat": 0, "bpm": 1, "curve": null})", "invalid type: null, expected string or map"},
      {R"({"beat": 0, "bpm": 1, "curve": {}})",
       "invalid value: map, expected map with a single key"},
      {R"({"beat": 0, "bpm": 1, "curve": {"step": null, "linear": null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"beat": 0, "bpm": 1, "curve": {"linear": 1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"beat": 0, "bpm": 1, "curve": {"ramp": null}})",
       "unknown variant `ramp`, expected `step` or `linear`"},
      // The array form: the id comes first and must be given.
      {"[]", "invalid length 1, expected struct TempoPoint with 4 elements"},
      {R"(["t"])", "invalid length 1, expected struct TempoPoint with 4 elements"},
      {R"(["t", 0])", "invalid length 2, expected struct TempoPoint with 4 elements"},
      {"[0, 120]", "invalid type: integer `0`, expected a string"},
      {"[0, 0, 120]", "invalid type: integer `0`, expected a string"},
      {R"(["t", 0, 120, "linear", 1])", "invalid length 5, expected 4 elements in sequence"},
  };
  expect_errors<TempoPoint>(cases);
}

// Time signature points take bar, numerator and denominator as u32 with no further check, so 0
// over 0 and a bar of 4294967295 are accepted. Output order is id, bar, numerator, denominator
// whatever the input order, and an empty id is left out.
TEST(TempoRecords, TimeSignatureRecords) {
  const WrittenCase points[] = {
      {R"({"bar": 0, "numerator": 3, "denominator": 4})",
       R"({"bar":0,"numerator":3,"denominator":4})"},
      {R"({"id": "s1", "denominator": 8, "numerator": 7, "bar": 4294967295, "x": null})",
       R"({"id":"s1","bar":4294967295,"numerator":7,"denominator":8})"},
      {R"(["", 2, 0, 0])", R"({"bar":2,"numerator":0,"denominator":0})"},
      {R"(["s", 2, 5, 16])", R"({"id":"s","bar":2,"numerator":5,"denominator":16})"},
  };
  expect_written<TimeSignaturePoint>(points);
  // TimeSignature has no id: its array form is [numerator, denominator], and its object always
  // writes both fields.
  const WrittenCase signatures[] = {
      {R"({"denominator": 4, "numerator": 4})", R"({"numerator":4,"denominator":4})"},
      {"[6, 8]", R"({"numerator":6,"denominator":8})"},
  };
  expect_written<TimeSignature>(signatures);
  // Pretty output of a point without an id starts at bar.
  EXPECT_EQ(daw::json::to_pretty(TimeSignaturePoint{"", 1, 3, 4}),
            "{\n  \"bar\": 1,\n  \"numerator\": 3,\n  \"denominator\": 4\n}");

  // Every count must be a whole, non-negative JSON integer within u32. 3.0 and 4e0 fail as floats,
  // while -3 and 4294967296 fail as out-of-range values.
  const ErrorCase point_errors[] = {
      {"7", "invalid type: integer `7`, expected struct TimeSignaturePoint"},
      {R"({"bar": 0, "numerator": 3.0, "denominator": 4})",
       "invalid type: floating point `3.0`, expected u32"},
      {R"({"bar": 0, "numerator": -3, "denominator": 4})",
       "invalid value: integer `-3`, expected u32"},
      {R"({"bar": 4294967296, "numerator": 3, "denominator": 4})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"bar": 0, "numerator": 3, "denominator": 4e0})",
       "invalid type: floating point `4.0`, expected u32"},
      {R"({"numerator": 3, "denominator": 4})", "missing field `bar`"},
      {R"({"bar": 0, "denominator": 4})", "missing field `numerator`"},
      {R"({"bar": 0, "numerator": 3})", "missing field `denominator`"},
      {R"({"bar": 0, "bar": 0, "numerator": 3, "denominator": 4})", "duplicate field `bar`"},
      {"[]", "invalid length 1, expected struct TimeSignaturePoint with 4 elements"},
      {R"(["s", 0, 3])", "invalid length 3, expected struct TimeSignaturePoint with 4 elements"},
      {"[0, 3, 4]", "invalid type: integer `0`, expected a string"},
      {R"(["s", 0, 3, 4, 5])", "invalid length 5, expected 4 elements in sequence"},
  };
  expect_errors<TimeSignaturePoint>(point_errors);
  // A TimeSignature array must hold exactly two numbers, and a negative denominator is refused
  // like any other negative u32.
  const ErrorCase signature_errors[] = {
      {"null", "invalid type: null, expected struct TimeSignature"},
      {"{}", "missing field `numerator`"},
      {R"({"numerator": 4})", "missing field `denominator`"},
      {"[]", "invalid length 0, expected struct TimeSignature with 2 elements"},
      {"[4]", "invalid length 1, expected struct TimeSignature with 2 elements"},
      {"[4, 4, 4]", "invalid length 3, expected 2 elements in sequence"},
      {"[4, -4]", "invalid value: integer `-4`, expected u32"},
  };
  expect_errors<TimeSignature>(signature_errors);
}

// Chord roots and basses are u8 with no pitch-class check, so 12 and 255 pass. Bass is written
// whenever it is present, including 0. Qualities read from a name, an index or a one-key map, and
// indexes follow the enum, so 12 is six and 14 is add9.
TEST(TempoRecords, ChordsAndChordEvents) {
  const WrittenCase chords[] = {
      {R"({"root": 0, "quality": "maj"})", R"({"root":0,"quality":"maj"})"},
      {R"({"root": 0, "quality": "maj", "bass": null})", R"({"root":0,"quality":"maj"})"},
      {R"({"root": 2, "quality": "min7", "bass": 7})", R"({"root":2,"quality":"min7","bass":7})"},
      // Pitch classes above 11 are taken here.
      {R"({"root": 12, "quality": "minMaj7", "bass": 255})",
       R"({"root":12,"quality":"minMaj7","bass":255})"},
      {R"({"root": 0, "quality": 14})", R"({"root":0,"quality":"add9"})"},
      {R"({"root": 0, "quality": {"six": null}})", R"({"root":0,"quality":"six"})"},
      {R"([9, "m7b5"])", R"({"root":9,"quality":"m7b5"})"},
      {R"([9, "dim7", null])", R"({"root":9,"quality":"dim7"})"},
      {R"([9, 12, 4])", R"({"root":9,"quality":"six","bass":4})"},
  };
  expect_written<daw::Chord>(chords);
  // minMaj7 reads by name and has enum value 11, the same index that selects it in the array form.
  EXPECT_EQ(read_buffered<Chord>(R"({"root": 0, "quality": "minMaj7"})")->quality,
            ChordQuality::minMaj7);
  EXPECT_EQ(static_cast<int>(ChordQuality::minMaj7), 11);

  // ChordEvent always writes its id, even when empty, drops unknown keys such as "color", and
  // accepts its chord in either form.
  const WrittenCase events[] = {
      {R"({"id": "c1", "startBeat": 4, "chord": {"root": 7, "quality": "dom7"}})",
       R"({"id":"c1","startBeat":4.0,"chord":{"root":7,"quality":"dom7"}})"},
      // An empty id is written too.
      {R"({"id": "", "startBeat": 0.5, "chord": [0, "maj"], "color": 1})",
       R"({"id":"","startBeat":0.5,"chord":{"root":0,"quality":"maj"}})"},
      {R"(["c", -1, [0, "sus4", 7]])",
       R"({"id":"c","startBeat":-1.0,"chord":{"root":0,"quality":"sus4","bass":7}})"},
  };
  expect_written<ChordEvent>(events);
  // The nested chord is pretty-printed at four spaces. Bass 0 is written because only an absent
  // bass is left out.
  EXPECT_EQ(daw::json::to_pretty(ChordEvent{"", 2.0, Chord{5, ChordQuality::sus2, 0}}),
            "{\n  \"id\": \"\",\n  \"startBeat\": 2.0,\n  \"chord\": {\n    \"root\": 5,\n"
            "    \"quality\": \"sus2\",\n    \"bass\": 0\n  }\n}");
}

// Quality names are case-sensitive and must be one of the fifteen listed, so index 15 is the first
// out of range. Root and bass must be integers from 0 to 255, and a chord array takes two or three
// elements.
TEST(TempoRecords, ChordErrors) {
  const ErrorCase chord_errors[] = {
      {R"("Cmaj")", R"(invalid type: string "Cmaj", expected struct Chord)"},
      {R"({"quality": "maj"})", "missing field `root`"},
      {R"({"bass": 1})", "missing field `root`"},
      {R"({"root": 0})", "missing field `quality`"},
      {R"({"root": 256, "quality": "maj"})", "invalid value: integer `256`, expected u8"},
      {R"({"root": -1, "quality": "maj"})", "invalid value: integer `-1`, expected u8"},
      {R"({"root": 0.0, "quality": "maj"})", "invalid type: floating point `0.0`, expected u8"},
      {R"({"root": 0, "quality": "maj", "bass": 256})",
       "invalid value: integer `256`, expected u8"},
      {R"({"root": 0, "quality": "maj", "bass": "G"})", R"(invalid type: string "G", expected u8)"},
      {R"({"root": 0, "quality": "m7"})",
       "unknown variant `m7`, expected one of `maj`, `min`, `dim`, `aug`, `sus2`, `sus4`, `maj7`, "
       "`min7`, `dom7`, `m7b5`, `dim7`, `minMaj7`, `six`, `min6`, `add9`"},
      {R"({"root": 0, "quality": "MAJ"})",
       "unknown variant `MAJ`, expected one of `maj`, `min`, `dim`, `aug`, `sus2`, `sus4`, `maj7`, "
       "`min7`, `dom7`, `m7b5`, `dim7`, `minMaj7`, `six`, `min6`, `add9`"},
      {R"({"root": 0, "quality": 15})",
       "invalid value: integer `15`, expected variant index 0 <= i < 15"},
      {R"({"root": 0, "quality": null})", "invalid type: null, expected string or map"},
      {R"({"root": 0, "quality": ["maj"]})", "invalid type: sequence, expected string or map"},
      {R"({"root": 0, "root": 0, "quality": "maj"})", "duplicate field `root`"},
      {R"({"root": 0, "quality": "maj", "bass": null, "bass": null})", "duplicate field `bass`"},
      {"[]", "invalid length 0, expected struct Chord with 3 elements"},
      {"[0]", "invalid length 1, expected struct Chord with 3 elements"},
      {R"([0, "maj", 1, 2])", "invalid length 4, expected 3 elements in sequence"},
  };
  expect_errors<daw::Chord>(chord_errors);

  // ChordEvent needs id, startBeat and chord, and an error inside the chord surfaces with the
  // Chord message unchanged.
  const ErrorCase event_errors[] = {
      {"null", "invalid type: null, expected struct ChordEvent"},
      {R"({"startBeat": 0, "chord": [0, "maj"]})", "missing field `id`"},
      {"{}", "missing field `id`"},
      {R"({"id": "c", "chord": [0, "maj"]})", "missing field `startBeat`"},
      {R"({"id": "c", "startBeat": 0})", "missing field `chord`"},
      {R"({"id": "c", "startBeat": 0, "chord": "Cmaj"})",
       R"(invalid type: string "Cmaj", expected struct Chord)"},
      {R"({"id": "c", "startBeat": 0, "chord": {"root": 0, "quality": "Maj"}})",
       "unknown variant `Maj`, expected one of `maj`, `min`, `dim`, `aug`, `sus2`, `sus4`, "
       "`maj7`, `min7`, `dom7`, `m7b5`, `dim7`, `minMaj7`, `six`, `min6`, `add9`"},
      {R"({"id": "c", "id": "c", "startBeat": 0, "chord": [0, "maj"]})", "duplicate field `id`"},
      {"[]", "invalid length 0, expected struct ChordEvent with 3 elements"},
      {R"(["c", 0])", "invalid length 2, expected struct ChordEvent with 3 elements"},
      {R"(["c", 0, [0, "maj"], 1])", "invalid length 4, expected 3 elements in sequence"},
  };
  expect_errors<ChordEvent>(event_errors);
}

// For each index below kChordQualityCount, the writer's enum name must match the chord table's
// name, and reading [0, i] must give that quality. This keeps index, enum value and name in step;
// for i = 3 the text is "[0, 3]".
TEST(TempoRecords, QualityNamesMatchTheChordTable) {
  for (std::size_t i = 0; i < daw::kChordQualityCount; ++i) {
    const auto quality = static_cast<ChordQuality>(i);
    EXPECT_EQ(daw::json::enum_name(quality), daw::chord_quality_name(quality)) << i;
    const std::string text = "[0, " + std::to_string(i) + "]";
    EXPECT_EQ(read_buffered<Chord>(text)->quality, quality) << text;
  }
  // TempoCurve names come from the same enum_name path.
  EXPECT_EQ(daw::json::enum_name(TempoCurve::linear), "linear");
}

// read_parsed reads whole lists, with each element in either form. A missing curve reads as step,
// as the first element shows.
TEST(TempoRecords, PointListsFromCommandArguments) {
  // Elements in both forms; object keys come sorted, which changes nothing for a record.
  const auto tempo = read_parsed<std::vector<TempoPoint>>(
      R"([{"bpm": 120, "beat": 0}, ["t2", 8, 90, "linear"], {"id": "t3", "beat": 16,
          "bpm": 60, "curve": {"step": null}}])");
  ASSERT_TRUE(tempo) << tempo.error();
  EXPECT_EQ(*tempo, (std::vector<TempoPoint>{{"", 0.0, 120.0, TempoCurve::step},
                                             {"t2", 8.0, 90.0, TempoCurve::linear},
                                             {"t3", 16.0, 60.0, TempoCurve::step}}));
  const auto signatures = read_parsed<std::vector<TimeSignaturePoint>>(
      R"([["s1", 0, 3, 4], {"denominator": 8, "numerator": 7, "bar": 2}])");
  ASSERT_TRUE(signatures) << signatures.error();
  EXPECT_EQ(*signatures, (std::vector<TimeSignaturePoint>{{"s1", 0, 3, 4}, {"", 2, 7, 8}}));
  // A parsed object keeps the last of repeated keys.
  EXPECT_EQ(read_parsed<TempoPoint>(R"({"beat": 1, "bpm": 60, "beat": 2})")->beat, 2.0);
  // An empty list reads as an empty vector, not an error.
  EXPECT_EQ(read_parsed<std::vector<TempoPoint>>("[]")->size(), 0u);

  // The top level must be a sequence, and each element fails much as in the buffered reader. The
  // differences are that a fifth element is worded as asking for fewer elements, enum indexes are
  // refused, and {} does not count as a unit.
  const ErrorCase tempo_errors[] = {
      {R"({"beat": 0, "bpm": 120})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {R"([["a", 0, 120], 3])", "invalid type: integer `3`, expected struct TempoPoint"},
      {R"([["a", 0, 120], "b"])", R"(invalid type: string "b", expected struct TempoPoint)"},
      {R"([["a", 0, 120, "step", 1]])", "invalid length 5, expected fewer elements in array"},
      {R"([["a", 0]])", "invalid length 2, expected struct TempoPoint with 4 elements"},
      {"[[]]", "invalid length 1, expected struct TempoPoint with 4 elements"},
      {R"([[0, 0, 120]])", "invalid type: integer `0`, expected a string"},
      {R"([{"beat": 0}])", "missing field `bpm`"},
      // Names only: an index is refused in a command argument, and so is {} as the unit.
      {R"([["a", 0, 120, 1]])", "invalid type: integer `1`, expected string or map"},
      {R"([{"beat": 0, "bpm": 1, "curve": {"linear": {}}}])", "invalid type: map, expected unit"},
      {R"([{"beat": 0, "bpm": 1, "curve": "Step"}])",
       "unknown variant `Step`, expected `step` or `linear`"},
      // The first failing element fails the list.
      {R"([["a", "x", 120], ["b", 0]])", R"(invalid type: string "x", expected f64)"},
  };
  // Each text must fail. ASSERT_FALSE stops the test before read.error() could be taken from a
  // success.
  for (const ErrorCase& c : tempo_errors) {
    const auto read = read_parsed<std::vector<TempoPoint>>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
  // TimeSignaturePoint lists fail the same ways: an over-long element, an empty one, a float
  // count, a missing field or a non-record element.
  const ErrorCase signature_errors[] = {
      {R"([["s", 0, 3, 4, 5]])", "invalid length 5, expected fewer elements in array"},
      {"[[]]", "invalid length 1, expected struct TimeSignaturePoint with 4 elements"},
      {R"([{"bar": 0, "numerator": 3.0, "denominator": 4}])",
       "invalid type: floating point `3.0`, expected u32"},
      {R"([{"bar": 0, "numerator": 3}])", "missing field `denominator`"},
      {"[true]", "invalid type: boolean `true`, expected struct TimeSignaturePoint"},
  };
  for (const ErrorCase& c : signature_errors) {
    const auto read = read_parsed<std::vector<TimeSignaturePoint>>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

// Lists written compact or pretty must read back equal. Tempo lists go through both readers, chord
// lists through the buffered one.
TEST(TempoRecords, RootListsRoundTrip) {
  const std::vector<TempoPoint> tempo{{"", 0.0, 120.0, TempoCurve::step},
                                      {"t", 4.0, 140.0, TempoCurve::linear}};
  const std::vector<ChordEvent> chords{{"c1", 0.0, {0, ChordQuality::maj, std::nullopt}},
                                       {"", 8.0, {9, ChordQuality::min, 4}}};
  // The first point writes only beat and bpm, since its id is empty and its curve is step.
  EXPECT_EQ(daw::json::to_compact(tempo),
            R"([{"beat":0.0,"bpm":120.0},{"id":"t","beat":4.0,"bpm":140.0,"curve":"linear"}])");
  for (const std::string& written : {daw::json::to_compact(tempo), daw::json::to_pretty(tempo)}) {
    EXPECT_EQ(read_buffered<std::vector<TempoPoint>>(written).value(), tempo);
    EXPECT_EQ(read_parsed<std::vector<TempoPoint>>(written).value(), tempo);
  }
  for (const std::string& written : {daw::json::to_compact(chords), daw::json::to_pretty(chords)}) {
    EXPECT_EQ(read_buffered<std::vector<ChordEvent>>(written).value(), chords);
  }
  // One short element fails the whole chord list with that element's length message.
  EXPECT_EQ(read_buffered<std::vector<ChordEvent>>(R"([["a", 0, [0, "maj"]], ["b", 1]])").error(),
            "invalid length 2, expected struct ChordEvent with 3 elements");
}

}  // namespace
}  // namespace korvanel::project
