/*
 * Tests the JSON form of the plug-in identifier. The cases cover reading the tagged object and the
 * array form in every reading mode, keeping path and class id exactly as given, and writing the
 * format tag first. They also cover failing under a capped sink and the error text that each kind
 * of bad input gives in each mode.
 */
#include "daw/plugin_api/plugin_identifier.h"

#include <gtest/gtest.h>

#include <string>

#include "daw/core/json/io.h"
#include "plugin_json_test_support.h"

namespace daw::plugin {
namespace {

using plugin_test::ErrorCase;
using plugin_test::expect_errors;
using plugin_test::kAllModes;
using plugin_test::mode_name;
using plugin_test::read_in;
using plugin_test::ReadMode;

// Shorthand for a VST3 identifier, the only format in these tests.
PluginIdentifier vst3(std::string path, std::string class_id) {
  return Vst3PluginIdentifier{std::move(path), std::move(class_id)};
}

// Reading mode is the outer loop, so a failure names both the mode and the text.
TEST(PluginIdentifier, ReadsObjectAndArrayFormsInEveryMode) {
  // The object with the tag first, the object with the tag last plus extra keys, and the array
  // form must all give this identifier.
  const PluginIdentifier expected = vst3("/Library/Synth.vst3", "0123456789ABCDEF0123456789ABCDEF");
  const char* texts[] = {
      R"({"format": "vst3", "path": "/Library/Synth.vst3",
          "classId": "0123456789ABCDEF0123456789ABCDEF"})",
      // The tag may stand anywhere; keys the identifier does not know are passed over.
      R"({"classId": "0123456789ABCDEF0123456789ABCDEF", "extra": {"a": [1, {"b": null}]},
          "path": "/Library/Synth.vst3", "format": "vst3"})",
      R"(["vst3", "/Library/Synth.vst3", "0123456789ABCDEF0123456789ABCDEF"])",
  };
  for (const ReadMode mode : kAllModes) {
    for (const char* text : texts) {
      const auto read = read_in<PluginIdentifier>(mode, text);
      // ASSERT stops a failed read before the next line dereferences it, and prints the reader's
      // error.
      ASSERT_TRUE(read) << mode_name(mode) << ": " << text << ": " << read.error();
      EXPECT_EQ(*read, expected) << mode_name(mode) << ": " << text;
    }
  }
}

TEST(PluginIdentifier, TextsAreKeptAsGiven) {
  // A class id in lower case or too short is no concern of the identifier.
  for (const char* class_id : {"0123456789abcdef0123456789abcdef", "ABC", ""}) {
    // The escaped backslashes of the JSON in the raw literal read back as the single backslashes
    // of the expected C++ string.
    const std::string text =
        std::string(R"({"format": "vst3", "path": "C:\\VST3\\A.vst3", "classId": ")") + class_id +
        "\"}";
    for (const ReadMode mode : kAllModes) {
      // Every class id, whether lower case, short or empty, reads back unchanged in every mode.
      EXPECT_EQ(read_in<PluginIdentifier>(mode, text).value(), vst3("C:\\VST3\\A.vst3", class_id))
          << mode_name(mode);
    }
  }
  // Equality is byte for byte, letter case included.
  EXPECT_NE(vst3("/a", "ABC"), vst3("/a", "abc"));
  EXPECT_NE(vst3("/a", "ABC"), vst3("/A", "ABC"));
  EXPECT_EQ(vst3("/a", "ABC"), vst3("/a", "ABC"));
}

TEST(PluginIdentifier, WritesTheTagFirstAndReadsBack) {
  const PluginIdentifier id = vst3("C:\\VST3\\Pad \"One\".vst3", "ABCDEF");
  // The compact form has no spaces. The tag comes first whatever key order the reader accepts, and
  // the quotes and backslashes of the path are escaped.
  const std::string compact = json::to_compact(id);
  EXPECT_EQ(compact, R"({"format":"vst3","path":"C:\\VST3\\Pad \"One\".vst3","classId":"ABCDEF"})");
  const std::string pretty = json::to_pretty(id);
  // The pretty form puts each key on its own line, with two spaces of indent and a space after
  // each colon.
  EXPECT_EQ(pretty,
            "{\n  \"format\": \"vst3\",\n  \"path\": \"C:\\\\VST3\\\\Pad \\\"One\\\".vst3\",\n"
            "  \"classId\": \"ABCDEF\"\n}");
  // Both written forms must read back to the same identifier in every mode.
  for (const ReadMode mode : kAllModes) {
    EXPECT_EQ(read_in<PluginIdentifier>(mode, compact).value(), id) << mode_name(mode);
    EXPECT_EQ(read_in<PluginIdentifier>(mode, pretty).value(), id) << mode_name(mode);
  }

  // Into the project file's capped sink: the cap failure comes back unchanged.
  json::CappedDocumentWriter roomy(1024);
  // With 1024 bytes of room, the sink holds exactly the pretty text.
  ASSERT_TRUE(json::write_pretty(roomy, id));
  EXPECT_EQ(roomy.buffer(), pretty);
  // 20 bytes is shorter than the pretty text, so writing fails partway through.
  json::CappedDocumentWriter tight(20);
  // write_pretty passes on the sink's own cap message rather than a message of its own.
  const Status refused = json::write_pretty(tight, id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Project document exceeds maximum of 20 bytes");
  // Whatever was written before the failure stays within the cap.
  EXPECT_LE(tight.buffer().size(), 20u);
}

TEST(PluginIdentifier, ReadingErrors) {
  // Each case is the input followed by the expected error in three reading modes, and the last
  // adds a 1-based line and column. The second mode takes an integer as a variant index, which is
  // why 1 is out of range there when there is only one variant. A tag in a different case or
  // padded with a space is an unknown variant, because names must match exactly.
  const ErrorCase cases[] = {
      {R"({"format": "VST3", "path": "p", "classId": "c"})",
       "unknown variant `VST3`, expected `vst3`", "unknown variant `VST3`, expected `vst3`",
       "unknown variant `VST3`, expected `vst3` at line 1 column 12"},
      {R"({"format": "vst3 ", "path": "p", "classId": "c"})",
       "unknown variant `vst3 `, expected `vst3`", "unknown variant `vst3 `, expected `vst3`",
       "unknown variant `vst3 `, expected `vst3` at line 1 column 12"},
      {R"({"path": "p", "classId": "c"})", "missing field `format`", "missing field `format`",
       "missing field `format` at line 1 column 1"},
      // A parsed argument keeps only the last of repeated keys.
      {R"({"format": "vst3", "format": "vst3", "path": "p", "classId": "c"})",
       "duplicate field `format`", "", "duplicate field `format` at line 1 column 30"},
      // The repetition is found before the second value is looked at.
      {R"({"format": "vst3", "format": "VST3", "path": "p", "classId": "c"})",
       "duplicate field `format`", "unknown variant `VST3`, expected `vst3`",
       "duplicate field `format` at line 1 column 30"},
      {R"({"format": null, "path": "p", "classId": "c"})",
       "invalid type: null, expected variant identifier",
       "invalid type: null, expected variant identifier",
       "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"format": {"vst3": null}, "path": "p", "classId": "c"})",
       "invalid type: map, expected variant identifier",
       "invalid type: map, expected variant identifier",
       "invalid type: map, expected variant identifier at line 1 column 12"},
      // The index of the variant is taken from a buffered document only.
      {R"({"format": 0, "path": "p", "classId": "c"})", "",
       "invalid type: integer `0`, expected variant identifier",
       "invalid type: integer `0`, expected variant identifier at line 1 column 12"},
      {R"({"format": 1, "path": "p", "classId": "c"})",
       "invalid value: integer `1`, expected variant index 0 <= i < 1",
       "invalid type: integer `1`, expected variant identifier",
       "invalid type: integer `1`, expected variant identifier at line 1 column 12"},
      {R"({"format": -1, "path": "p", "classId": "c"})",
       "invalid type: integer `-1`, expected variant identifier",
       "invalid type: integer `-1`, expected variant identifier",
       "invalid type: integer `-1`, expected variant identifier at line 1 column 12"},
      {R"({"format": 0.0, "path": "p", "classId": "c"})",
       "invalid type: floating point `0.0`, expected variant identifier",
       "invalid type: floating point `0.0`, expected variant identifier",
       "invalid type: floating point `0.0`, expected variant identifier at line 1 column 12"},
      // Both members missing: "path" is named first.
      {R"({"format": "vst3"})", "missing field `path`", "missing field `path`",
       "missing field `path` at line 1 column 1"},
      {R"({"format": "vst3", "path": "p"})", "missing field `classId`", "missing field `classId`",
       "missing field `classId` at line 1 column 1"},
      {R"({"format": "vst3", "path": 1, "classId": "c"})",
       "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string at line 1 column 28"},
      {R"({"format": "vst3", "path": null, "classId": "c"})",
       "invalid type: null, expected a string", "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 28"},
      {R"({"format": "vst3", "path": "p", "path": "q", "classId": "c"})", "duplicate field `path`",
       "", "duplicate field `path` at line 1 column 41"},
      {"[]", "missing field `format`", "missing field `format`",
       "missing field `format` at line 1 column 1"},
      {R"(["vst3", "p"])",
       "invalid length 1, expected struct variant PluginIdentifier::Vst3 with 2 elements",
       "invalid length 1, expected struct variant PluginIdentifier::Vst3 with 2 elements",
       "invalid length 1, expected struct variant PluginIdentifier::Vst3 with 2 elements at line "
       "1 column 1"},
      {R"(["vst3"])",
       "invalid length 0, expected struct variant PluginIdentifier::Vst3 with 2 elements",
       "invalid length 0, expected struct variant PluginIdentifier::Vst3 with 2 elements",
       "invalid length 0, expected struct variant PluginIdentifier::Vst3 with 2 elements at line "
       "1 column 1"},
      // The members after the tag are buffered, so a surplus counts the same in every mode.
      {R"(["vst3", "p", "c", "x"])", "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected 2 elements in sequence at line 1 column 1"},
      {R"(["VST3", "p", "c"])", "unknown variant `VST3`, expected `vst3`",
       "unknown variant `VST3`, expected `vst3`",
       "unknown variant `VST3`, expected `vst3` at line 1 column 2"},
      {R"([0, "p", "c"])", "", "invalid type: integer `0`, expected variant identifier",
       "invalid type: integer `0`, expected variant identifier at line 1 column 2"},
      {R"(["vst3", "p", 7])", "invalid type: integer `7`, expected a string",
       "invalid type: integer `7`, expected a string",
       "invalid type: integer `7`, expected a string at line 1 column 15"},
      {R"("vst3")",
       R"(invalid type: string "vst3", expected internally tagged enum PluginIdentifier)",
       R"(invalid type: string "vst3", expected internally tagged enum PluginIdentifier)",
       R"(invalid type: string "vst3", expected internally tagged enum PluginIdentifier)"
       " at line 1 column 1"},
      {"null", "invalid type: null, expected internally tagged enum PluginIdentifier",
       "invalid type: null, expected internally tagged enum PluginIdentifier",
       "invalid type: null, expected internally tagged enum PluginIdentifier at line 1 column 1"},
  };
  // Column numbers point at values. A format value starts at column 12 and a path value at column
  // 28. A repeated key is reported at the value after it, column 30 for the second format and 41
  // for the second path. Length and missing-field errors point at the opening bracket or brace,
  // column 1.
  expect_errors<PluginIdentifier>(cases);
}

TEST(PluginIdentifier, TextPositionsCountLines) {
  // The tag value on the third line starts at column 13, after two spaces of indent, "format", a
  // colon and a space.
  EXPECT_EQ(
      json::read_text<PluginIdentifier>("{\n  \"path\": \"p\",\n  \"format\": \"VST3\"\n}").error(),
      "unknown variant `VST3`, expected `vst3` at line 3 column 13");
}

}  // namespace
}  // namespace daw::plugin
