/*
 * Tests the deserialize_* readers for plug-in enum names; each takes the JSON text and a position,
 * and returns the index of the matching name in declaration order. A reader skips whitespace at
 * the position, reads one JSON string with its escapes resolved, and compares it exactly against
 * its names. On success the position moves just past the closing quote. On failure it stays where
 * it was, and the error gives a 1-based line and column.
 */
#include "daw/plugin_api/plugin_variant_names.h"

#include <gtest/gtest.h>

#include <string>

namespace daw::plugin {
namespace {

using NameReader = Result<std::size_t> (*)(std::string_view, std::size_t&);

TEST(PluginVariantNames, ReadsEachReadersNamesInIndexOrder) {
  struct Case {
    NameReader reader;
    const char* text;
    std::size_t index;
  };
  const Case cases[] = {
      {deserialize_plugin_format, R"("vst3")", 0},
      {deserialize_discovery_status, R"("success")", 0},
      {deserialize_discovery_status, R"("failure")", 1},
      {deserialize_probe_status, R"("success")", 0},
      {deserialize_probe_status, R"("error")", 1},
      {deserialize_tempo_analysis_status, R"("ok")", 0},
      {deserialize_tempo_analysis_status, R"("tooShort")", 1},
  };
  for (const Case& c : cases) {
    std::size_t position = 0;
    EXPECT_EQ(c.reader(c.text, position).value(), c.index) << c.text;
    // Each case is the bare quoted name, so a successful read moves the position to the end of the
    // text.
    EXPECT_EQ(position, std::string_view(c.text).size()) << c.text;
  }
}

TEST(PluginVariantNames, ReadsAtThePositionAndMovesPastTheString) {
  // Whitespace before the value is skipped; what follows the string is left for the caller.
  const std::string_view text = "{\"status\": \t\r\n \"error\", \"x\": 1}";
  // Position 10 is just after the colon, so the whole whitespace run from there is skipped before
  // the string.
  std::size_t position = 10;
  EXPECT_EQ(deserialize_probe_status(text, position).value(), 1u);
  EXPECT_EQ(text.substr(position), ", \"x\": 1}");

  // Escapes are resolved before the comparison.
  position = 0;
  EXPECT_EQ(deserialize_tempo_analysis_status(R"("too\u0053hort")", position).value(), 1u);
  EXPECT_EQ(position, 15u);
  position = 0;
  EXPECT_EQ(deserialize_plugin_format(R"( "vs\u00743" )", position).value(), 0u);
  EXPECT_EQ(position, 12u);
}

TEST(PluginVariantNames, Failures) {
  struct Case {
    NameReader reader;
    const char* text;
    const char* error;
  };
  // The column points at the value's first character after skipped whitespace, so two leading
  // spaces give column 3. For a number the error names the numeric token read, so 12abc reports
  // integer 12 and -1.5e0 reports -1.5.
  const Case cases[] = {
      // Exact names only: letter case and spaces inside the quotes count.
      {deserialize_plugin_format, R"("VST3")",
       "unknown variant `VST3`, expected `vst3` at line 1 column 1"},
      {deserialize_discovery_status, R"("Success")",
       "unknown variant `Success`, expected `success` or `failure` at line 1 column 1"},
      {deserialize_probe_status, R"(  "success ")",
       "unknown variant `success `, expected `success` or `error` at line 1 column 3"},
      {deserialize_tempo_analysis_status, R"(" ok")",
       "unknown variant ` ok`, expected `ok` or `tooShort` at line 1 column 1"},
      {deserialize_tempo_analysis_status, R"("")",
       "unknown variant ``, expected `ok` or `tooShort` at line 1 column 1"},
      {deserialize_probe_status, "\n\n  \"Error\"",
       "unknown variant `Error`, expected `success` or `error` at line 3 column 3"},
      // The end of the input.
      {deserialize_plugin_format, "", "EOF while parsing a value at line 1 column 1"},
      {deserialize_plugin_format, " \n ", "EOF while parsing a value at line 2 column 1"},
      // Values of other kinds.
      {deserialize_plugin_format, "null",
       "invalid type: null, expected variant identifier at "
       "line 1 column 1"},
      {deserialize_discovery_status, "true,",
       "invalid type: boolean `true`, expected variant identifier at line 1 column 1"},
      {deserialize_discovery_status, " false}",
       "invalid type: boolean `false`, expected variant identifier at line 1 column 2"},
      {deserialize_probe_status, "0",
       "invalid type: integer `0`, expected variant identifier at line 1 column 1"},
      {deserialize_probe_status, "-1.5e0, 2",
       "invalid type: floating point `-1.5`, expected variant identifier at line 1 column 1"},
      {deserialize_probe_status, "12abc",
       "invalid type: integer `12`, expected variant identifier at line 1 column 1"},
      {deserialize_tempo_analysis_status, R"(["ok"])",
       "invalid type: sequence, expected variant identifier at line 1 column 1"},
      {deserialize_tempo_analysis_status, R"({"ok": null})",
       "invalid type: map, expected variant identifier at line 1 column 1"},
      // Malformed values fail with the JSON reader's own texts.
      {deserialize_plugin_format, "nul", "EOF while parsing a value at line 1 column 3"},
      {deserialize_plugin_format, "nulx", "expected ident at line 1 column 4"},
      {deserialize_discovery_status, "fals", "EOF while parsing a value at line 1 column 4"},
      {deserialize_discovery_status, "\n tru e", "expected ident at line 2 column 5"},
      {deserialize_plugin_format, "x", "expected value at line 1 column 1"},
      {deserialize_plugin_format, " 01", "invalid number at line 1 column 3"},
      {deserialize_plugin_format, R"("vst3)", "EOF while parsing a string at line 1 column 5"},
      {deserialize_plugin_format, R"( "v\q")", "invalid escape at line 1 column 5"},
      {deserialize_plugin_format, "\"v\xFF\"", "invalid unicode code point at line 1 column 3"},
  };
  for (const Case& c : cases) {
    std::size_t position = 0;
    const auto read = c.reader(c.text, position);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
    EXPECT_EQ(position, 0u) << c.text;  // a failure moves nothing
  }
}

}  // namespace
}  // namespace daw::plugin
