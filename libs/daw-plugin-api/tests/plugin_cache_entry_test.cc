/*
 * Tests writing and reading a plug-in cache bundle entry. The cases cover the exact pretty text,
 * writing inside a larger document, refusing a path that is not UTF-8, and keeping a sink's
 * earlier failure. They also cover optional keys when reading, and the error text for bad input in
 * both buffered and text reading.
 */
#include "daw/plugin_api/plugin_cache_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "daw/core/json/io.h"
#include "plugin_json_test_support.h"

namespace daw::plugin {
namespace {

using plugin_test::error_in;
using plugin_test::kAllModes;
using plugin_test::mode_name;
using plugin_test::read_in;
using plugin_test::ReadMode;

// 64 KiB, far more than any entry here needs, so the cap never interferes.
constexpr std::size_t kRoomy = 1 << 16;

// Holds one plugin with only identifier, name, vendor and probed set, a Windows path with
// backslashes, and an error text, so that plugins, error and both numbers all differ from their
// empty values.
PluginCacheBundleEntry scanned_entry() {
  PluginInfo info;
  info.identifier = Vst3PluginIdentifier{"p", "c"};
  info.name = "N";
  info.vendor = "V";
  info.capabilities.probed = true;
  return {"C:\\Plug-Ins\\Pad.vst3", 1700000000123, 4096, {info}, "module failed to load"};
}

// The entry alone, pretty, through the checked writer.
Result<std::string> pretty(const PluginCacheBundleEntry& entry) {
  // Each call uses a fresh capped sink, so every result holds one entry and nothing else.
  json::CappedDocumentWriter sink(kRoomy);
  const Status written = write_bundle_entry_pretty(sink, entry);
  if (!written) return fail(written.error());
  return sink.take();
}

TEST(PluginCacheBundleEntry, WritesEveryKeyPretty) {
  // The largest u64 size and a zero time test both ends of the number range; an empty plugin list
  // gives [] and no error gives null.
  const PluginCacheBundleEntry empty{"/a.vst3", 0, 18446744073709551615u, {}, std::nullopt};
  EXPECT_EQ(pretty(empty).value(),
            "{\n"
            "  \"path\": \"/a.vst3\",\n"
            "  \"mtimeMs\": 0,\n"
            "  \"sizeBytes\": 18446744073709551615,\n"
            "  \"plugins\": [],\n"
            "  \"error\": null\n"
            "}");
  // Plugin fields that were never set still appear, as empty strings and false, and each backslash
  // in the path is doubled.
  EXPECT_EQ(pretty(scanned_entry()).value(),
            "{\n"
            "  \"path\": \"C:\\\\Plug-Ins\\\\Pad.vst3\",\n"
            "  \"mtimeMs\": 1700000000123,\n"
            "  \"sizeBytes\": 4096,\n"
            "  \"plugins\": [\n"
            "    {\n"
            "      \"identifier\": {\n"
            "        \"format\": \"vst3\",\n"
            "        \"path\": \"p\",\n"
            "        \"classId\": \"c\"\n"
            "      },\n"
            "      \"name\": \"N\",\n"
            "      \"vendor\": \"V\",\n"
            "      \"version\": \"\",\n"
            "      \"category\": \"\",\n"
            "      \"isInstrument\": false,\n"
            "      \"capabilities\": {\n"
            "        \"probed\": true\n"
            "      }\n"
            "    }\n"
            "  ],\n"
            "  \"error\": \"module failed to load\"\n"
            "}");
  // The same bytes as the generic pretty writer, and they read back equal.
  for (const PluginCacheBundleEntry& entry : {empty, scanned_entry()}) {
    const std::string text = pretty(entry).value();
    EXPECT_EQ(text, json::to_pretty(entry));
    for (const ReadMode mode : kAllModes) {
      EXPECT_EQ(read_in<PluginCacheBundleEntry>(mode, text).value(), entry) << mode_name(mode);
    }
  }
}

TEST(PluginCacheBundleEntry, WritesInsideTheCallersDocument) {
  // The writer goes into a plain string so the test can open an object and an array first.
  // write_bundle_entry must add only the entry, with separators and indentation taken from the
  // nesting.
  std::string out;
  json::Writer writer(out, json::Layout::pretty);
  writer.begin_object();
  writer.key("entries");
  writer.begin_array();
  ASSERT_TRUE(write_bundle_entry(writer, {"/a", 1, 2, {}, std::nullopt}));
  ASSERT_TRUE(write_bundle_entry(writer, {"/b", 3, 4, {}, "bad"}));
  writer.end_array();
  writer.end_object();
  EXPECT_EQ(out,
            "{\n  \"entries\": [\n"
            "    {\n      \"path\": \"/a\",\n      \"mtimeMs\": 1,\n      \"sizeBytes\": 2,\n"
            "      \"plugins\": [],\n      \"error\": null\n    },\n"
            "    {\n      \"path\": \"/b\",\n      \"mtimeMs\": 3,\n      \"sizeBytes\": 4,\n"
            "      \"plugins\": [],\n      \"error\": \"bad\"\n    }\n"
            "  ]\n}");
}

TEST(PluginCacheBundleEntry, RefusesAPathThatIsNotUtf8BeforeWritingAnything) {
  const char* invalid[] = {
      "\x80",                      // continuation byte without a lead
      "\xC0\x80",                  // overlong
      "\xC1\xBF",                  // overlong
      "\xE0\x80\x80",              // overlong
      "\xED\xA0\x80",              // surrogate
      "\xF4\x90\x80\x80",          // above U+10FFFF
      "\xF5\x80\x80\x80",          // no such lead byte
      "\xFF",                      // no such lead byte
      "/a\xE2\x82",                // cut short at the end
      "\xE2\x28\xA1",              // a lead followed by ASCII
      "/Plug-Ins/\xE9t\xE9.vst3",  // Latin-1 bytes
  };
  for (const char* path : invalid) {
    PluginCacheBundleEntry entry = scanned_entry();
    entry.path = path;
    json::CappedDocumentWriter sink(kRoomy);
    // A leading [ already in the sink shows that a refused entry adds nothing to what is there.
    ASSERT_TRUE(sink.write("[").has_value());
    const Status written = write_bundle_entry_pretty(sink, entry);
    ASSERT_FALSE(written) << path;
    EXPECT_EQ(written.error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(sink.buffer(), "[");

    std::string out;
    // The compact writer into a plain string must refuse the same path and leave the string empty.
    json::Writer writer(out, json::Layout::compact);
    EXPECT_FALSE(write_bundle_entry(writer, entry));
    EXPECT_EQ(out, "");
  }

  // Valid UTF-8 at the edges of each sequence length, plus the empty path, must be written and
  // read back unchanged.
  const char* valid[] = {
      "",
      "/a.vst3",
      "/Plug-Ins/\xC3\xA9t\xC3\xA9.vst3",  // é
      "\xE2\x82\xAC",                      // €
      "\xED\x9F\xBF",                      // U+D7FF, just below the surrogates
      "\xEF\xBF\xBF",                      // U+FFFF
      "\xF0\x9F\x8E\xB9",                  // U+1F3B9
      "\xF4\x8F\xBF\xBF",                  // U+10FFFF
  };
  for (const char* path : valid) {
    PluginCacheBundleEntry entry = scanned_entry();
    entry.path = path;
    const auto text = pretty(entry);
    ASSERT_TRUE(text) << path;
    EXPECT_EQ(json::read_text<PluginCacheBundleEntry>(*text).value(), entry) << path;
  }
}

TEST(PluginCacheBundleEntry, PassesOnTheSinksFailure) {
  // 30 bytes is too small for the scanned entry, so the sink fails partway through; what it keeps
  // stays within the 30 bytes.
  json::CappedDocumentWriter sink(30);
  json::Writer writer(sink, json::Layout::pretty);
  const Status first = write_bundle_entry(writer, scanned_entry());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "Project document exceeds maximum of 30 bytes");
  const std::string kept = sink.buffer();
  EXPECT_LE(kept.size(), 30u);
  // After a failure nothing more is written and the same failure comes back, whatever the entry.
  PluginCacheBundleEntry invalid = scanned_entry();
  invalid.path = "\xFF";
  // The invalid path would normally fail on UTF-8, but write_bundle_entry checks the writer's
  // state first. So the cap error comes back instead and the sink stays unchanged.
  for (const PluginCacheBundleEntry& next : {PluginCacheBundleEntry{"/x", 0, 0, {}, {}}, invalid}) {
    const Status again = write_bundle_entry(writer, next);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), first.error());
    EXPECT_EQ(sink.buffer(), kept);
  }
}

TEST(PluginCacheBundleEntry, ReadsWithDefaults) {
  // mtimeMs is the largest u64, to show that reading keeps all 64 bits; plugins and error take
  // their defaults when they are absent.
  const PluginCacheBundleEntry expected{"/a", 18446744073709551615u, 2, {}, std::nullopt};
  // Keys in any order, unknown keys skipped, an explicit null error and an empty plugins list, and
  // the array form with three or all five members must all read the same.
  const char* texts[] = {
      R"({"path": "/a", "mtimeMs": 18446744073709551615, "sizeBytes": 2})",
      R"({"sizeBytes": 2, "error": null, "plugins": [], "mtimeMs": 18446744073709551615,
          "path": "/a", "unknown": {"x": [1]}})",
      R"(["/a", 18446744073709551615, 2])",
      R"(["/a", 18446744073709551615, 2, [], null])",
  };
  for (const ReadMode mode : kAllModes) {
    for (const char* text : texts) {
      EXPECT_EQ(read_in<PluginCacheBundleEntry>(mode, text).value(), expected)
          << mode_name(mode) << ": " << text;
    }
  }
}

TEST(PluginCacheBundleEntry, ReadingErrors) {
  struct Case {
    const char* text;
    const char* buffered;
    const char* from_text;
  };
  // Each case gives the input, the error from reading a buffered document, and the error from
  // reading straight from text, which adds a 1-based line and column.
  const Case cases[] = {
      {R"({"path": "/a", "sizeBytes": 1})", "missing field `mtimeMs`",
       "missing field `mtimeMs` at line 1 column 1"},
      {R"(["/a", 1])", "invalid length 2, expected struct PluginCacheBundleEntry with 5 elements",
       "invalid length 2, expected struct PluginCacheBundleEntry with 5 elements at line 1 "
       "column 1"},
      {R"(["/a", 1, 2, [], null, 6])", "invalid length 6, expected 5 elements in sequence",
       "trailing characters at line 1 column 24"},
      {R"({"path": "/a", "mtimeMs": -1, "sizeBytes": 0})",
       "invalid value: integer `-1`, expected u64",
       "invalid value: integer `-1`, expected u64 at line 1 column 27"},
      {R"({"path": "/a", "mtimeMs": 1.0, "sizeBytes": 0})",
       "invalid type: floating point `1.0`, expected u64",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 27"},
      {R"({"path": "/a", "mtimeMs": "1", "sizeBytes": 0})",
       R"(invalid type: string "1", expected u64)",
       R"(invalid type: string "1", expected u64 at line 1 column 27)"},
      {R"({"path": "/a", "mtimeMs": 1, "sizeBytes": 0, "plugins": null})",
       "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence at line 1 column 57"},
      {R"({"path": null, "mtimeMs": 1, "sizeBytes": 0})", "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 10"},
      {R"({"path": "/a", "mtimeMs": 1, "sizeBytes": 0, "plugins": [{"name": "n"}]})",
       "missing field `identifier`", "missing field `identifier` at line 1 column 58"},
      {R"({"path": "/a", "path": "/b", "mtimeMs": 1, "sizeBytes": 0})", "duplicate field `path`",
       "duplicate field `path` at line 1 column 24"},
      {"[[]]", "invalid type: sequence, expected a string",
       "invalid type: sequence, expected a string at line 1 column 2"},
      {R"("x")", R"(invalid type: string "x", expected struct PluginCacheBundleEntry)",
       R"(invalid type: string "x", expected struct PluginCacheBundleEntry at line 1 column 1)"},
  };
  for (const Case& c : cases) {
    // For the six-member array, the buffered read counts the surplus, while text reading stops
    // after five members and reports the 6 at column 24 as trailing characters.
    EXPECT_EQ(error_in<PluginCacheBundleEntry>(ReadMode::buffered, c.text), c.buffered) << c.text;
    // Columns point at the value: in {"path": "/a", "mtimeMs": -1 ...} the -1 starts at column 27.
    // A missing field is reported at the opening brace, column 1.
    EXPECT_EQ(error_in<PluginCacheBundleEntry>(ReadMode::text, c.text), c.from_text) << c.text;
  }
}

}  // namespace
}  // namespace daw::plugin
