// The reading rules shared by the five tagged routing records, run over all five: what feeds
// a track, a hardware output endpoint, a logical port's device routing, a port layout and an
// output route. Accepted texts are compared by the form they are written back in.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "daw/core/json/io.h"
#include "json_read_support.h"
#include "korvanel/protocol/engine_port_records.h"
#include "korvanel/project/mixer_input.h"

namespace korvanel::protocol {
namespace {

using daw::json::ReadMode;
using korvanel::testing::kBothModes;
using korvanel::testing::read_in;
using project::MixerInput;

// Folds a read into one comparable string: "ok " plus the compact rewrite on success, or the bare
// error text on failure. One expected string per case therefore covers both outcomes, and a
// success is checked through the form it is written back in.
template <typename T>
std::string outcome(ReadMode mode, std::string_view text) {
  const auto read = read_in<T>(mode, text);
  return read ? "ok " + daw::json::to_compact(*read) : read.error();
}

using Reader = std::string (*)(ReadMode, std::string_view);
// One reader per record type, all with the same signature, so rows of a single case table can mix
// the five records.
constexpr Reader kMixerInput = &outcome<MixerInput>;
constexpr Reader kEndpoint = &outcome<HardwareOutputEndpoint>;
constexpr Reader kDeviceRouting = &outcome<OutputDeviceRoutingInput>;
constexpr Reader kLayout = &outcome<AudioPortLayoutInput>;
constexpr Reader kRoute = &outcome<LogicalOutputRouteInput>;

// One row of a table, pairing a record reader with an input text and the exact outcome string
// expected from outcome.
struct Case {
  Reader read;
  const char* text;
  const char* expected;  // "ok " and the written form, or the error text
};

// Runs the whole range in one mode and then again in the other, so each case must give the same
// outcome in both modes. A failure message names the text and the mode it failed in.
void expect_in_both_modes(const Case* begin, const Case* end) {
  for (const ReadMode mode : kBothModes) {
    for (const Case* c = begin; c != end; ++c) {
      EXPECT_EQ(c->read(mode, c->text), c->expected)
          << c->text << (mode == ReadMode::parsed ? " (parsed)" : " (buffered)");
    }
  }
}
// Lets a test pass its case array directly, with the length deduced from the array type.
template <std::size_t N>
void expect_in_both_modes(const Case (&cases)[N]) {
  expect_in_both_modes(cases, cases + N);
}

// The tag may stand after the fields, yet the written form always puts it first. Keys the chosen
// variant does not declare are dropped, including a stray "kind" on a route, whose tag is
// "sourceKind".
TEST(RoutingInputRecords, TagAnywhereAndOtherKeysIgnored) {
  const Case cases[] = {
      {kMixerInput, R"({"inputPortId": "in-1", "kind": "inputPort"})",
       R"(ok {"kind":"inputPort","inputPortId":"in-1"})"},
      {kEndpoint, R"({"right": 1, "left": 0, "kind": "stereo"})",
       R"(ok {"kind":"stereo","left":0,"right":1})"},
      {kDeviceRouting, R"({"endpoint": {"channel": 2, "kind": "mono"}, "kind": "explicit",
                           "deviceId": "hw:0"})",
       R"(ok {"kind":"explicit","deviceId":"hw:0","endpoint":{"kind":"mono","channel":2}})"},
      {kLayout, R"({"channels": 3, "kind": "discrete"})", R"(ok {"kind":"discrete","channels":3})"},
      {kRoute, R"({"outputPortId": "o", "trackId": "t", "sourceKind": "track"})",
       R"(ok {"sourceKind":"track","trackId":"t","outputPortId":"o"})"},
      // Variants without fields pass over every other key...
      {kMixerInput, R"({"kind": "trackSource", "inputPortId": "in-1"})",
       R"(ok {"kind":"trackSource"})"},
      {kDeviceRouting, R"({"kind": "deviceDefault", "deviceId": "hw:0", "endpoint": 1})",
       R"(ok {"kind":"deviceDefault"})"},
      {kLayout, R"({"kind": "stereo", "channels": 2})", R"(ok {"kind":"stereo"})"},
      // ...and variants with fields the keys they do not declare.
      {kMixerInput, R"({"kind": "mixerOutput", "sourceId": "return-2", "sourceKind": "return",
                        "inputPortId": "x"})",
       R"(ok {"kind":"mixerOutput","sourceKind":"return","sourceId":"return-2"})"},
      {kEndpoint, R"({"kind": "mono", "channel": 65535, "left": "x"})",
       R"(ok {"kind":"mono","channel":65535})"},
      {kRoute, R"({"sourceKind": "folder", "folderIndex": 255, "outputPortId": "", "trackId": 1})",
       R"(ok {"sourceKind":"folder","folderIndex":255,"outputPortId":""})"},
      {kRoute, R"({"sourceKind": "return", "returnIndex": 0, "outputPortId": "fx", "kind": "x"})",
       R"(ok {"sourceKind":"return","returnIndex":0,"outputPortId":"fx"})"},
  };
  // Identical results in both modes hold because no text here repeats a key.
  expect_in_both_modes(cases);
}

// In the array form the first element is the tag and the rest are the variant's fields in
// declaration order. A nested endpoint may itself be in array form.
TEST(RoutingInputRecords, ArrayForms) {
  // The too-few errors count only the elements after the tag, so ["inputPort"] reports length 0
  // and names the variant with its field count. The too-many errors give the same count but only
  // say "in sequence". For example, ["folder"] needs the folder index and the port id and has
  // neither, so it reports length 0 with 2 elements expected.
  const Case cases[] = {
      {kMixerInput, R"(["trackSource"])", R"(ok {"kind":"trackSource"})"},
      {kMixerInput, R"(["inputPort", "in-1"])", R"(ok {"kind":"inputPort","inputPortId":"in-1"})"},
      {kMixerInput, R"(["mixerOutput", "master", ""])",
       R"(ok {"kind":"mixerOutput","sourceKind":"master","sourceId":""})"},
      {kEndpoint, R"(["mono", 0])", R"(ok {"kind":"mono","channel":0})"},
      {kEndpoint, R"(["stereo", 4, 5])", R"(ok {"kind":"stereo","left":4,"right":5})"},
      {kDeviceRouting, R"(["deviceDefault"])", R"(ok {"kind":"deviceDefault"})"},
      {kDeviceRouting, R"(["explicit", "hw:1", ["stereo", 0, 1]])",
       R"(ok {"kind":"explicit","deviceId":"hw:1","endpoint":{"kind":"stereo","left":0,"right":1}})"},
      {kLayout, R"(["mono"])", R"(ok {"kind":"mono"})"},
      {kLayout, R"(["discrete", 16])", R"(ok {"kind":"discrete","channels":16})"},
      {kRoute, R"(["track", "t", "o"])",
       R"(ok {"sourceKind":"track","trackId":"t","outputPortId":"o"})"},
      {kRoute, R"(["folder", 1, "o"])",
       R"(ok {"sourceKind":"folder","folderIndex":1,"outputPortId":"o"})"},
      {kRoute, R"(["return", 2, "o"])",
       R"(ok {"sourceKind":"return","returnIndex":2,"outputPortId":"o"})"},
      // Too few values after the tag name the variant; too many count the fields.
      {kMixerInput, R"(["inputPort"])",
       "invalid length 0, expected struct variant MixerInput::InputPort with 1 element"},
      {kMixerInput, R"(["mixerOutput", "track"])",
       "invalid length 1, expected struct variant MixerInput::MixerOutput with 2 elements"},
      {kEndpoint, R"(["mono"])",
       "invalid length 0, expected struct variant HardwareOutputEndpoint::Mono with 1 element"},
      {kEndpoint, R"(["stereo", 0])",
       "invalid length 1, expected struct variant HardwareOutputEndpoint::Stereo with 2 elements"},
      {kDeviceRouting, R"(["explicit", "hw:0"])",
       "invalid length 1, expected struct variant OutputDeviceRoutingInput::Explicit with 2 "
       "elements"},
      {kLayout, R"(["discrete"])",
       "invalid length 0, expected struct variant AudioPortLayoutInput::Discrete with 1 element"},
      {kRoute, R"(["track", "t"])",
       "invalid length 1, expected struct variant LogicalOutputRouteInput::Track with 2 elements"},
      {kRoute, R"(["folder"])",
       "invalid length 0, expected struct variant LogicalOutputRouteInput::Folder with 2 elements"},
      {kRoute, R"(["return", 1])",
       "invalid length 1, expected struct variant LogicalOutputRouteInput::Return with 2 elements"},
      {kMixerInput, R"(["trackSource", "x"])", "invalid length 1, expected 0 elements in sequence"},
      {kMixerInput, R"(["inputPort", "a", "b"])",
       "invalid length 2, expected 1 element in sequence"},
      {kEndpoint, R"(["stereo", 0, 1, 2])", "invalid length 3, expected 2 elements in sequence"},
      {kDeviceRouting, R"(["deviceDefault", null])",
       "invalid length 1, expected 0 elements in sequence"},
      {kDeviceRouting, R"(["explicit", "hw:0", ["mono", 0], 1])",
       "invalid length 3, expected 2 elements in sequence"},
      {kLayout, R"(["stereo", 2])", "invalid length 1, expected 0 elements in sequence"},
      {kRoute, R"(["return", 1, "o", "x"])", "invalid length 3, expected 2 elements in sequence"},
      // An empty array has no tag.
      {kMixerInput, "[]", "missing field `kind`"},
      {kEndpoint, "[]", "missing field `kind`"},
      {kDeviceRouting, "[]", "missing field `kind`"},
      {kLayout, "[]", "missing field `kind`"},
      {kRoute, "[]", "missing field `sourceKind`"},
  };
  // The error texts, like the successes, are the same in both read modes.
  expect_in_both_modes(cases);
}

// Scalars of every JSON type are rejected with a message naming the record's enum. The last group
// shows that the tag value must be a string: null, a boolean, an array, an object or a number each
// fails as a variant identifier.
TEST(RoutingInputRecords, TagErrors) {
  const Case cases[] = {
      // Neither an object nor an array.
      {kMixerInput, R"("trackSource")",
       R"(invalid type: string "trackSource", expected internally tagged enum MixerInput)"},
      {kEndpoint, "0",
       "invalid type: integer `0`, expected internally tagged enum "
       "HardwareOutputEndpoint"},
      {kDeviceRouting, "null",
       "invalid type: null, expected internally tagged enum OutputDeviceRoutingInput"},
      {kLayout, "true",
       "invalid type: boolean `true`, expected internally tagged enum AudioPortLayoutInput"},
      {kRoute, "1.5",
       "invalid type: floating point `1.5`, expected internally tagged enum "
       "LogicalOutputRouteInput"},
      // No tag key; the route's tag is "sourceKind", not "kind".
      {kMixerInput, R"({"inputPortId": "in-1"})", "missing field `kind`"},
      {kEndpoint, R"({"channel": 1})", "missing field `kind`"},
      {kDeviceRouting, R"({"deviceId": "hw:0"})", "missing field `kind`"},
      {kLayout, "{}", "missing field `kind`"},
      {kRoute, R"({"kind": "folder", "folderIndex": 0, "outputPortId": "o"})",
       "missing field `sourceKind`"},
      // Tag values are compared exactly.
      {kMixerInput, R"({"kind": "InputPort", "inputPortId": "a"})",
       "unknown variant `InputPort`, expected one of `trackSource`, `inputPort`, `mixerOutput`"},
      {kEndpoint, R"({"kind": "Mono", "channel": 0})",
       "unknown variant `Mono`, expected `mono` or `stereo`"},
      {kDeviceRouting, R"({"kind": "explicit ", "deviceId": "d"})",
       "unknown variant `explicit `, expected `deviceDefault` or `explicit`"},
      {kLayout, R"({"kind": "quad"})",
       "unknown variant `quad`, expected one of `mono`, `stereo`, `discrete`"},
      {kRoute, R"(["master", "o"])",
       "unknown variant `master`, expected one of `track`, `folder`, `return`"},
      // A tag that is no string.
      {kMixerInput, R"({"kind": null})", "invalid type: null, expected variant identifier"},
      {kEndpoint, R"({"kind": true, "channel": 0})",
       "invalid type: boolean `true`, expected variant identifier"},
      {kDeviceRouting, R"({"kind": ["explicit"]})",
       "invalid type: sequence, expected variant identifier"},
      {kLayout, R"([{"mono": null}])", "invalid type: map, expected variant identifier"},
      {kRoute, R"({"sourceKind": -1})", "invalid type: integer `-1`, expected variant identifier"},
  };
  // Each record is checked for scalar input, a missing tag, an unknown tag and a tag of the wrong
  // type.
  expect_in_both_modes(cases);
}

// A missing field is reported by the first absent one in declaration order. Integer fields refuse
// floats even when whole, and 1e2 is reported as `100.0`. An endpoint nested inside device routing
// reports its own missing tag, and a bare number there fails as the endpoint enum.
TEST(RoutingInputRecords, FieldErrors) {
  const Case cases[] = {
      // Missing fields, the first in declaration order named.
      {kMixerInput, R"({"kind": "inputPort"})", "missing field `inputPortId`"},
      {kMixerInput, R"({"kind": "mixerOutput"})", "missing field `sourceKind`"},
      {kMixerInput, R"({"kind": "mixerOutput", "sourceKind": "track"})",
       "missing field `sourceId`"},
      {kEndpoint, R"({"kind": "mono"})", "missing field `channel`"},
      {kEndpoint, R"({"kind": "stereo"})", "missing field `left`"},
      {kEndpoint, R"({"kind": "stereo", "left": 0})", "missing field `right`"},
      {kDeviceRouting, R"({"kind": "explicit"})", "missing field `deviceId`"},
      {kDeviceRouting, R"({"kind": "explicit", "deviceId": "hw:0"})", "missing field `endpoint`"},
      {kDeviceRouting, R"({"kind": "explicit", "deviceId": "hw:0", "endpoint": {"channel": 0}})",
       "missing field `kind`"},
      {kLayout, R"({"kind": "discrete"})", "missing field `channels`"},
      {kRoute, R"({"sourceKind": "track"})", "missing field `trackId`"},
      {kRoute, R"({"sourceKind": "folder", "outputPortId": "o"})", "missing field `folderIndex`"},
      {kRoute, R"({"sourceKind": "return", "returnIndex": 0})", "missing field `outputPortId`"},
      // Texts.
      {kMixerInput, R"({"kind": "inputPort", "inputPortId": 1})",
       "invalid type: integer `1`, expected a string"},
      {kMixerInput, R"({"kind": "mixerOutput", "sourceKind": "track", "sourceId": null})",
       "invalid type: null, expected a string"},
      {kDeviceRouting, R"(["explicit", {}, ["mono", 0]])", "invalid type: map, expected a string"},
      {kRoute, R"(["track", "t", false])", "invalid type: boolean `false`, expected a string"},
      // 16-bit fields.
      {kEndpoint, R"({"kind": "stereo", "left": 0, "right": 65536})",
       "invalid value: integer `65536`, expected u16"},
      {kEndpoint, R"({"kind": "mono", "channel": -1})",
       "invalid value: integer `-1`, expected u16"},
      {kEndpoint, R"({"kind": "mono", "channel": 1.0})",
       "invalid type: floating point `1.0`, expected u16"},
      {kEndpoint, R"({"kind": "mono", "channel": 1e2})",
       "invalid type: floating point `100.0`, expected u16"},
      {kLayout, R"({"kind": "discrete", "channels": "4"})",
       R"(invalid type: string "4", expected u16)"},
      {kDeviceRouting, R"(["explicit", "hw:0", ["stereo", 0, 70000]])",
       "invalid value: integer `70000`, expected u16"},
      {kDeviceRouting, R"(["explicit", "hw:0", 3])",
       "invalid type: integer `3`, expected internally tagged enum HardwareOutputEndpoint"},
      // 8-bit fields.
      {kRoute, R"({"sourceKind": "folder", "folderIndex": 256, "outputPortId": "o"})",
       "invalid value: integer `256`, expected u8"},
      {kRoute, R"({"sourceKind": "return", "returnIndex": -1, "outputPortId": "o"})",
       "invalid value: integer `-1`, expected u8"},
      {kRoute, R"(["folder", 0.5, "o"])", "invalid type: floating point `0.5`, expected u8"},
  };
  // Range limits are 0 to 65535 for the 16-bit fields and 0 to 255 for the 8-bit indexes. 65535
  // and 255 are accepted in the first test, while 65536, 70000, 256 and -1 fail here.
  expect_in_both_modes(cases);
}

// sourceKind takes either a plain string or an object with exactly one key naming the kind, whose
// value must be null or an empty object. The written form is always the plain string, and the key
// match is case-sensitive.
TEST(RoutingInputRecords, MixerOutputSourceKindForms) {
  const Case cases[] = {
      {kMixerInput, R"({"kind": "mixerOutput", "sourceKind": "return", "sourceId": "return-2"})",
       R"(ok {"kind":"mixerOutput","sourceKind":"return","sourceId":"return-2"})"},
      // An object whose one key is the kind, holding null or an empty object.
      {kMixerInput, R"({"kind": "mixerOutput", "sourceKind": {"track": null}, "sourceId": "t"})",
       R"(ok {"kind":"mixerOutput","sourceKind":"track","sourceId":"t"})"},
      {kMixerInput, R"({"kind": "mixerOutput", "sourceKind": {"master": {}}, "sourceId": "m"})",
       R"(ok {"kind":"mixerOutput","sourceKind":"master","sourceId":"m"})"},
      {kMixerInput, R"(["mixerOutput", {"return": null}, "r1"])",
       R"(ok {"kind":"mixerOutput","sourceKind":"return","sourceId":"r1"})"},
      {kMixerInput, R"({"kind": "mixerOutput", "sourceKind": "bus", "sourceId": "b"})",
       "unknown variant `bus`, expected one of `track`, `return`, `master`"},
      {kMixerInput, R"({"kind": "mixerOutput", "sourceKind": {"Master": null}, "sourceId": "m"})",
       "unknown variant `Master`, expected one of `track`, `return`, `master`"},
      {kMixerInput, R"({"kind": "mixerOutput", "sourceKind": {}, "sourceId": "m"})",
       "invalid value: map, expected map with a single key"},
      {kMixerInput,
       R"({"kind": "mixerOutput", "sourceKind": {"master": null, "track": null}, "sourceId": "m"})",
       "invalid value: map, expected map with a single key"},
      {kMixerInput, R"({"kind": "mixerOutput", "sourceKind": {"track": 1}, "sourceId": "t"})",
       "invalid type: integer `1`, expected unit"},
      {kMixerInput,
       R"({"kind": "mixerOutput", "sourceKind": {"track": {"a": 1}}, "sourceId": "t"})",
       "invalid type: map, expected unit"},
      {kMixerInput, R"({"kind": "mixerOutput", "sourceKind": 0, "sourceId": "t"})",
       "invalid type: integer `0`, expected string or map"},
      {kMixerInput, R"(["mixerOutput", ["track"], "t"])",
       "invalid type: sequence, expected string or map"},
  };
  // Object and array forms of the mixer-output record read sourceKind through the same rules.
  expect_in_both_modes(cases);
}

// A command argument keeps the last of repeated keys; a document refuses them.
TEST(RoutingInputRecords, RepeatedKeys) {
  // Unlike Case, each row carries a separate expected outcome for each mode, because the modes
  // differ only on repeated keys.
  struct RepeatCase {
    Reader read;
    const char* text;
    const char* buffered;
    const char* parsed;
  };
  // In the parsed outcomes a repeated tag decides the variant by its last value, and earlier keys
  // are then read against that variant. For example, trackSource followed by inputPort yields
  // inputPort with inputPortId "a".
  const RepeatCase cases[] = {
      {kMixerInput, R"({"kind": "trackSource", "inputPortId": "a", "kind": "inputPort"})",
       "duplicate field `kind`", R"(ok {"kind":"inputPort","inputPortId":"a"})"},
      {kEndpoint, R"({"kind": "mono", "channel": 1, "channel": 2})", "duplicate field `channel`",
       R"(ok {"kind":"mono","channel":2})"},
      {kDeviceRouting, R"({"kind": "deviceDefault", "kind": "deviceDefault"})",
       "duplicate field `kind`", R"(ok {"kind":"deviceDefault"})"},
      {kLayout, R"({"kind": "discrete", "channels": 4, "channels": 5})",
       "duplicate field `channels`", R"(ok {"kind":"discrete","channels":5})"},
      {kRoute, R"({"sourceKind": "track", "sourceKind": "folder", "folderIndex": 1,
                   "outputPortId": "o"})",
       "duplicate field `sourceKind`",
       R"(ok {"sourceKind":"folder","folderIndex":1,"outputPortId":"o"})"},
  };
  // Buffered reading refuses the first repeated key by name, while parsed reading yields the
  // record with the last value kept.
  for (const RepeatCase& c : cases) {
    EXPECT_EQ(c.read(ReadMode::buffered, c.text), c.buffered) << c.text;
    EXPECT_EQ(c.read(ReadMode::parsed, c.text), c.parsed) << c.text;
  }
}

}  // namespace
}  // namespace korvanel::protocol
