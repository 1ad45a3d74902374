/*
 * Tests how PluginCapabilities and PluginInfo are written as compact and pretty JSON, how they
 * read back in every ReadMode, and what error text each mode gives for bad input, plus the six
 * keys PluginParamInfo writes. Two builders, pad_info and some_capabilities, supply records that
 * the write tests compare against literal JSON and then pass back through read_in, which must
 * return an equal value. Reading accepts an object keyed by name or an array in field order. Error
 * tables go through expect_errors, which holds one expected text for each of the three modes.
 */
#include "daw/plugin_api/plugin_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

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

// Builds a VST3 record with every text field filled and is_instrument set, but capabilities left
// at default, so its JSON carries no capabilities key.
PluginInfo pad_info() {
  PluginInfo info;
  info.identifier = Vst3PluginIdentifier{"/Plug-Ins/Pad.vst3", "0123456789ABCDEF0123456789ABCDEF"};
  info.name = "Pad";
  info.vendor = "Acme";
  info.version = "1.2.0";
  info.category = "Instrument|Synth";
  info.is_instrument = true;
  return info;
}

// Sets both flags and two of the four bus counts, leaving eventOutputBuses and audioInputBuses at
// zero so the writer has to skip them.
PluginCapabilities some_capabilities() {
  PluginCapabilities capabilities;
  capabilities.ara = true;
  capabilities.probed = true;
  capabilities.event_input_buses = 1;
  capabilities.audio_output_buses = 2;
  return capabilities;
}

TEST(PluginCapabilities, WritesOnlyKeysThatDifferFromTheDefault) {
  // A default record counts as empty and writes as {} in both styles, with no newline even when
  // pretty.
  EXPECT_TRUE(PluginCapabilities{}.empty());
  EXPECT_EQ(json::to_compact(PluginCapabilities{}), "{}");
  EXPECT_EQ(json::to_pretty(PluginCapabilities{}), "{}");

  // Setting a single flag makes the record non-empty, and only that one key is written.
  PluginCapabilities probed_only;
  probed_only.probed = true;
  EXPECT_FALSE(probed_only.empty());
  EXPECT_EQ(json::to_compact(probed_only), R"({"probed":true})");

  // Keys follow field order, ara, probed, eventInputBuses, eventOutputBuses, audioInputBuses,
  // audioOutputBuses, and a zero count is left out even when it sits between written keys.
  EXPECT_EQ(json::to_compact(some_capabilities()),
            R"({"ara":true,"probed":true,"eventInputBuses":1,"audioOutputBuses":2})");
  // The aggregate order matches that key order; 65535, the largest u16, is still written as a
  // plain integer.
  const PluginCapabilities full{true, true, 1, 2, 3, 65535};
  EXPECT_EQ(json::to_pretty(full),
            "{\n  \"ara\": true,\n  \"probed\": true,\n  \"eventInputBuses\": 1,\n"
            "  \"eventOutputBuses\": 2,\n  \"audioInputBuses\": 3,\n"
            "  \"audioOutputBuses\": 65535\n}");
  // Both the compact and the pretty text of each record, including the bare {}, must read back
  // equal in all three modes.
  for (const PluginCapabilities& written : {PluginCapabilities{}, probed_only, full}) {
    for (const ReadMode mode : kAllModes) {
      EXPECT_EQ(read_in<PluginCapabilities>(mode, json::to_compact(written)).value(), written);
      EXPECT_EQ(read_in<PluginCapabilities>(mode, json::to_pretty(written)).value(), written);
    }
  }
}

TEST(PluginCapabilities, ReadsObjectAndArrayForms) {
  struct Case {
    const char* text;
    PluginCapabilities expected;
  };
  // The array form gives fields in aggregate order and may stop early, leaving the rest at
  // default, so [true] sets only ara and [] equals {}; object keys may come in any order.
  const Case cases[] = {
      {"{}", {}},
      {"[]", {}},
      {"[true]", {true, false, 0, 0, 0, 0}},
      {"[false, true, 1, 2, 3, 65535]", {false, true, 1, 2, 3, 65535}},
      {R"({"audioOutputBuses": 65535, "ara": true})", {true, false, 0, 0, 0, 65535}},
      // Unknown keys are passed over whatever they hold.
      {R"({"future": {"x": [1, {"y": null}]}, "probed": true, "other": [[]], "n": -1.5})",
       {false, true, 0, 0, 0, 0}},
  };
  for (const ReadMode mode : kAllModes) {
    for (const Case& c : cases) {
      EXPECT_EQ(read_in<PluginCapabilities>(mode, c.text).value(), c.expected)
          << mode_name(mode) << ": " << c.text;
    }
  }
}

TEST(PluginCapabilities, ReadingErrors) {
  // Only text mode adds a line and column. Parsed mode reports nothing for a repeated key. A
  // seven-item array fails three ways: a length error, a fewer-elements error, or trailing
  // characters after the sixth item. 1e2 is read as floating point 100.0, so an exponent form is
  // refused for a bus count.
  const ErrorCase cases[] = {
      {R"({"eventInputBuses": 65536})", "invalid value: integer `65536`, expected u16",
       "invalid value: integer `65536`, expected u16",
       "invalid value: integer `65536`, expected u16 at line 1 column 21"},
      {R"({"audioInputBuses": -1})", "invalid value: integer `-1`, expected u16",
       "invalid value: integer `-1`, expected u16",
       "invalid value: integer `-1`, expected u16 at line 1 column 21"},
      {R"({"audioOutputBuses": 1.5})", "invalid type: floating point `1.5`, expected u16",
       "invalid type: floating point `1.5`, expected u16",
       "invalid type: floating point `1.5`, expected u16 at line 1 column 22"},
      {R"({"eventOutputBuses": 1e2})", "invalid type: floating point `100.0`, expected u16",
       "invalid type: floating point `100.0`, expected u16",
       "invalid type: floating point `100.0`, expected u16 at line 1 column 22"},
      {R"({"ara": null})", "invalid type: null, expected a boolean",
       "invalid type: null, expected a boolean",
       "invalid type: null, expected a boolean at line 1 column 9"},
      {R"({"probed": 1})", "invalid type: integer `1`, expected a boolean",
       "invalid type: integer `1`, expected a boolean",
       "invalid type: integer `1`, expected a boolean at line 1 column 12"},
      {R"({"ara": true, "ara": false})", "duplicate field `ara`", "",
       "duplicate field `ara` at line 1 column 22"},
      {R"([true, "no"])", R"(invalid type: string "no", expected a boolean)",
       R"(invalid type: string "no", expected a boolean)",
       R"(invalid type: string "no", expected a boolean at line 1 column 8)"},
      {"[false, false, 1, 2, 3, 4, 5]", "invalid length 7, expected 6 elements in sequence",
       "invalid length 7, expected fewer elements in array",
       "trailing characters at line 1 column 28"},
      {R"("x")", R"(invalid type: string "x", expected struct PluginCapabilities)",
       R"(invalid type: string "x", expected struct PluginCapabilities)",
       R"(invalid type: string "x", expected struct PluginCapabilities at line 1 column 1)"},
  };
  expect_errors<PluginCapabilities>(cases);
}

TEST(PluginInfo, WritesCapabilitiesOnlyWhenNotEmpty) {
  // bare keeps default capabilities, so its text ends at isInstrument.
  const PluginInfo bare = pad_info();
  const char* bare_compact =
      R"({"identifier":{"format":"vst3","path":"/Plug-Ins/Pad.vst3",)"
      R"("classId":"0123456789ABCDEF0123456789ABCDEF"},"name":"Pad","vendor":"Acme",)"
      R"("version":"1.2.0","category":"Instrument|Synth","isInstrument":true})";
  EXPECT_EQ(json::to_compact(bare), bare_compact);

  PluginInfo capable = pad_info();
  capable.capabilities = some_capabilities();
  // Cutting the closing brace from bare_compact and appending shows that capabilities is written
  // last, right after isInstrument.
  EXPECT_EQ(json::to_compact(capable),
            std::string(bare_compact, std::string_view(bare_compact).size() - 1) +
                R"(,"capabilities":{"ara":true,"probed":true,"eventInputBuses":1,)"
                R"("audioOutputBuses":2}})");
  EXPECT_EQ(json::to_pretty(capable),
            "{\n"
            "  \"identifier\": {\n"
            "    \"format\": \"vst3\",\n"
            "    \"path\": \"/Plug-Ins/Pad.vst3\",\n"
            "    \"classId\": \"0123456789ABCDEF0123456789ABCDEF\"\n"
            "  },\n"
            "  \"name\": \"Pad\",\n"
            "  \"vendor\": \"Acme\",\n"
            "  \"version\": \"1.2.0\",\n"
            "  \"category\": \"Instrument|Synth\",\n"
            "  \"isInstrument\": true,\n"
            "  \"capabilities\": {\n"
            "    \"ara\": true,\n"
            "    \"probed\": true,\n"
            "    \"eventInputBuses\": 1,\n"
            "    \"audioOutputBuses\": 2\n"
            "  }\n"
            "}");

  // Empty texts and false are written all the same.
  PluginInfo minimal;
  // The identifier is written as an object with format first, then path and classId, however short
  // those texts are.
  minimal.identifier = Vst3PluginIdentifier{"p", "c"};
  minimal.name = "N";
  minimal.vendor = "V";
  EXPECT_EQ(json::to_compact(minimal),
            R"({"identifier":{"format":"vst3","path":"p","classId":"c"},"name":"N","vendor":"V",)"
            R"("version":"","category":"","isInstrument":false})");
  EXPECT_EQ(json::to_pretty(minimal),
            "{\n  \"identifier\": {\n    \"format\": \"vst3\",\n    \"path\": \"p\",\n"
            "    \"classId\": \"c\"\n  },\n  \"name\": \"N\",\n  \"vendor\": \"V\",\n"
            "  \"version\": \"\",\n  \"category\": \"\",\n  \"isInstrument\": false\n}");

  // All three records, with and without capabilities, must survive a write and a read in every
  // mode.
  for (const PluginInfo& written : {bare, capable, minimal}) {
    for (const ReadMode mode : kAllModes) {
      EXPECT_EQ(read_in<PluginInfo>(mode, json::to_compact(written)).value(), written);
      EXPECT_EQ(read_in<PluginInfo>(mode, json::to_pretty(written)).value(), written);
    }
  }

  // Lists are plain arrays of the records.
  EXPECT_EQ(json::to_compact(std::vector<PluginInfo>{minimal, minimal}),
            "[" + json::to_compact(minimal) + "," + json::to_compact(minimal) + "]");
}

TEST(PluginInfo, ReadsDefaultsForLeftOutValues) {
  // expected leaves is_instrument false and capabilities at default, which is what a record
  // lacking those keys must read as.
  PluginInfo expected;
  expected.identifier = Vst3PluginIdentifier{"p", "c"};
  expected.name = "n";
  expected.vendor = "v";
  expected.version = "2";
  expected.category = "Fx";
  // The array form nests the identifier as [format, path, classId] and lists fields in declaration
  // order; the object form takes keys in any order and the identifier in object or array form.
  const char* texts[] = {
      // A cached record from before "isInstrument" and "capabilities".
      R"({"identifier": {"format": "vst3", "path": "p", "classId": "c"}, "name": "n",
          "vendor": "v", "version": "2", "category": "Fx"})",
      R"([["vst3", "p", "c"], "n", "v", "2", "Fx"])",
      // Unknown keys with nested values are passed over.
      R"({"category": "Fx", "extra": [{"a": [1, 2]}, null], "vendor": "v", "version": "2",
          "more": {"b": {}}, "name": "n", "identifier": ["vst3", "p", "c"]})",
  };
  for (const ReadMode mode : kAllModes) {
    for (const char* text : texts) {
      EXPECT_EQ(read_in<PluginInfo>(mode, text).value(), expected) << mode_name(mode) << text;
    }
    // Without "version" and "category" too; the array of the three required values.
    PluginInfo three = expected;
    three.version.clear();
    three.category.clear();
    // Both the three-item array and an object with its keys out of order read as that record.
    EXPECT_EQ(read_in<PluginInfo>(mode, R"([["vst3", "p", "c"], "n", "v"])").value(), three);
    EXPECT_EQ(read_in<PluginInfo>(
                  mode, R"({"vendor": "v", "name": "n", "identifier": ["vst3", "p", "c"]})")
                  .value(),
              three);
    // The full array form, capabilities given as an array as well.
    PluginInfo full = expected;
    // In the array form, item six is isInstrument and item seven is capabilities, itself a short
    // array in which [false, true] sets only probed.
    full.is_instrument = true;
    full.capabilities.probed = true;
    EXPECT_EQ(read_in<PluginInfo>(
                  mode, R"([["vst3", "p", "c"], "n", "v", "2", "Fx", true, [false, true]])")
                  .value(),
              full);
  }
}

TEST(PluginInfo, ReadingErrors) {
  // In the text column numbers, a key after the three required keys starts at column 62.
  const ErrorCase cases[] = {
      {R"({"identifier": ["vst3","p","c"], "name": "n"})", "missing field `vendor`",
       "missing field `vendor`", "missing field `vendor` at line 1 column 1"},
      // Required keys are checked in declaration order.
      {R"({"vendor": "v"})", "missing field `identifier`", "missing field `identifier`",
       "missing field `identifier` at line 1 column 1"},
      {R"({"identifier": ["vst3","p","c"], "vendor": "v"})", "missing field `name`",
       "missing field `name`", "missing field `name` at line 1 column 1"},
      // Null is not "left out".
      {R"({"identifier": ["vst3","p","c"], "name": "n", "vendor": "v", "version": null})",
       "invalid type: null, expected a string", "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 73"},
      {R"({"identifier": ["vst3","p","c"], "name": "n", "vendor": "v", "capabilities": null})",
       "invalid type: null, expected struct PluginCapabilities",
       "invalid type: null, expected struct PluginCapabilities",
       "invalid type: null, expected struct PluginCapabilities at line 1 column 78"},
      {R"({"identifier": ["vst3","p","c"], "name": "n", "vendor": "v", "isInstrument": "true"})",
       R"(invalid type: string "true", expected a boolean)",
       R"(invalid type: string "true", expected a boolean)",
       R"(invalid type: string "true", expected a boolean at line 1 column 78)"},
      {R"({"identifier": ["vst3","p","c"], "name": "n", "vendor": "v", "name": "m"})",
       "duplicate field `name`", "", "duplicate field `name` at line 1 column 70"},
      // Nested failures reach the caller unchanged.
      {R"({"identifier": {"format": "VST3", "path": "p", "classId": "c"}, )"
       R"("name": "n", "vendor": "v"})",
       "unknown variant `VST3`, expected `vst3`", "unknown variant `VST3`, expected `vst3`",
       "unknown variant `VST3`, expected `vst3` at line 1 column 27"},
      {R"({"identifier": ["vst3","p","c"], "name": "n", "vendor": "v", )"
       R"("capabilities": {"audioInputBuses": 65536}})",
       "invalid value: integer `65536`, expected u16",
       "invalid value: integer `65536`, expected u16",
       "invalid value: integer `65536`, expected u16 at line 1 column 98"},
      {R"([["vst3","p","c"], "n"])", "invalid length 2, expected struct PluginInfo with 7 elements",
       "invalid length 2, expected struct PluginInfo with 7 elements",
       "invalid length 2, expected struct PluginInfo with 7 elements at line 1 column 1"},
      {"[]", "invalid length 0, expected struct PluginInfo with 7 elements",
       "invalid length 0, expected struct PluginInfo with 7 elements",
       "invalid length 0, expected struct PluginInfo with 7 elements at line 1 column 1"},
      {R"([["vst3","p","c"], "n", "v", null])", "invalid type: null, expected a string",
       "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 30"},
      {R"([["vst3","p","c"], "n", "v", "1", "c", false, {}, 8])",
       "invalid length 8, expected 7 elements in sequence",
       "invalid length 8, expected fewer elements in array",
       "trailing characters at line 1 column 51"},
      {"5", "invalid type: integer `5`, expected struct PluginInfo",
       "invalid type: integer `5`, expected struct PluginInfo",
       "invalid type: integer `5`, expected struct PluginInfo at line 1 column 1"},
  };
  expect_errors<PluginInfo>(cases);
}

TEST(PluginParamInfo, WritesAllSixKeys) {
  // UINT32_MAX shows paramId is written as an unsigned 32-bit number, with no wrap to a negative
  // value.
  PluginParamInfo param{std::numeric_limits<std::uint32_t>::max(), "Cutoff", "Hz", 0.5f, 0, true};
  EXPECT_EQ(json::to_compact(param),
            R"({"paramId":4294967295,"name":"Cutoff","unit":"Hz","defaultNormalized":0.5,)"
            R"("stepCount":0,"canAutomate":true})");

  struct Case {
    float value;
    const char* written;
  };
  // Whole floats keep a .0, 0.1f writes as 0.1, and NaN and both infinities write as null, since
  // JSON has no text for them.
  const Case cases[] = {
      {1.0f, "1.0"},
      {0.0f, "0.0"},
      {0.1f, "0.1"},
      {std::nanf(""), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    // Every other field is fixed, so only the defaultNormalized text changes from case to case.
    const PluginParamInfo step{7, "Mode", "", c.value, 3, false};
    EXPECT_EQ(json::to_compact(step),
              std::string(R"({"paramId":7,"name":"Mode","unit":"","defaultNormalized":)") +
                  c.written + R"(,"stepCount":3,"canAutomate":false})");
  }
}

}  // namespace
}  // namespace daw::plugin
