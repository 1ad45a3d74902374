/*
 * Checks how the device-routing and audio-configuration maps of the engine configuration are read
 * from JSON and written back. Read cases run under both read modes through read_in, and error
 * cases go through expect_mode_errors, which compares exact message texts. A map reads only from a
 * JSON object, and each value may be an object with named keys or an array holding its fields in
 * order. Writing sorts entries by key and uses the object form.
 */
#include <gtest/gtest.h>

#include <string>

#include "daw/core/json/io.h"
#include "json_read_support.h"
#include "korvanel/protocol/engine_port_records.h"

namespace korvanel::protocol {
namespace {

using daw::json::ReadMode;
using korvanel::testing::expect_mode_errors;
using korvanel::testing::kBothModes;
using korvanel::testing::ModeErrorCase;
using korvanel::testing::read_in;

// One read case: the JSON text and the map it must produce, compared with the map's equality.
template <typename Map>
struct MapCase {
  const char* text;
  Map expected;
};

TEST(EngineConfigMaps, OutputRoutingsByTag) {
  // Key order in the text does not matter: "out-2" comes first, yet the maps compare equal. In the
  // array form the tag is the first element and the remaining fields follow in declaration order,
  // so ["deviceDefault"] alone is a complete entry.
  const MapCase<OutputDeviceRoutingMap> cases[] = {
      {"{}", {}},
      // Device default ignores the other keys.
      {R"({"out-2": {"kind": "deviceDefault", "deviceId": "hw:1"}, "out-1": {"kind": "explicit",
          "deviceId": "hw:0", "endpoint": {"kind": "stereo", "left": 2, "right": 3}}})",
       {{"out-1", ExplicitOutputRouting{"hw:0", StereoOutputEndpoint{2, 3}}},
        {"out-2", DeviceDefaultOutputRouting{}}}},
      {R"({"m": ["explicit", "hw:0", {"kind": "mono", "channel": 7}], "d": ["deviceDefault"]})",
       {{"d", DeviceDefaultOutputRouting{}},
        {"m", ExplicitOutputRouting{"hw:0", MonoOutputEndpoint{7}}}}},
  };
  for (const ReadMode mode : kBothModes) {
    for (const auto& c : cases) {
      const auto read = read_in<OutputDeviceRoutingMap>(mode, c.text);
      // ASSERT stops at the first unreadable case, so the dereference below never touches an
      // error.
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, c.expected) << c.text;
    }
  }
}

TEST(EngineConfigMaps, InputRoutingsAndConfigurationsInBothForms) {
  for (const ReadMode mode : kBothModes) {
    // The array ["hw:0", 2, 1] and the named keys fill the same three fields in the order
    // deviceId, channelIndex, channelCount. The "in-2" object shows this: its channelCount of
    // 65535 lands third.
    const InputDeviceRoutingMap inputs{{"in-1", {"hw:0", 2, 1}}, {"in-2", {"", 0, 65535}}};
    EXPECT_EQ(read_in<InputDeviceRoutingMap>(
                  mode, R"({"in-1": ["hw:0", 2, 1], "in-2": {"channelCount": 65535,
                            "channelIndex": 0, "deviceId": ""}})")
                  .value(),
              inputs);

    // A stereo pair reads from [0, 1] or from {"left": 3, "right": 2}. "hw:1": {} leaves both
    // lists empty, and the unknown "future" key on "hw:2" is skipped.
    const AudioOutputConfigurationMap outputs{
        {"hw:0", {{{0, 1}, {3, 2}}, {4}}}, {"hw:1", {{}, {}}}, {"hw:2", {{}, {0, 1}}}};
    EXPECT_EQ(read_in<AudioOutputConfigurationMap>(
                  mode, R"({"hw:1": {}, "hw:0": [[[0, 1], {"left": 3, "right": 2}], [4]],
                            "hw:2": {"enabledMonoChannels": [0, 1], "future": true}})")
                  .value(),
              outputs);

    // "b": [] is the array form with its only element left off, which gives an empty channel list.
    const AudioInputConfigurationMap input_configs{{"a", {{0, 1}}}, {"b", {{}}}};
    EXPECT_EQ(
        read_in<AudioInputConfigurationMap>(mode, R"({"b": [], "a": {"enabledChannels": [0, 1]}})")
            .value(),
        input_configs);
  }
}

TEST(EngineConfigMaps, ErrorTexts) {
  // Tag names are matched exactly, so "Explicit" fails. An explicit routing needs its endpoint,
  // and a top-level array is refused because only an object reads as a map.
  const ModeErrorCase outputs[] = {
      {R"({"a": {"kind": "Explicit", "deviceId": "hw:0"}})", nullptr,
       "unknown variant `Explicit`, expected `deviceDefault` or `explicit`"},
      {R"({"a": {"deviceId": "hw:0"}})", nullptr, "missing field `kind`"},
      {R"({"a": {"kind": null}})", nullptr, "invalid type: null, expected variant identifier"},
      {R"({"a": {"kind": "explicit", "deviceId": "hw:0"}})", nullptr, "missing field `endpoint`"},
      {R"(["x"])", nullptr, "invalid type: sequence, expected a map"},
  };
  expect_mode_errors<OutputDeviceRoutingMap>(outputs);

  // An input routing takes no bare string, and its array form must hold all three fields.
  const ModeErrorCase inputs[] = {
      {R"({"a": "hw:0"})", nullptr,
       R"(invalid type: string "hw:0", expected struct InputDeviceRoutingInput)"},
      {R"({"a": ["hw:0", 1]})", nullptr,
       "invalid length 2, expected struct InputDeviceRoutingInput with 3 elements"},
  };
  expect_mode_errors<InputDeviceRoutingMap>(inputs);

  const ModeErrorCase output_configs[] = {
      {R"({"a": 1})", nullptr,
       "invalid type: integer `1`, expected struct AudioOutputConfigurationInput"},
      {R"({"a": {"enabledStereoPairs": [[0]]}})", nullptr,
       "invalid length 1, expected struct StereoPairInput with 2 elements"},
      {R"({"a": {"enabledStereoPairs": [0]}})", nullptr,
       "invalid type: integer `0`, expected struct StereoPairInput"},
  };
  expect_mode_errors<AudioOutputConfigurationMap>(output_configs);

  // 65536 is one past the largest u16, so the channel list refuses it.
  const ModeErrorCase input_configs[] = {
      {R"({"a": "0,1"})", nullptr,
       R"(invalid type: string "0,1", expected struct AudioInputConfigurationInput)"},
      {R"({"a": {"enabledChannels": [65536]}})", nullptr,
       "invalid value: integer `65536`, expected u16"},
  };
  expect_mode_errors<AudioInputConfigurationMap>(input_configs);
}

TEST(EngineConfigMaps, TheFirstFailingEntryDiscardsTheMap) {
  // "a" reads; "b" fails, and so does the whole map with its error, whichever comes first.
  for (const ReadMode mode : kBothModes) {
    const auto read = read_in<AudioInputConfigurationMap>(
        mode, R"({"a": {"enabledChannels": [0]}, "b": 5, "c": "x"})");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(),
              "invalid type: integer `5`, expected struct AudioInputConfigurationInput");
  }
}

// "b" is inserted first, yet "a" is written first, and empty lists are still written out. Stereo
// pairs come out as objects even when they were read from arrays, and variants carry their "kind"
// tag ahead of their fields.
TEST(EngineConfigMaps, WrittenInKeyOrder) {
  const AudioOutputConfigurationMap outputs{{"b", {{{0, 1}}, {2}}}, {"a", {}}};
  EXPECT_EQ(daw::json::to_compact(outputs),
            R"({"a":{"enabledStereoPairs":[],"enabledMonoChannels":[]},)"
            R"("b":{"enabledStereoPairs":[{"left":0,"right":1}],"enabledMonoChannels":[2]}})");
  const OutputDeviceRoutingMap routings{{"o", ExplicitOutputRouting{"hw:0", MonoOutputEndpoint{1}}},
                                        {"d", DeviceDefaultOutputRouting{}}};
  EXPECT_EQ(daw::json::to_compact(routings),
            R"({"d":{"kind":"deviceDefault"},)"
            R"("o":{"kind":"explicit","deviceId":"hw:0","endpoint":{"kind":"mono","channel":1}}})");
}

}  // namespace
}  // namespace korvanel::protocol
