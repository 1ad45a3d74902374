/*
 * Checks reading of the engine configuration argument of the audio_set_engine_config command, and
 * the exact error texts it gives. read_config sends each JSON text through read_argument under the
 * argument name "config". Failures are compared with argument_error, which wraps the bare message
 * with the command and argument names. The record reads from an object with named keys or from an
 * array of three to ten elements in key order; only sampleRate and bufferSize are required, and
 * the other keys fall back to their defaults. The last test calls the deserializer directly on a
 * parsed document to get the bare message.
 */
#include "korvanel/protocol/engine_config_records.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "command_arg_support.h"
#include "daw/core/json/value.h"

namespace korvanel::protocol {
namespace {

using testing::argument_error;
using testing::read_argument;

// The command name passed both to read_argument and to argument_error, so the expected error texts
// carry the same prefix as the read.
constexpr std::string_view kCommand = "audio_set_engine_config";

// Returns either the read record or the wrapped error text from read_argument.
daw::Result<EngineConfigInput> read_config(std::string_view json) {
  return read_argument<EngineConfigInput>(kCommand, "config", json);
}

// Sets only the two required fields and leaves everything else default-constructed. That is what
// an object holding just "sampleRate" and "bufferSize", or a three-element array, must read as.
EngineConfigInput minimal(std::uint32_t rate = 48000, std::uint32_t buffer = 256) {
  EngineConfigInput config;
  config.sample_rate = rate;
  config.buffer_size = buffer;
  return config;
}

// Fills every field, so it matches both kFullObject and the ten-element array case. The port,
// routing and configuration values mirror those JSON texts entry by entry.
EngineConfigInput full() {
  EngineConfigInput config = minimal(44100, 512);
  config.output_device = "jack:system";
  config.output_port_descriptors = {{"main", "Main", StereoPortLayout{}},
                                    {"cue", "Cue", MonoPortLayout{}},
                                    {"surround", "5.1", DiscretePortLayout{6}}};
  config.input_port_descriptors = {{"mic", "Mic", MonoPortLayout{}}};
  config.logical_input_port_ids = {"mic", "line"};
  config.logical_output_routing = {
      "main",
      {TrackOutputRoute{"t1", "cue"}, FolderOutputRoute{2, "main"}, ReturnOutputRoute{1, "cue"}}};
  config.device_routing.outputs = {
      {"cue", ExplicitOutputRouting{"jack:system", MonoOutputEndpoint{3}}},
      {"main", DeviceDefaultOutputRouting{}}};
  config.device_routing.inputs = {{"mic", {"jack:capture", 0, 1}}};
  config.audio_output_configurations = {{"jack:system", {{{0, 1}}, {3}}}};
  config.audio_input_configurations = {{"jack:capture", {{0, 1}}}};
  return config;
}

// Undeclared keys inside the nested records are passed over; only the outer record refuses.
constexpr const char* kFullObject = R"({
  "outputDevice": "jack:system", "sampleRate": 44100, "bufferSize": 512,
  "outputPortDescriptors": [
    {"id": "main", "label": "Main", "layout": {"kind": "stereo"}, "color": "red"},
    ["cue", "Cue", ["mono"]],
    {"layout": {"channels": 6, "kind": "discrete"}, "label": "5.1", "id": "surround"}],
  "inputPortDescriptors": [{"id": "mic", "label": "Mic", "layout": {"kind": "mono"}}],
  "logicalInputPortIds": ["mic", "line"],
  "logicalOutputRouting": {"masterOutputPortId": "main", "future": 1, "routes": [
    {"sourceKind": "track", "trackId": "t1", "outputPortId": "cue", "gain": 0.5},
    ["folder", 2, "main"],
    {"outputPortId": "cue", "returnIndex": 1, "sourceKind": "return"}]},
  "deviceRouting": {"inputs": {"mic": ["jack:capture", 0, 1]}, "note": "x", "outputs": {
    "main": {"kind": "deviceDefault"},
    "cue": {"kind": "explicit", "deviceId": "jack:system", "endpoint": ["mono", 3]}}},
  "audioOutputConfigurations": {"jack:system": {"enabledStereoPairs": [[0, 1]],
                                                "enabledMonoChannels": [3], "extra": null}},
  "audioInputConfigurations": {"jack:capture": [[0, 1]]}})";

// The object and array forms must give equal records. In the array form the order is outputDevice,
// sampleRate, bufferSize, the output and input descriptor lists, logicalInputPortIds,
// logicalOutputRouting, deviceRouting, and then the output and input configuration maps, as the
// full array case shows element by element.
TEST(EngineConfigInput, ReadsObjectAndArrayForms) {
  struct Case {
    const char* json;
    EngineConfigInput expected;
  };
  // Expected result of [null, [["track", "t", "p"]]]: the null master port id leaves that member
  // at its default while the route list is filled.
  EngineConfigInput master_none = minimal();
  master_none.logical_output_routing.routes = {TrackOutputRoute{"t", "p"}};
  // Built for the duplicate-key case: "a" ends with channel 1 from [[1]], and "in" ends with
  // device "d2", the later entry of each pair.
  EngineConfigInput later_entry = minimal();
  later_entry.audio_input_configurations = {{"a", {{1}}}};
  later_entry.device_routing.inputs = {{"in", {"d2", 0, 2}}};
  // outputDevice accepts null as absent, but the defaulted keys do not (see the error tests). 0
  // and 4294967295 pass because the only check on the rate and the buffer size is that each fits a
  // u32.
  const Case cases[] = {
      {R"({"sampleRate": 48000, "bufferSize": 256})", minimal()},
      {R"({"bufferSize": 256, "outputDevice": null, "sampleRate": 48000})", minimal()},
      {kFullObject, full()},
      {"[null, 48000, 256]", minimal()},
      {"[null, 48000, 256, [], [], [], [null], [], {}, {}]", minimal()},
      // Elements after the first three may be left off from the end.
      {"[null, 48000, 256, []]", minimal()},
      {R"(["jack:system", 44100, 512,
          [["main", "Main", ["stereo"]], ["cue", "Cue", ["mono"]],
           ["surround", "5.1", ["discrete", 6]]],
          [["mic", "Mic", {"kind": "mono"}]], ["mic", "line"],
          ["main", [["track", "t1", "cue"], ["folder", 2, "main"], ["return", 1, "cue"]]],
          [{"cue": ["explicit", "jack:system", ["mono", 3]], "main": ["deviceDefault"]},
           {"mic": ["jack:capture", 0, 1]}],
          {"jack:system": [[[0, 1]], [3]]}, {"jack:capture": {"enabledChannels": [0, 1]}}])",
       full()},
      // An empty routing in every form.
      {R"({"sampleRate": 48000, "bufferSize": 256, "deviceRouting": {"outputs": {}, "inputs": {}}})",
       minimal()},
      {R"({"sampleRate": 48000, "bufferSize": 256, "deviceRouting": {}})", minimal()},
      {R"({"sampleRate": 48000, "bufferSize": 256, "deviceRouting": []})", minimal()},
      {R"({"sampleRate": 48000, "bufferSize": 256, "deviceRouting": [{}]})", minimal()},
      {R"({"sampleRate": 48000, "bufferSize": 256, "logicalOutputRouting": {}})", minimal()},
      {R"({"sampleRate": 48000, "bufferSize": 256,
           "logicalOutputRouting": [null, [["track", "t", "p"]]]})",
       master_none},
      // A map key given twice: the later entry wins.
      {R"({"sampleRate": 48000, "bufferSize": 256,
           "audioInputConfigurations": {"a": {"enabledChannels": [0]}, "a": [[1]]},
           "deviceRouting": {"inputs": {"in": ["d1", 0, 1], "in": ["d2", 0, 2]}}})",
       later_entry},
      {R"({"sampleRate": 0, "bufferSize": 4294967295})", minimal(0, 4294967295U)},
  };
  // ASSERT_TRUE stops the loop at the first case that fails to read, printing its text and error.
  for (const Case& c : cases) {
    const auto read = read_config(c.json);
    ASSERT_TRUE(read) << c.json << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.json;
  }
}

// Covers the order in which problems are found as well as the message texts. Nested records name
// their own types in the message, such as LogicalAudioPortDescriptorInput or StereoPairInput.
TEST(EngineConfigInput, ErrorTexts) {
  struct Case {
    const char* json;
    const char* error;
  };
  // The expected-keys list gives all ten keys in array-form order, not in the byte order in which
  // members are read.
  const char* const kUnknownExtra =
      "unknown field `extra`, expected one of `outputDevice`, `sampleRate`, `bufferSize`, "
      "`outputPortDescriptors`, `inputPortDescriptors`, `logicalInputPortIds`, "
      "`logicalOutputRouting`, `deviceRouting`, `audioOutputConfigurations`, "
      "`audioInputConfigurations`";
  // Worked order: in {"sampleRate": "x", "bufferSize": 256, "extra": 1} the keys sort as
  // bufferSize, extra, sampleRate, so "extra" fails before the bad rate is seen. "SampleRate"
  // sorts before "bufferSize" because an upper-case S is a smaller byte than b, so it is reported
  // first. Missing keys follow declaration order instead: "{}" names sampleRate even though
  // bufferSize sorts earlier. A two-element array reports the ten-element length, while an
  // eleven-element one gets the "fewer elements" text.
  const Case cases[] = {
      {R"({"sampleRate": 48000, "bufferSize": 256, "extra": 1})", kUnknownExtra},
      // Unknown keys are found before missing ones are looked for.
      {R"({"extra": 1})", kUnknownExtra},
      // Members are read in byte order: a wrong member sorting first wins...
      {R"({"sampleRate": 48000, "bufferSize": "256", "extra": 1})",
       R"(invalid type: string "256", expected u32)"},
      {R"({"sampleRate": 48000, "bufferSize": 256, "deviceRouting": null, "extra": 1})",
       "invalid type: null, expected struct DeviceRoutingInput"},
      // ...and one sorting after the unknown key is never read.
      {R"({"sampleRate": "x", "bufferSize": 256, "extra": 1})", kUnknownExtra},
      {R"({"SampleRate": 48000, "bufferSize": "x"})",
       "unknown field `SampleRate`, expected one of `outputDevice`, `sampleRate`, `bufferSize`, "
       "`outputPortDescriptors`, `inputPortDescriptors`, `logicalInputPortIds`, "
       "`logicalOutputRouting`, `deviceRouting`, `audioOutputConfigurations`, "
       "`audioInputConfigurations`"},
      {R"({"sampleRate": 48000})", "missing field `bufferSize`"},
      {R"({"bufferSize": 256})", "missing field `sampleRate`"},
      {"{}", "missing field `sampleRate`"},
      {R"({"sampleRate": null, "bufferSize": 256})", "invalid type: null, expected u32"},
      {R"({"sampleRate": 48000.0, "bufferSize": 256})",
       "invalid type: floating point `48000.0`, expected u32"},
      {R"({"sampleRate": -1, "bufferSize": 256})", "invalid value: integer `-1`, expected u32"},
      {R"({"sampleRate": 4294967296, "bufferSize": 256})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"sampleRate": 48000, "bufferSize": 256, "outputDevice": 1})",
       "invalid type: integer `1`, expected a string"},
      // Null is refused for every defaulted key.
      {R"({"sampleRate": 48000, "bufferSize": 256, "outputPortDescriptors": null})",
       "invalid type: null, expected a sequence"},
      {R"({"sampleRate": 48000, "bufferSize": 256, "inputPortDescriptors": null})",
       "invalid type: null, expected a sequence"},
      {R"({"sampleRate": 48000, "bufferSize": 256, "logicalInputPortIds": null})",
       "invalid type: null, expected a sequence"},
      {R"({"sampleRate": 48000, "bufferSize": 256, "logicalOutputRouting": null})",
       "invalid type: null, expected struct LogicalOutputRoutingInput"},
      {R"({"sampleRate": 48000, "bufferSize": 256, "logicalOutputRouting": "main"})",
       R"(invalid type: string "main", expected struct LogicalOutputRoutingInput)"},
      {R"({"sampleRate": 48000, "bufferSize": 256, "deviceRouting": null})",
       "invalid type: null, expected struct DeviceRoutingInput"},
      {R"({"sampleRate": 48000, "bufferSize": 256, "audioOutputConfigurations": null})",
       "invalid type: null, expected a map"},
      {R"({"sampleRate": 48000, "bufferSize": 256, "audioInputConfigurations": []})",
       "invalid type: sequence, expected a map"},
      {R"({"sampleRate": 48000, "bufferSize": 256, "logicalInputPortIds": [1]})",
       "invalid type: integer `1`, expected a string"},
      // The array form.
      {"[]", "invalid length 0, expected struct EngineConfigInput with 10 elements"},
      {"[null, 48000]", "invalid length 2, expected struct EngineConfigInput with 10 elements"},
      {"[null, 48000, 256, [], [], [], [null], [], {}, {}, null]",
       "invalid length 11, expected fewer elements in array"},
      {"[null, 48000, 256, null]", "invalid type: null, expected a sequence"},
      {"null", "invalid type: null, expected struct EngineConfigInput"},
      {R"("48000")", R"(invalid type: string "48000", expected struct EngineConfigInput)"},
      // Nested records.
      {R"({"sampleRate": 1, "bufferSize": 1, "outputPortDescriptors": [1]})",
       "invalid type: integer `1`, expected struct LogicalAudioPortDescriptorInput"},
      {R"({"sampleRate": 1, "bufferSize": 1, "outputPortDescriptors": [["a", "A"]]})",
       "invalid length 2, expected struct LogicalAudioPortDescriptorInput with 3 elements"},
      {R"({"sampleRate": 1, "bufferSize": 1, "inputPortDescriptors": [{"id": "a", "label": "A"}]})",
       "missing field `layout`"},
      {R"({"sampleRate": 1, "bufferSize": 1, "inputPortDescriptors":
           [{"id": "a", "label": "A", "layout": {"kind": "discrete"}}]})",
       "missing field `channels`"},
      {R"({"sampleRate": 1, "bufferSize": 1, "logicalOutputRouting": []})",
       "invalid length 0, expected struct LogicalOutputRoutingInput with 2 elements"},
      {R"({"sampleRate": 1, "bufferSize": 1, "logicalOutputRouting": [null, [], 1]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"sampleRate": 1, "bufferSize": 1, "logicalOutputRouting": {"routes": null}})",
       "invalid type: null, expected a sequence"},
      {R"({"sampleRate": 1, "bufferSize": 1, "logicalOutputRouting": {"routes":
           [{"sourceKind": "return", "returnIndex": 256, "outputPortId": "p"}]}})",
       "invalid value: integer `256`, expected u8"},
      {R"({"sampleRate": 1, "bufferSize": 1, "deviceRouting": [{}, {}, {}]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"sampleRate": 1, "bufferSize": 1, "deviceRouting": {"outputs": null}})",
       "invalid type: null, expected a map"},
      {R"({"sampleRate": 1, "bufferSize": 1, "deviceRouting": {"outputs": {"a": 1}}})",
       "invalid type: integer `1`, expected internally tagged enum OutputDeviceRoutingInput"},
      {R"({"sampleRate": 1, "bufferSize": 1, "deviceRouting": {"outputs":
           {"a": {"kind": "explicit", "deviceId": "d"}}}})",
       "missing field `endpoint`"},
      {R"({"sampleRate": 1, "bufferSize": 1, "deviceRouting": {"outputs":
           {"a": {"kind": "Explicit", "deviceId": "d"}}}})",
       "unknown variant `Explicit`, expected `deviceDefault` or `explicit`"},
      {R"({"sampleRate": 1, "bufferSize": 1, "deviceRouting": {"outputs": {"a": {"kind":
           "explicit", "deviceId": "d", "endpoint": {"kind": "mono", "channel": 65536}}}}})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"sampleRate": 1, "bufferSize": 1, "deviceRouting": {"inputs": {"a": "d"}}})",
       R"(invalid type: string "d", expected struct InputDeviceRoutingInput)"},
      {R"({"sampleRate": 1, "bufferSize": 1, "deviceRouting": {"inputs": {"a": ["d", 0]}}})",
       "invalid length 2, expected struct InputDeviceRoutingInput with 3 elements"},
      {R"({"sampleRate": 1, "bufferSize": 1, "audioOutputConfigurations": {"d": 1}})",
       "invalid type: integer `1`, expected struct AudioOutputConfigurationInput"},
      {R"({"sampleRate": 1, "bufferSize": 1, "audioOutputConfigurations":
           {"d": {"enabledStereoPairs": [0]}}})",
       "invalid type: integer `0`, expected struct StereoPairInput"},
      {R"({"sampleRate": 1, "bufferSize": 1, "audioOutputConfigurations":
           {"d": {"enabledStereoPairs": [[0]]}}})",
       "invalid length 1, expected struct StereoPairInput with 2 elements"},
      {R"({"sampleRate": 1, "bufferSize": 1, "audioInputConfigurations": {"d": null}})",
       "invalid type: null, expected struct AudioInputConfigurationInput"},
      {R"({"sampleRate": 1, "bufferSize": 1, "audioInputConfigurations":
           {"d": {"enabledChannels": [-1]}}})",
       "invalid value: integer `-1`, expected u16"},
  };
  // Each failure must match the bare message after argument_error wraps it, so changing either
  // part breaks the comparison.
  for (const Case& c : cases) {
    const auto read = read_config(c.json);
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error(), argument_error(kCommand, "config", c.error)) << c.json;
  }
}

// deserialize_engine_config_input works on a parsed root and returns the bare message, without the
// command and argument prefix. The object is parsed with ObjectOrder::sorted_unique, and the array
// with the default arguments.
TEST(EngineConfigInput, DeserializerGivesTheBareMessage) {
  const auto document = daw::json::Document::parse(R"({"bufferSize": 256, "sampleRate": 48000})",
                                                   daw::json::ObjectOrder::sorted_unique);
  ASSERT_TRUE(document);
  EXPECT_EQ(deserialize_engine_config_input(document->root()).value(), minimal());
  const auto short_array = daw::json::Document::parse("[null, 48000]");
  ASSERT_TRUE(short_array);
  EXPECT_EQ(deserialize_engine_config_input(short_array->root()).error(),
            "invalid length 2, expected struct EngineConfigInput with 10 elements");
}

}  // namespace
}  // namespace korvanel::protocol
