/*
 * Checks how MidiMappingDefinition and its parts (device key, channel selector, CC message, target
 * variant, takeover text, range and invert) are read from and written to JSON. A definition has an
 * object form with named keys and a positional array form of seven elements, and each is read
 * under the buffered, parsed and text read modes. The modes differ only where the tests say so:
 * buffered rejects repeated keys and takes variant tags by index, while parsed keeps the last
 * repeated key. Written bytes are pinned exactly, round trips must return equal values, and
 * takeover and scope texts are checked against their enums.
 */
#include "korvanel/project/midi_mapping_definition.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "daw/core/json/io.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using daw::json::ReadMode;
using daw::midi::TakeoverMode;
using record_tests::expect_mode_errors;
using record_tests::kBothModes;
using record_tests::ModeErrorCase;
using record_tests::read_in;

// Builds a CC source from device, channel and controller number; a nullopt device is written as an
// explicit null deviceKey, as WrittenBytes shows.
MidiMappingSource cc_source(std::optional<std::string> device, MidiChannelSelector channel,
                            std::uint8_t number) {
  return {std::move(device), channel, MidiMappingCc{number}};
}

// Builds a parameter target whose kind is always "gain"; only the track id varies between tests.
AutomationTarget gain_of(std::string track_id) {
  AutomationTarget target;
  target.track_id = std::move(track_id);
  target.kind = "gain";
  return target;
}

// With only the id present, every optional member stays empty and compares equal to a
// default-built definition.
TEST(MidiMappingDefinition, OnlyAnIdReadsWithoutSourceAndTarget) {
  for (const ReadMode mode : {ReadMode::buffered, ReadMode::parsed, ReadMode::text}) {
    // The unknown "note" key is skipped in all three modes rather than failing the read.
    const auto read = read_in<MidiMappingDefinition>(mode, R"({"id": "m1", "note": [1, {}]})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, MidiMappingDefinition{.id = "m1"});
    // An absent takeover text falls back to Pickup, not to the first enum value, Jump.
    EXPECT_EQ(read->takeover_mode(), TakeoverMode::Pickup);
    // Null stands for none in every optional key.
    EXPECT_EQ(read_in<MidiMappingDefinition>(
                  mode, R"({"id": "m1", "source": null, "target": null, "takeover": null,
                            "rangeMin": null, "rangeMax": null, "invert": null})")
                  .value(),
              MidiMappingDefinition{.id = "m1"});
    // The array form must still give all seven slots, filled with null; shorter arrays fail in
    // ReadingErrors.
    EXPECT_EQ(read_in<MidiMappingDefinition>(mode, R"(["m1", null, null, null, null, null, null])")
                  .value(),
              MidiMappingDefinition{.id = "m1"});
  }
}

TEST(MidiMappingDefinition, ReadsEveryPartInBothForms) {
  // Positional order is id, source, target, takeover, rangeMin, rangeMax, invert, the same order
  // the array form uses.
  MidiMappingDefinition expected{"m1",
                                 cc_source("nanoKONTROL2", MidiChannelSelector::only(9), 7),
                                 MidiMappingParameterTarget{gain_of("t1")},
                                 "scaled",
                                 -3.0,
                                 1.0,
                                 false};
  // Keys are deliberately shuffled at every level to show that the object form matches by name,
  // not by position.
  const char* object = R"({"invert": false, "rangeMax": 1, "rangeMin": -3, "takeover": "scaled",
      "target": {"parameter": {"trackId": "t1", "kind": "gain"}, "kind": "parameter"},
      "source": {"message": {"number": 7, "type": "cc"}, "channel": 9,
                 "deviceKey": "nanoKONTROL2"},
      "id": "m1"})";
  // In the array form the source is [device, channel, message], the message is [tag, number] and
  // the target is [tag, payload].
  const char* array = R"(["m1", ["nanoKONTROL2", 9, ["cc", 7]],
      ["parameter", ["t1", "gain"]], "scaled", -3, 1, false])";
  for (const ReadMode mode : {ReadMode::buffered, ReadMode::parsed, ReadMode::text}) {
    for (const char* text : {object, array}) {
      const auto read = read_in<MidiMappingDefinition>(mode, text);
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, expected) << text;
      // The text "scaled" must map to Scaled through takeover_mode().
      EXPECT_EQ(read->takeover_mode(), TakeoverMode::Scaled);
    }
  }
}

// The cases cover edge values that must survive unchanged: channel 0 and 255, an empty device
// string, the capitalised takeover "Jump" kept as raw text, rangeMin above rangeMax, a tiny double
// and escaped quotes in a track id.
TEST(MidiMappingDefinition, RoundTripsCompactAndPretty) {
  const std::vector<MidiMappingDefinition> mappings = {
      {.id = "only-id"},
      {.id = "all", .source = cc_source(std::nullopt, MidiChannelSelector::all(), 1)},
      {.id = "command",
       .source = cc_source("Port 1", MidiChannelSelector::only(16), 127),
       .target = MidiMappingCommandTarget{"transport_play"},
       .takeover = "jump",
       .invert = true},
      {"macro", cc_source("", MidiChannelSelector::only(0), 255), MidiMappingMacroTarget{"m7"},
       "Jump", 0.25, -2.5, false},
      {.id = "param", .target = MidiMappingParameterTarget{gain_of("t \"2\"")}, .range_min = 1e-9},
  };
  // Both writers must produce text that reads back to the same vector, so neither may lose
  // precision or escaping.
  const std::string compact = daw::json::to_compact(mappings);
  const std::string pretty = daw::json::to_pretty(mappings);
  for (const ReadMode mode : kBothModes) {
    EXPECT_EQ(read_in<std::vector<MidiMappingDefinition>>(mode, compact).value(), mappings);
    EXPECT_EQ(read_in<std::vector<MidiMappingDefinition>>(mode, pretty).value(), mappings);
  }
  // Read back from the written text, the array form of each definition reads the same.
  for (const MidiMappingDefinition& mapping : mappings) {
    // This also exercises the text mode, which the loop above takes from kBothModes rather than
    // listing it.
    const std::string text = daw::json::to_compact(mapping);
    EXPECT_EQ(read_in<MidiMappingDefinition>(ReadMode::text, text).value(), mapping) << text;
  }
}

TEST(MidiMappingDefinition, WrittenBytes) {
  using daw::json::to_compact;
  // An absent optional member is left out of the object entirely; it is not written as null.
  EXPECT_EQ(to_compact(MidiMappingDefinition{.id = "m1"}), R"({"id":"m1"})");
  // Inside a source, the missing device is written as null, and the all-channels selector is
  // written as the string "all".
  EXPECT_EQ(to_compact(MidiMappingDefinition{
                .id = "m1", .source = cc_source(std::nullopt, MidiChannelSelector::all(), 7)}),
            R"({"id":"m1","source":{"deviceKey":null,"channel":"all",)"
            R"("message":{"type":"cc","number":7}}})");
  EXPECT_EQ(to_compact(MidiMappingDefinition{
                .id = "m1", .source = cc_source("Port", MidiChannelSelector::only(9), 74)}),
            R"({"id":"m1","source":{"deviceKey":"Port","channel":9,)"
            R"("message":{"type":"cc","number":74}}})");
  // The target tag "kind" is written before its payload, and key order follows the struct order,
  // not the alphabet.
  EXPECT_EQ(
      to_compact(
          MidiMappingDefinition{.id = "m1", .target = MidiMappingParameterTarget{gain_of("t1")}}),
      R"({"id":"m1","target":{"kind":"parameter","parameter":{"trackId":"t1","kind":"gain"}}})");
  // Whole-number doubles keep a ".0", so 0.0 and 1.0 are written as floats and not as integers.
  EXPECT_EQ(to_compact(MidiMappingDefinition{"m1", std::nullopt, MidiMappingCommandTarget{"undo"},
                                             "jump", 0.0, 1.0, false}),
            R"({"id":"m1","target":{"kind":"command","command":"undo"},"takeover":"jump",)"
            R"("rangeMin":0.0,"rangeMax":1.0,"invert":false})");
  EXPECT_EQ(to_compact(MidiMappingDefinition{.id = "m1", .target = MidiMappingMacroTarget{"x"}}),
            R"({"id":"m1","target":{"kind":"macro","macroId":"x"}})");
  // Pretty output uses two-space indents and ": " between key and value, with no newline after the
  // closing brace.
  EXPECT_EQ(daw::json::to_pretty(MidiMappingDefinition{
                .id = "m1", .source = cc_source(std::nullopt, MidiChannelSelector::only(9), 7)}),
            "{\n"
            "  \"id\": \"m1\",\n"
            "  \"source\": {\n"
            "    \"deviceKey\": null,\n"
            "    \"channel\": 9,\n"
            "    \"message\": {\n"
            "      \"type\": \"cc\",\n"
            "      \"number\": 7\n"
            "    }\n"
            "  }\n"
            "}");
}

// A channel is any u8; 0 and 255 are accepted, so no 1 to 16 MIDI range is enforced here.
TEST(MidiChannelSelector, ReadsAllAndChannelNumbers) {
  struct Case {
    const char* text;
    MidiChannelSelector expected;
  };
  const Case cases[] = {
      {R"("all")", MidiChannelSelector::all()},
      {"0", MidiChannelSelector::only(0)},
      {"16", MidiChannelSelector::only(16)},
      {"255", MidiChannelSelector::only(255)},
  };
  for (const ReadMode mode : kBothModes) {
    for (const Case& c : cases) {
      EXPECT_EQ(read_in<MidiChannelSelector>(mode, c.text).value(), c.expected) << c.text;
    }
  }
}

TEST(MidiChannelSelector, ErrorTexts) {
  // Shared tail of every wrong-JSON-type message; each row below adds the type it actually found.
  constexpr const char* kWrongType = R"(, expected a channel number (u8) or the string "all")";
  const std::string texts[] = {
      std::string("invalid type: floating point `1.0`") + kWrongType,
      std::string("invalid type: floating point `1.5`") + kWrongType,
      std::string("invalid type: boolean `true`") + kWrongType,
      std::string("invalid type: null") + kWrongType,
      std::string("invalid type: sequence") + kWrongType,
      std::string("invalid type: map") + kWrongType,
  };
  // A number outside 0 to 255 gives a range message, and a string other than exact lowercase "all"
  // (including "All", "1" and "") gives the expected-"all" message.
  const ModeErrorCase cases[] = {
      {"256", nullptr, "channel out of u8 range"},
      {"300", nullptr, "channel out of u8 range"},
      {"-1", nullptr, "channel out of u8 range"},
      {R"("All")", nullptr, R"(expected "all")"},
      {R"("ALL")", nullptr, R"(expected "all")"},
      {R"("1")", nullptr, R"(expected "all")"},
      {R"("")", nullptr, R"(expected "all")"},
      {"1.0", nullptr, texts[0].c_str()},
      {"1.5", nullptr, texts[1].c_str()},
      {"true", nullptr, texts[2].c_str()},
      {"null", nullptr, texts[3].c_str()},
      {"[1]", nullptr, texts[4].c_str()},
      {R"({"all": null})", nullptr, texts[5].c_str()},
  };
  // Where a case gives a first text as well as a second, the two differ by mode; here one text
  // covers them all.
  expect_mode_errors<MidiChannelSelector>(cases);
  // Inside a definition the texts reach the caller unchanged.
  expect_mode_errors<MidiMappingDefinition>({
      {R"({"id": "m", "source": {"channel": 300, "message": {"type": "cc", "number": 1}}})",
       nullptr, "channel out of u8 range"},
      {R"({"id": "m", "source": [null, "All", ["cc", 1]]})", nullptr, R"(expected "all")"},
  });
}

TEST(MidiMappingDefinition, ReadingErrors) {
  // The array form must have exactly seven elements: shorter arrays name the struct, while longer
  // ones get a mode-specific message.
  const ModeErrorCase cases[] = {
      {R"({"source": null})", nullptr, "missing field `id`"},
      {R"({"id": 7})", nullptr, "invalid type: integer `7`, expected a string"},
      {R"(["m1"])", nullptr,
       "invalid length 1, expected struct MidiMappingDefinition with 7 elements"},
      {R"(["m1", null, null, null, null, null])", nullptr,
       "invalid length 6, expected struct MidiMappingDefinition with 7 elements"},
      {R"(["m1", null, null, null, null, null, null, null])",
       "invalid length 8, expected 7 elements in sequence",
       "invalid length 8, expected fewer elements in array"},
      {R"("m1")", nullptr, R"(invalid type: string "m1", expected struct MidiMappingDefinition)"},
      {R"({"id": "m", "takeover": 1})", nullptr, "invalid type: integer `1`, expected a string"},
      {R"({"id": "m", "rangeMin": "0"})", nullptr, R"(invalid type: string "0", expected f64)"},
      {R"({"id": "m", "invert": 1})", nullptr, "invalid type: integer `1`, expected a boolean"},
      // Source.
      {R"({"id": "m", "source": {"message": {"type": "cc", "number": 1}}})", nullptr,
       "missing field `channel`"},
      {R"({"id": "m", "source": {"channel": 1}})", nullptr, "missing field `message`"},
      {R"({"id": "m", "source": {"deviceKey": 3, "channel": 1}})", nullptr,
       "invalid type: integer `3`, expected a string"},
      {R"({"id": "m", "source": [null, 1]})", nullptr,
       "invalid length 2, expected struct MidiMappingSource with 3 elements"},
      {R"({"id": "m", "source": "dev"})", nullptr,
       R"(invalid type: string "dev", expected struct MidiMappingSource)"},
      // Message.
      {R"({"id": "m", "source": [null, 1, {"number": 1}]})", nullptr, "missing field `type`"},
      {R"({"id": "m", "source": [null, 1, {"type": "CC", "number": 1}]})", nullptr,
       "unknown variant `CC`, expected `cc`"},
      {R"({"id": "m", "source": [null, 1, {"type": "cc"}]})", nullptr, "missing field `number`"},
      {R"({"id": "m", "source": [null, 1, {"type": "cc", "number": 256}]})", nullptr,
       "invalid value: integer `256`, expected u8"},
      {R"({"id": "m", "source": [null, 1, {"type": "cc", "number": -1}]})", nullptr,
       "invalid value: integer `-1`, expected u8"},
      {R"({"id": "m", "source": [null, 1, ["cc"]]})", nullptr,
       "invalid length 0, expected struct variant MidiMappingMessage::Cc with 1 element"},
      {R"({"id": "m", "source": [null, 1, 7]})", nullptr,
       "invalid type: integer `7`, expected internally tagged enum MidiMappingMessage"},
      // Target.
      {R"({"id": "m", "target": {"command": "x"}})", nullptr, "missing field `kind`"},
      {R"({"id": "m", "target": {"kind": "Macro", "macroId": "x"}})", nullptr,
       "unknown variant `Macro`, expected one of `command`, `parameter`, `macro`"},
      {R"({"id": "m", "target": {"kind": "macro"}})", nullptr, "missing field `macroId`"},
      {R"({"id": "m", "target": {"kind": "command"}})", nullptr, "missing field `command`"},
      {R"({"id": "m", "target": {"kind": "parameter", "parameter": {"kind": "gain"}}})", nullptr,
       "missing field `trackId`"},
      {R"({"id": "m", "target": {"kind": "command", "kind": "macro"}})", "duplicate field `kind`",
       "missing field `macroId`"},
      {R"({"id": "m", "target": []})", nullptr, "missing field `kind`"},
      // A numeric tag is an index in a project document, never in a command argument.
      {R"({"id": "m", "target": {"kind": 2}})", "missing field `macroId`",
       "invalid type: integer `2`, expected variant identifier"},
      {R"({"id": "m", "target": {"kind": 3}})",
       "invalid value: integer `3`, expected variant index 0 <= i < 3",
       "invalid type: integer `3`, expected variant identifier"},
  };
  // In the duplicate `kind` row, buffered rejects the repeated key, while the other reading keeps
  // "macro" and then misses macroId.
  expect_mode_errors<MidiMappingDefinition>(cases);

  // A repeated key fails a project document; a command argument keeps the last value.
  struct Duplicate {
    // The text to read, which holds a repeated key.
    const char* text;
    // The error the buffered mode must report for this text.
    const char* error;
  };
  // Each text ends with id "b" after any repeat, so the parsed read can be checked against the
  // last value.
  const Duplicate duplicates[] = {
      {R"({"id": "a", "id": "b"})", "duplicate field `id`"},
      {R"({"id": "b", "invert": true, "invert": false})", "duplicate field `invert`"},
      {R"({"id": "b", "source": [null, 1, {"type": "cc", "number": 1, "number": 2}]})",
       "duplicate field `number`"},
  };
  for (const Duplicate& d : duplicates) {
    // Buffered reading rejects the repeated key with the exact duplicate-field message.
    EXPECT_EQ(read_in<MidiMappingDefinition>(ReadMode::buffered, d.text).error(), d.error);
    const auto parsed = read_in<MidiMappingDefinition>(ReadMode::parsed, d.text);
    ASSERT_TRUE(parsed) << parsed.error();
    // The parsed read must succeed and keep the later value, here "b" for the repeated id.
    EXPECT_EQ(parsed->id, "b");
  }
}

// Integer range values read as doubles: -3 becomes -3.0 and is written back with a ".0".
TEST(MidiMappingDefinition, NumbersAndTakeoverTexts) {
  for (const ReadMode mode : kBothModes) {
    const auto read =
        read_in<MidiMappingDefinition>(mode, R"({"id": "m", "rangeMin": -3, "rangeMax": 1})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->range_min, -3.0);
    EXPECT_EQ(read->range_max, 1.0);
    EXPECT_EQ(daw::json::to_compact(*read), R"({"id":"m","rangeMin":-3.0,"rangeMax":1.0})");
    // A buffered document may name the tag by index; the message's "cc" is index 0.
    if (mode == ReadMode::buffered) {
      // In this buffered read, message tag 0 picks cc and target tag 1 picks parameter, in the
      // order command, parameter, macro from the variant error; the parameter payload may still be
      // an object inside the array form.
      EXPECT_EQ(read_in<MidiMappingDefinition>(mode, R"(["m", [null, "all", [0, 5]], [1,
                   {"trackId": "t", "kind": "pan"}], null, null, null, null])")
                    ->source->message,
                MidiMappingMessage(MidiMappingCc{5}));
    }
  }
  struct TakeoverCase {
    std::string_view text;
    TakeoverMode mode;
  };
  // Takeover texts match exactly: "Jump", "" and "jump " with a trailing space all fall back to
  // Pickup.
  const TakeoverCase takeovers[] = {
      {"jump", TakeoverMode::Jump},     {"Jump", TakeoverMode::Pickup},
      {"scaled", TakeoverMode::Scaled}, {"pickup", TakeoverMode::Pickup},
      {"", TakeoverMode::Pickup},       {"jump ", TakeoverMode::Pickup}};
  for (const TakeoverCase& c : takeovers) {
    EXPECT_EQ(daw::midi::takeover_mode_from_text(c.text), c.mode) << c.text;
    // takeover_mode() on a definition must agree with takeover_mode_from_text on its stored text.
    EXPECT_EQ((MidiMappingDefinition{.id = "m", .takeover = std::string(c.text)}).takeover_mode(),
              c.mode);
  }
  EXPECT_EQ(MidiMappingDefinition{.id = "m"}.takeover_mode(), TakeoverMode::Pickup);
  // The enum numbers are pinned at 0, 1 and 2, so reordering TakeoverMode breaks this test.
  EXPECT_EQ(static_cast<int>(TakeoverMode::Jump), 0);
  EXPECT_EQ(static_cast<int>(TakeoverMode::Pickup), 1);
  EXPECT_EQ(static_cast<int>(TakeoverMode::Scaled), 2);

  // Only the exact text "global" gives global scope; any other text, including case and space
  // variants, gives project.
  EXPECT_EQ(mapping_scope_from_text("global"), MappingScope::global);
  for (const std::string_view other : {"Global", "project", "", "global "}) {
    EXPECT_EQ(mapping_scope_from_text(other), MappingScope::project) << other;
  }
}

}  // namespace
}  // namespace korvanel::project
