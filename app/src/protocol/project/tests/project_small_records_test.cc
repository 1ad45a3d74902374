/*
 * Checks how the small project records read from JSON and write back to it: each record takes
 * either a keyed object in any order or an array in field order, and writes its keys in a fixed
 * field order. Each expect_written pair gives an input document and the compact text expected
 * after reading it. Each ErrorCase table gives an input and the exact error text a failed read
 * must report. Mixer routing keeps its outputs as a map written in key byte order, while the other
 * records keep their own field order.
 */
#include "korvanel/project/project_small_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/json/io.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using record_tests::ErrorCase;
using record_tests::expect_errors;
using record_tests::expect_written;
using record_tests::read_buffered;

// An empty object and an empty array both read as a routing with no outputs, so the outputs field
// may be left out in either form; otherwise the array form holds the outputs map as its single
// element.
TEST(ProjectMixerRouting, OutputsAreSortedByKeyBytes) {
  expect_written<ProjectMixerRouting>("{}", R"({"outputs":{}})");
  expect_written<ProjectMixerRouting>("[]", R"({"outputs":{}})");
  expect_written<ProjectMixerRouting>(R"([{"__master__": "main"}])",
                                      R"({"outputs":{"__master__":"main"}})");
  // Digits and capitals sort before "_", small letters after; a repeated key keeps the later
  // value; any text is taken.
  expect_written<ProjectMixerRouting>(
      R"({"outputs": {"track-b": "out-2", "__master__": "main", "Bus": "x", "9": "y",
                      "track-a": "out-1", "track-b": "out-3", "": ""}, "other": 1})",
      R"({"outputs":{"":"","9":"y","Bus":"x","__master__":"main","track-a":"out-1",)"
      R"("track-b":"out-3"}})");

  // Pretty output indents by two spaces. The entries go in as z then __master__ but are written as
  // __master__ then z, because '_' (0x5F) is a smaller byte than 'z' (0x7A).
  ProjectMixerRouting routing;
  EXPECT_EQ(daw::json::to_pretty(routing), "{\n  \"outputs\": {}\n}");
  routing.outputs = {{"z", "out-z"}, {"__master__", "main"}};
  EXPECT_EQ(daw::json::to_pretty(routing),
            "{\n  \"outputs\": {\n    \"__master__\": \"main\",\n    \"z\": \"out-z\"\n  }\n}");
}

TEST(ProjectMixerRouting, ReadingErrors) {
  // Map values must be strings, with no conversion from null or numbers. A repeated outputs field
  // is an error, though a repeated key inside the map is not. An array of more than one element is
  // rejected.
  const ErrorCase cases[] = {
      {"null", "invalid type: null, expected struct ProjectMixerRouting"},
      {R"("main")", R"(invalid type: string "main", expected struct ProjectMixerRouting)"},
      {R"({"outputs": {"__master__": null}})", "invalid type: null, expected a string"},
      {R"({"outputs": {"__master__": 1}})", "invalid type: integer `1`, expected a string"},
      {R"({"outputs": []})", "invalid type: sequence, expected a map"},
      {R"({"outputs": null})", "invalid type: null, expected a map"},
      {R"({"outputs": {}, "outputs": {}})", "duplicate field `outputs`"},
      {R"([{}, {}])", "invalid length 2, expected 1 element in sequence"},
  };
  expect_errors<ProjectMixerRouting>(cases);
}

TEST(ProjectSmallRecords, WrittenForms) {
  // Keys are read in any order but written in the order fractionOfBeat, proportion,
  // quantiseNoteOffs, swing. Whole numbers read into floating fields are written back with a
  // fraction, so 1 becomes 1.0.
  expect_written<ProjectQuantizeSettings>(
      R"({"swing": 0, "quantiseNoteOffs": false, "proportion": 0.75, "fractionOfBeat": 1})",
      R"({"fractionOfBeat":1.0,"proportion":0.75,"quantiseNoteOffs":false,"swing":0.0})");
  // The array form takes the same four values by position, in that field order.
  expect_written<ProjectQuantizeSettings>(
      "[0.25, 1, true, -0.5]",
      R"({"fractionOfBeat":0.25,"proportion":1.0,"quantiseNoteOffs":true,"swing":-0.5})");
  // No range rule: the value lies above the maximum and the minimum above the maximum.
  expect_written<ProjectMacro>(
      R"({"id": "m1", "name": "Cutoff", "value": 2, "defaultValue": 0.5, "min": 1, "max": 0})",
      R"({"id":"m1","name":"Cutoff","value":2.0,"defaultValue":0.5,"min":1.0,"max":0.0})");
  // Number writing keeps the sign of -0.0 and uses an exponent for very small and very large
  // values: 1e-7 is written as read, and 1e16 is written as 1e+16.
  expect_written<ProjectMacro>(R"(["m", "", 1e-7, 1e16, -0.0, 1.5])",
                               R"({"id":"m","name":"","value":1e-7,"defaultValue":1e+16,)"
                               R"("min":-0.0,"max":1.5})");
  expect_written<TrackGroup>(R"(["g1", "Strings", "#00ff00"])",
                             R"({"id":"g1","name":"Strings","color":"#00ff00"})");
  // Keys come out in id, name, color order whatever order they are read in, and color accepts any
  // text, not only a colour code.
  expect_written<TrackGroup>(R"({"color": "any text", "name": "N", "id": "g"})",
                             R"({"id":"g","name":"N","color":"any text"})");
  // 255 is the largest root accepted; 256 fails in the error table below.
  expect_written<ProjectScale>(R"({"root": 255, "mode": "Lydian dominant"})",
                               R"({"root":255,"mode":"Lydian dominant"})");
  expect_written<ProjectScale>(R"([0, ""])", R"({"root":0,"mode":""})");
  // Keys the record does not know are passed over and not written back.
  expect_written<LoadedLibRef>(R"({"source": "factory", "filename": "arp.js", "hash": "x"})",
                               R"({"source":"factory","filename":"arp.js"})");
  expect_written<LoadedLibRef>(R"(["user", "my lib.js"])",
                               R"({"source":"user","filename":"my lib.js"})");

  // Pretty output follows the same field order, with root before mode.
  EXPECT_EQ(daw::json::to_pretty(ProjectScale{2, "dorian"}),
            "{\n  \"root\": 2,\n  \"mode\": \"dorian\"\n}");
  // An empty list is written as [] in both compact and pretty form, with no line break inside.
  EXPECT_EQ(daw::json::to_compact(std::vector<LoadedLibRef>{}), "[]");
  EXPECT_EQ(daw::json::to_pretty(std::vector<LoadedLibRef>{}), "[]");
  EXPECT_EQ(daw::json::to_compact(std::vector<LoadedLibRef>{{"a", "b"}, {"c", "d"}}),
            R"([{"source":"a","filename":"b"},{"source":"c","filename":"d"}])");
}

TEST(ProjectSmallRecords, ReadingErrors) {
  // When more than one field is missing, the error names the first one in field order, so
  // proportion is reported ahead of swing. A value of the wrong type fails before any missing
  // field is reported. A short array and a long array give different wordings.
  const ErrorCase quantize[] = {
      {"null", "invalid type: null, expected struct ProjectQuantizeSettings"},
      {R"({"fractionOfBeat": 1, "proportion": 1, "quantiseNoteOffs": true})",
       "missing field `swing`"},
      {R"({"fractionOfBeat": 1, "quantiseNoteOffs": true})", "missing field `proportion`"},
      {R"({"fractionOfBeat": 1, "proportion": 1, "quantiseNoteOffs": 0, "swing": 0})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"fractionOfBeat": 1, "proportion": 1, "quantiseNoteOffs": 1, "swing": 0})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"fractionOfBeat": null})", "invalid type: null, expected f64"},
      {R"({"swing": 0, "swing": 0})", "duplicate field `swing`"},
      {"[1, 1, true]", "invalid length 3, expected struct ProjectQuantizeSettings with 4 elements"},
      {"[1, 1, true, 0, 0]", "invalid length 5, expected 4 elements in sequence"},
  };
  expect_errors<ProjectQuantizeSettings>(quantize);

  // Numbers are not taken from text, so a quoted 0 fails as a string.
  const ErrorCase macro[] = {
      {R"("m")", R"(invalid type: string "m", expected struct ProjectMacro)"},
      {R"({"id": "m", "name": "n", "value": 0, "min": 0, "max": 1})",
       "missing field `defaultValue`"},
      {R"({"id": "m", "name": "n", "value": "0"})", R"(invalid type: string "0", expected f64)"},
      {R"(["m", "n", 0, 0, 0])", "invalid length 5, expected struct ProjectMacro with 6 elements"},
      {R"(["m", "n", 0, 0, 0, 1, 2])", "invalid length 7, expected 6 elements in sequence"},
  };
  expect_errors<ProjectMacro>(macro);

  const ErrorCase group[] = {
      {"1", "invalid type: integer `1`, expected struct TrackGroup"},
      {R"(["g", "n"])", "invalid length 2, expected struct TrackGroup with 3 elements"},
      {R"(["g", "n", "c", "x"])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"id": "g", "name": "n"})", "missing field `color`"},
      {R"({"id": "g", "name": "n", "color": null})", "invalid type: null, expected a string"},
  };
  expect_errors<TrackGroup>(group);

  // The root must be a whole JSON number from 0 to 255. A float such as 2.0 fails as a type error,
  // not a range error, even though its value fits.
  const ErrorCase scale[] = {
      {"null", "invalid type: null, expected struct ProjectScale"},
      {R"({"root": 256, "mode": "m"})", "invalid value: integer `256`, expected u8"},
      {R"({"root": -1, "mode": "m"})", "invalid value: integer `-1`, expected u8"},
      {R"({"root": 2.0, "mode": "m"})", "invalid type: floating point `2.0`, expected u8"},
      {R"({"root": "C", "mode": "m"})", R"(invalid type: string "C", expected u8)"},
      {R"({"mode": "m"})", "missing field `root`"},
      {"[0]", "invalid length 1, expected struct ProjectScale with 2 elements"},
  };
  expect_errors<ProjectScale>(scale);

  const ErrorCase lib[] = {
      {"7", "invalid type: integer `7`, expected struct LoadedLibRef"},
      {"[]", "invalid length 0, expected struct LoadedLibRef with 2 elements"},
      {R"({"filename": "a.js"})", "missing field `source`"},
      {R"(["user"])", "invalid length 1, expected struct LoadedLibRef with 2 elements"},
      {R"({"source": "a", "source": "a", "filename": "f"})", "duplicate field `source`"},
  };
  // The library list reads element by element; the failing element's error is the list's.
  for (const ErrorCase& c : lib) {
    // Each case becomes a one-element list, so the [] case is read as [[]] and must report the
    // inner record's error unchanged.
    const std::string list = "[" + std::string(c.text) + "]";
    const auto read = read_buffered<std::vector<LoadedLibRef>>(list);
    ASSERT_FALSE(read) << list;
    EXPECT_EQ(read.error(), c.error) << list;
  }
}

TEST(ProjectSmallRecords, RootListsAndOptionalRecords) {
  // Null is not a list; it is none for the optional quantize settings and scale.
  EXPECT_EQ(read_buffered<std::vector<ProjectMacro>>("null").error(),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(read_buffered<std::vector<TrackGroup>>("{}").error(),
            "invalid type: map, expected a sequence");
  // A null optional reads as none instead of failing.
  EXPECT_EQ(read_buffered<std::optional<ProjectScale>>("null").value(), std::nullopt);
  // An optional record still accepts the array form.
  EXPECT_EQ(read_buffered<std::optional<ProjectQuantizeSettings>>("[0.5, 1, false, 0]").value(),
            (ProjectQuantizeSettings{0.5, 1.0, false, 0.0}));
  // One list may mix the array and object forms, and the elements keep their order.
  const auto groups = read_buffered<std::vector<TrackGroup>>(
      R"([["g2", "B", "c"], {"id": "g1", "name": "A", "color": "c"}])");
  ASSERT_TRUE(groups) << groups.error();
  EXPECT_EQ(*groups, (std::vector<TrackGroup>{{"g2", "B", "c"}, {"g1", "A", "c"}}));
}

}  // namespace
}  // namespace korvanel::project
