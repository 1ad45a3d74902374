/*
 * Tests for reading a bundle's moduleinfo.json. relax_module_info_text removes line comments and
 * trailing commas outside strings, and the result is then parsed strictly as JSON.
 * read_module_info tries Contents/Resources/moduleinfo.json first and Contents/moduleinfo.json
 * second; the first file that parses with at least one well-formed class wins.
 * module_info_to_plugin_infos keeps only the audio-module classes, upper-cases class IDs, takes
 * the factory vendor when a class vendor is empty, joins subcategories with '|' and marks
 * instruments.
 */
#include "daw/plugin_vst3/module_info.h"

#include <gtest/gtest.h>

#include <string>

#include "vst3_test_support.h"

namespace daw::vst3 {
namespace {

using testing::TempFolder;
using testing::test_bundle;
using testing::write_file;

TEST(ModuleInfoRelax, DropsLineCommentsAndTrailingCommasOutsideStrings) {
  struct Case {
    const char* text;
    const char* relaxed;
  };
  // A comma is dropped only when white space and then a closing bracket follow it. A comma before
  // a comment, or before the end of the text, is kept. Comment text is cut up to the newline, and
  // the newline stays. Escaped quotes do not end a string. Block comments pass through unchanged.
  const Case cases[] = {
      {"{\"a\": 1 // note\n}", "{\"a\": 1 \n}"},
      {"[1, 2,]", "[1, 2]"},
      {"[1, 2, \n ]", "[1, 2 \n ]"},
      {"{\"url\": \"https://x.invalid/a//b\"}", "{\"url\": \"https://x.invalid/a//b\"}"},
      {"{\"q\": \"say \\\"//\\\" here,}\"}", "{\"q\": \"say \\\"//\\\" here,}\"}"},
      {"[1, // c\n]", "[1, \n]"},              // a comment keeps the comma: the parse fails later
      {"[1 /* block */]", "[1 /* block */]"},  // copied: the parse fails later
      {"[1] // to the end", "[1] "},
      {"[1,   ", "[1,   "},         // only white space to the end: kept
      {"[1,\u00A0]", "[1\u00A0]"},  // any Unicode white space looks ahead
      {"a/b", "a/b"},
      {"\"unterminated // string", "\"unterminated // string"},
  };
  // Relaxing never fails; text it cannot fix is passed on for the parser to reject.
  for (const Case& c : cases)
    EXPECT_EQ(relax_module_info_text(c.text), c.relaxed) << c.text;
}

// A hand-written file: a comment, trailing commas, an empty class vendor, a short CID, a CID that
// is not hex, an unknown key holding null, and a class given as an array.
constexpr const char* kGood = R"({
  // written by hand
  "Factory Info": {"Vendor": "Acme", "URL": "https://acme.invalid//x"},
  "Classes": [
    {"CID": "abcdef0123456789abcdef0123456789", "Category": "Audio Module Class",
     "Name": "Delay", "Vendor": "", "Version": "1.2", "Sub Categories": ["Fx", "Delay",],},
    {"CID": "11", "Category": "Component Controller Class", "Name": "Delay Controller"},
    {"CID": "Not-Hex", "Category": "Audio Module Class", "Name": "Keys", "Vendor": "Other",
     "Sub Categories": ["Instrument"], "Snapshots": [{"x": null}]},
    ["22", "Audio Module Class"],
  ],
})";

TEST(ModuleInfo, ReadsTheRelaxedFileAndListsAudioModules) {
  TempFolder folder;
  const auto bundle = folder / "Acme.vst3";
  write_file(bundle / "Contents" / "Resources" / "moduleinfo.json", kGood);
  const auto info = read_module_info(bundle);
  ASSERT_TRUE(info);
  // All four classes are read, including the array-form one.
  ASSERT_EQ(info->classes.size(), 4u);

  const auto plugins = module_info_to_plugin_infos(*info, bundle);
  // The controller class is dropped, which leaves three audio modules.
  ASSERT_EQ(plugins.size(), 3u);
  const auto& delay = plugins[0];
  // The CID is upper-cased, and the bundle path becomes the identifier's path.
  EXPECT_EQ(std::get<plugin::Vst3PluginIdentifier>(delay.identifier).class_id,
            "ABCDEF0123456789ABCDEF0123456789");
  EXPECT_EQ(std::get<plugin::Vst3PluginIdentifier>(delay.identifier).path, bundle.string());
  EXPECT_EQ(delay.name, "Delay");
  EXPECT_EQ(delay.vendor, "Acme");  // empty class vendor: the factory's
  EXPECT_EQ(delay.version, "1.2");
  // The subcategories "Fx" and "Delay" join as "Fx|Delay".
  EXPECT_EQ(delay.category, "Fx|Delay");
  EXPECT_FALSE(delay.is_instrument);
  EXPECT_EQ(delay.capabilities, plugin::PluginCapabilities{});

  // A CID that is not hex is still kept; it is only upper-cased.
  EXPECT_EQ(std::get<plugin::Vst3PluginIdentifier>(plugins[1].identifier).class_id, "NOT-HEX");
  EXPECT_EQ(plugins[1].vendor, "Other");
  // The "Instrument" subcategory sets is_instrument.
  EXPECT_TRUE(plugins[1].is_instrument);
  EXPECT_EQ(plugins[2].name, "");  // array form, no name
  EXPECT_EQ(plugins[2].category, "");
}

// Each first file is unusable on its own, so the read fails until the second file exists. Strict
// parsing rejects a byte-order mark, invalid UTF-8, duplicate keys, text after the value, null or
// wrongly typed fields, and missing CID or Category. An empty class list also counts as unusable.
TEST(ModuleInfo, UnusableFilesFallBackToTheSecondPlace) {
  const std::string fallback =
      R"({"Classes": [{"CID": "01", "Category": "Audio Module Class", "Name": "Second"}]})";
  struct Case {
    const char* why;
    std::string first;
  };
  const Case cases[] = {
      {"empty class list", R"({"Classes": []})"},
      {"no classes key", R"({"Factory Info": {"Vendor": "x"}})"},
      {"block comment", R"({/* no */ "Classes": [{"CID": "1", "Category": "c"}]})"},
      {"comment keeps a comma", "{\"Classes\": [{\"CID\": \"1\", \"Category\": \"c\"}, // x\n]}"},
      {"byte-order mark", "\xEF\xBB\xBF{\"Classes\": [{\"CID\": \"1\", \"Category\": \"c\"}]}"},
      {"invalid UTF-8", "{\"Classes\": [{\"CID\": \"\xFF\", \"Category\": \"c\"}]}"},
      {"missing CID", R"({"Classes": [{"Category": "Audio Module Class"}]})"},
      {"missing Category", R"({"Classes": [{"CID": "1"}]})"},
      {"null name", R"({"Classes": [{"CID": "1", "Category": "c", "Name": null}]})"},
      {"wrong type", R"({"Classes": [{"CID": 1, "Category": "c"}]})"},
      {"duplicate key", R"({"Classes": [{"CID": "1", "CID": "2", "Category": "c"}]})"},
      {"text after the value", R"({"Classes": [{"CID": "1", "Category": "c"}]} x)"},
      {"not JSON", "moduleinfo"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh folder, so a second file from an earlier case cannot leak in.
    TempFolder folder;
    const auto bundle = folder / "B.vst3";
    write_file(bundle / "Contents" / "Resources" / "moduleinfo.json", c.first);
    EXPECT_FALSE(read_module_info(bundle)) << c.why;
    write_file(bundle / "Contents" / "moduleinfo.json", fallback);
    const auto info = read_module_info(bundle);
    ASSERT_TRUE(info) << c.why;
    EXPECT_EQ(info->classes[0].name, "Second") << c.why;
  }
}

TEST(ModuleInfo, TheFirstUsablePlaceWinsEvenWithoutAudioModules) {
  TempFolder folder;
  const auto bundle = folder / "B.vst3";
  write_file(bundle / "Contents" / "Resources" / "moduleinfo.json",
             R"({"Classes": [{"CID": "1", "Category": "Component Controller Class"}]})");
  write_file(bundle / "Contents" / "moduleinfo.json",
             R"({"Classes": [{"CID": "2", "Category": "Audio Module Class"}]})");
  // The Resources file parses with one class, so it wins, and the second file is never read.
  const auto info = read_module_info(bundle);
  ASSERT_TRUE(info);
  // The winning file has only a controller class, so no plug-ins are listed.
  EXPECT_TRUE(module_info_to_plugin_infos(*info, bundle).empty());
  // A bundle with neither file gives an error.
  EXPECT_FALSE(read_module_info(folder / "Missing.vst3"));
}

TEST(ModuleInfo, TheManyClassesBundleDescribesItsFortyClasses) {
  const auto bundle = test_bundle("KvlManyClasses");
  const auto info = read_module_info(bundle);
  ASSERT_TRUE(info);
  const auto plugins = module_info_to_plugin_infos(*info, bundle);
  // Every one of the forty classes is an audio module, so each one becomes a plug-in.
  ASSERT_EQ(plugins.size(), 40u);
  EXPECT_EQ(std::get<plugin::Vst3PluginIdentifier>(plugins[39].identifier).class_id,
            "4B564C4D414E59434C41535300000027");
  EXPECT_EQ(plugins[39].name, "Korvanel Many 39");
  // The vendor and category come from the test bundle's module info.
  EXPECT_EQ(plugins[0].vendor, "korvanel tests");
  EXPECT_EQ(plugins[0].category, "Fx");
}

}  // namespace
}  // namespace daw::vst3
