/*
 * Checks how the "args" argument of remove_track_input_runtime and set_track_input is read. Each
 * helper splices the test text into an outer {"args": ...} document parsed with
 * ObjectOrder::sorted_unique, then reads the argument through read_command_argument, as the
 * command surface does. If the spliced text does not parse, the helper returns its own message, so
 * it cannot be mistaken for a reading error. Accepted texts are compared with expected records,
 * and rejected ones with the exact error after the "invalid args `args` for command `...`: "
 * prefix.
 */
#include "korvanel/protocol/track_input_args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "daw/core/json/command_arguments.h"

namespace korvanel::protocol {
namespace {

using daw::json::Document;
using daw::json::InvokeArguments;
using daw::json::ObjectOrder;

// The command's "args" argument, read the way the command surface reads it.
daw::Result<RemoveTrackInputRuntimeArgs> read_args(std::string_view args_json) {
  // Splicing means an args text that is not valid JSON breaks the whole document.
  auto document =
      Document::parse(R"({"args": )" + std::string(args_json) + "}", ObjectOrder::sorted_unique);
  if (!document) return daw::fail("unparsable test input: " + document.error());
  // The outer object is the argument set, and reading picks its "args" entry by name.
  return daw::json::read_command_argument<RemoveTrackInputRuntimeArgs>(
      "remove_track_input_runtime", "args", InvokeArguments::object(document->root()));
}

TEST(RemoveTrackInputRuntimeArgs, ReadsObjectAndArrayForms) {
  struct Case {
    const char* text;
    RemoveTrackInputRuntimeArgs expected;
  };
  // trackKind may be a plain string or a one-key object holding null, in object or array form.
  // Through this parse a repeated trackId keeps its last value, "b".
  const Case cases[] = {
      {R"({"trackId": "t1", "trackKind": "audio"})", {"t1", InputTrackKind::audio}},
      {R"({"trackKind": "instrument", "trackId": "t2", "extra": 1})",
       {"t2", InputTrackKind::instrument}},
      {R"(["t3", "instrument"])", {"t3", InputTrackKind::instrument}},
      {R"({"trackId": "t4", "trackKind": {"instrument": null}})",
       {"t4", InputTrackKind::instrument}},
      {R"(["t5", {"audio": null}])", {"t5", InputTrackKind::audio}},
      // Parsed arguments keep the last of repeated keys.
      {R"({"trackId": "a", "trackId": "b", "trackKind": "audio"})", {"b", InputTrackKind::audio}},
  };
  // Stops on the first text that fails to read, printing its error.
  for (const Case& c : cases) {
    const auto read = read_args(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

TEST(RemoveTrackInputRuntimeArgs, ErrorTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  // trackKind refuses unknown or wrongly cased names, an object with zero or two keys, and a key
  // holding anything but null. The array form needs exactly two elements: fewer names the struct,
  // more only says fewer were expected.
  const Case cases[] = {
      {R"({"trackId": "t", "trackKind": "midi"})",
       "unknown variant `midi`, expected `audio` or `instrument`"},
      {R"({"trackId": "t", "trackKind": "Instrument"})",
       "unknown variant `Instrument`, expected `audio` or `instrument`"},
      {R"({"trackId": "t", "trackKind": {"midi": null}})",
       "unknown variant `midi`, expected `audio` or `instrument`"},
      {R"({"trackId": "t", "trackKind": {}})",
       "invalid value: map, expected map with a single key"},
      {R"({"trackId": "t", "trackKind": {"audio": null, "instrument": null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"trackId": "t", "trackKind": {"audio": 1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"trackId": "t", "trackKind": {"audio": {}}})", "invalid type: map, expected unit"},
      {R"({"trackId": "t", "trackKind": 1})", "invalid type: integer `1`, expected string or map"},
      {R"({"trackId": "t", "trackKind": null})", "invalid type: null, expected string or map"},
      {R"({"trackId": "t"})", "missing field `trackKind`"},
      {R"({"trackKind": "audio"})", "missing field `trackId`"},
      {R"({"trackId": 5, "trackKind": "audio"})", "invalid type: integer `5`, expected a string"},
      {R"(["t"])", "invalid length 1, expected struct RemoveTrackInputRuntimeArgs with 2 elements"},
      {"[]", "invalid length 0, expected struct RemoveTrackInputRuntimeArgs with 2 elements"},
      {R"(["t", "audio", 1])", "invalid length 3, expected fewer elements in array"},
      {R"("t")", R"(invalid type: string "t", expected struct RemoveTrackInputRuntimeArgs)"},
  };
  // Every error text is prefixed with the argument and command names, in that order.
  const std::string prefix = "invalid args `args` for command `remove_track_input_runtime`: ";
  for (const Case& c : cases) {
    const auto read = read_args(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), prefix + c.error) << c.text;
  }
}

// Same splice-and-read as read_args, for set_track_input.
daw::Result<SetTrackInputArgs> read_set_args(std::string_view args_json) {
  auto document =
      Document::parse(R"({"args": )" + std::string(args_json) + "}", ObjectOrder::sorted_unique);
  if (!document) return daw::fail("unparsable test input: " + document.error());
  return daw::json::read_command_argument<SetTrackInputArgs>(
      "set_track_input", "args", InvokeArguments::object(document->root()));
}

// The record holds the track id, a mixer input read by the tagged-record rules, an optional
// free-text track kind and an optional 8-bit folder index. Null or an absent key reads as none.
// The array form may stop after the input, as two- and three-element arrays are accepted.
TEST(SetTrackInputArgs, ReadsObjectAndArrayForms) {
  using project::InputPortInput;
  using project::MixerOutputInput;
  using project::MixerOutputSourceKind;
  using project::TrackSourceInput;
  struct Case {
    const char* text;
    SetTrackInputArgs expected;
  };
  // "Midi" is accepted here, unlike the remove command's trackKind, because this kind is plain
  // text. A folder index of 255 is the largest accepted value.
  const Case cases[] = {
      {R"({"trackId": "t1", "input": {"kind": "trackSource"}})",
       {"t1", TrackSourceInput{}, std::nullopt, std::nullopt}},
      {R"({"trackId": "t1", "input": {"inputPortId": "in-1", "kind": "inputPort"},
           "trackKind": "instrument", "folderIndex": 3, "extra": true})",
       {"t1", InputPortInput{"in-1"}, "instrument", 3}},
      // The kind is free text; null reads as none.
      {R"({"trackId": "t1", "input": ["trackSource"], "trackKind": "Midi", "folderIndex": null})",
       {"t1", TrackSourceInput{}, "Midi", std::nullopt}},
      {R"({"trackId": "t1", "input": ["trackSource"], "trackKind": null, "folderIndex": 255})",
       {"t1", TrackSourceInput{}, std::nullopt, 255}},
      {R"(["t2", ["mixerOutput", "return", "return-2"]])",
       {"t2", MixerOutputInput{MixerOutputSourceKind::return_bus, "return-2"}, std::nullopt,
        std::nullopt}},
      {R"(["t2", {"kind": "mixerOutput", "sourceKind": {"track": null}, "sourceId": "t9"},
           "audio"])",
       {"t2", MixerOutputInput{MixerOutputSourceKind::track, "t9"}, "audio", std::nullopt}},
      {R"(["t2", ["inputPort", "in"], null, 0])", {"t2", InputPortInput{"in"}, std::nullopt, 0}},
  };
  // Stops on the first text that fails to read, printing its error.
  for (const Case& c : cases) {
    const auto read = read_set_args(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

TEST(SetTrackInputArgs, ErrorTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The input keeps the mixer-input errors, including the exact tag match. The folder index
  // refuses 256, -1, whole floats and strings. The array form fails below two elements, where its
  // message still counts all four fields, and fails at five.
  const Case cases[] = {
      {R"({"input": {"kind": "trackSource"}})", "missing field `trackId`"},
      {R"({"trackId": "t"})", "missing field `input`"},
      {R"({"trackId": "t", "input": null})",
       "invalid type: null, expected internally tagged enum MixerInput"},
      {R"({"trackId": "t", "input": {"kind": "InputPort", "inputPortId": "a"}})",
       "unknown variant `InputPort`, expected one of `trackSource`, `inputPort`, `mixerOutput`"},
      {R"({"trackId": "t", "input": {"kind": "inputPort"}})", "missing field `inputPortId`"},
      {R"({"trackId": "t", "input": {"kind": "trackSource"}, "trackKind": 1})",
       "invalid type: integer `1`, expected a string"},
      {R"({"trackId": "t", "input": {"kind": "trackSource"}, "folderIndex": 256})",
       "invalid value: integer `256`, expected u8"},
      {R"({"trackId": "t", "input": {"kind": "trackSource"}, "folderIndex": -1})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"trackId": "t", "input": {"kind": "trackSource"}, "folderIndex": 1.0})",
       "invalid type: floating point `1.0`, expected u8"},
      {R"({"trackId": "t", "input": {"kind": "trackSource"}, "folderIndex": "1"})",
       R"(invalid type: string "1", expected u8)"},
      {"[]", "invalid length 0, expected struct SetTrackInputArgs with 4 elements"},
      {R"(["t"])", "invalid length 1, expected struct SetTrackInputArgs with 4 elements"},
      {R"(["t", ["trackSource"], null, null, null])",
       "invalid length 5, expected fewer elements in array"},
      {"7", "invalid type: integer `7`, expected struct SetTrackInputArgs"},
  };
  // Same prefix format as the remove command, with this command's name.
  const std::string prefix = "invalid args `args` for command `set_track_input`: ";
  for (const Case& c : cases) {
    const auto read = read_set_args(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), prefix + c.error) << c.text;
  }
}

}  // namespace
}  // namespace korvanel::protocol
