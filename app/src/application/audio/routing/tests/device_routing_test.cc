/*
 * Tests device routing through table-driven output and input cases. Each case checks either the
 * compiled route, or the single diagnostic naming the first failed check together with the
 * recorded request. Separate tests cover building enabled endpoints from configuration maps, the
 * ordering of diagnostics once unknown ids are appended, the output device state, the channel
 * count an output device must open, the mixer port table, and the device snapshot taken through a
 * scripted enumerator. Most cases compile one port named "p" against fixed device ids.
 */
#include "korvanel/routing/device_routing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "korvanel/routing/logical_port_table.h"

namespace korvanel::routing {
namespace {

namespace cmd = protocol;
using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::AudioDeviceInfo;
using Reason = PortRouteReason;

// Device ids in the same form the snapshot test gets from audio_device_id; the routing code only
// looks them up and compares them.
const std::string kOut = "name:v1:out:Desk";
const std::string kOther = "name:v1:out:Other";
const std::string kIn = "name:v1:in:Mic";

// Each helper builds a port whose label is its id followed by " label", which the input test
// expects in the compiled route.
LogicalAudioPort mono_port(std::string id) {
  return {id, id + " label", cmd::MonoPortLayout{}};
}
LogicalAudioPort stereo_port(std::string id) {
  return {id, id + " label", cmd::StereoPortLayout{}};
}
LogicalAudioPort discrete_port(std::string id, std::uint16_t channels) {
  return {id, id + " label", cmd::DiscretePortLayout{channels}};
}

// Builds explicit requests; device-default requests are written inline as
// DeviceDefaultOutputRouting.
OutputDeviceRoutingInput explicit_mono(std::string device, std::uint16_t channel) {
  return cmd::ExplicitOutputRouting{std::move(device), cmd::MonoOutputEndpoint{channel}};
}
OutputDeviceRoutingInput explicit_stereo(std::string device, std::uint16_t left,
                                         std::uint16_t right) {
  return cmd::ExplicitOutputRouting{std::move(device), cmd::StereoOutputEndpoint{left, right}};
}

// gtest parameter names may hold only letters, digits and underscores, so every other character
// becomes '_', e.g. "no request" becomes "no_request".
std::string test_name(const std::string& text) {
  std::string name;
  for (const char ch : text)
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

// kOut has 4 channels, kOther 8; the engine has kOut open with `open` channels.
struct OutputCase {
  // Becomes the test name through test_name, so names must stay unique after that mapping.
  std::string name;
  LogicalAudioPort port;
  // nullopt leaves the port without a request, which must give unmapped with no requested record.
  std::optional<OutputDeviceRoutingInput> request;
  // Channel count of the open kOut, kept apart from the 4 that kOut reports so a case can push one
  // limit below the other.
  std::uint16_t open = 4;
  // false runs the case with no engine open.
  bool active = true;
  // Empty means kOut gets no enabled entry at all.
  EnabledOutputEndpoints enabled;
  std::optional<CompiledOutputRoute> route;  // expected when routed
  std::optional<Reason> reason;              // expected when not
};

// Prints only the case name when gtest reports a failing parameter.
void PrintTo(const OutputCase& c, std::ostream* os) {
  *os << c.name;
}

EnabledOutputEndpoints all_of_desk() {
  // Every mono channel of kOut and both pairs in both orders, so an explicit case passes the
  // enabled check unless it sets its own.
  return {{0, 1, 2, 3}, {{0, 1}, {2, 3}, {3, 2}, {1, 0}}};
}

std::vector<OutputCase> output_cases() {
  // Endpoints are wrapped as HardwareOutputEndpoint so expected routes match the type of
  // CompiledOutputRoute's endpoint.
  const auto mono = [](std::uint16_t c) {
    return HardwareOutputEndpoint{cmd::MonoOutputEndpoint{c}};
  };
  const auto stereo = [](std::uint16_t l, std::uint16_t r) {
    return HardwareOutputEndpoint{cmd::StereoOutputEndpoint{l, r}};
  };
  const OutputDeviceRoutingInput device_default = cmd::DeviceDefaultOutputRouting{};
  // Fields run name, port, request, open, active, enabled, route, reason, and each case sets
  // exactly one of route and reason. Some cases hinge on a single limit: "explicit mono past the
  // device" opens 8 channels while kOut reports 4, and "explicit mono past the open channels" is
  // the reverse with 2 open.
  return {
      {"no request", stereo_port("p"), std::nullopt, 4, true, {}, std::nullopt, Reason::unmapped},
      {"default without an engine",
       stereo_port("p"),
       device_default,
       4,
       false,
       {},
       std::nullopt,
       Reason::device_unavailable},
      {"default mono",
       mono_port("p"),
       device_default,
       4,
       true,
       {},
       CompiledOutputRoute{"p", kOut, mono(0), false},
       std::nullopt},
      {"default mono on no channels",
       mono_port("p"),
       device_default,
       0,
       true,
       {},
       std::nullopt,
       Reason::out_of_range},
      {"default stereo",
       stereo_port("p"),
       device_default,
       2,
       true,
       {},
       CompiledOutputRoute{"p", kOut, stereo(0, 1), false},
       std::nullopt},
      {"default stereo folds on one channel",
       stereo_port("p"),
       device_default,
       1,
       true,
       {},
       CompiledOutputRoute{"p", kOut, mono(0), true},
       std::nullopt},
      {"default stereo on no channels",
       stereo_port("p"),
       device_default,
       0,
       true,
       {},
       std::nullopt,
       Reason::out_of_range},
      {"default discrete",
       discrete_port("p", 4),
       device_default,
       4,
       true,
       {},
       std::nullopt,
       Reason::layout_mismatch},
      {"explicit on an absent device", mono_port("p"), explicit_mono("name:v1:out:Gone", 0), 4,
       true, all_of_desk(), std::nullopt, Reason::device_unavailable},
      {"explicit without an engine", mono_port("p"), explicit_mono(kOut, 0), 4, false,
       all_of_desk(), std::nullopt, Reason::device_unavailable},
      {"explicit on a present device the engine has not open",
       mono_port("p"),
       explicit_mono(kOther, 0),
       4,
       true,
       {},
       std::nullopt,
       Reason::device_unavailable},
      {"explicit stereo endpoint for a mono port", mono_port("p"), explicit_stereo(kOut, 0, 1), 4,
       true, all_of_desk(), std::nullopt, Reason::layout_mismatch},
      {"explicit endpoint for a discrete port", discrete_port("p", 3), explicit_mono(kOut, 0), 4,
       true, all_of_desk(), std::nullopt, Reason::layout_mismatch},
      {"explicit mono", mono_port("p"), explicit_mono(kOut, 3), 4, true, all_of_desk(),
       CompiledOutputRoute{"p", kOut, mono(3), false}, std::nullopt},
      {"explicit mono folds a stereo port", stereo_port("p"), explicit_mono(kOut, 2), 4, true,
       all_of_desk(), CompiledOutputRoute{"p", kOut, mono(2), true}, std::nullopt},
      {"explicit mono past the device",
       mono_port("p"),
       explicit_mono(kOut, 4),
       8,
       true,
       {{4}, {}},
       std::nullopt,
       Reason::out_of_range},
      {"explicit mono past the open channels", mono_port("p"), explicit_mono(kOut, 2), 2, true,
       all_of_desk(), std::nullopt, Reason::out_of_range},
      {"explicit stereo naming one channel twice",
       stereo_port("p"),
       explicit_stereo(kOut, 1, 1),
       4,
       true,
       {{}, {{1, 1}}},
       std::nullopt,
       Reason::out_of_range},
      {"explicit stereo right past the open channels",
       stereo_port("p"),
       explicit_stereo(kOut, 1, 2),
       2,
       true,
       {{}, {{1, 2}}},
       std::nullopt,
       Reason::out_of_range},
      {"explicit stereo kept in its order",
       stereo_port("p"),
       explicit_stereo(kOut, 3, 2),
       4,
       true,
       {{}, {{3, 2}}},
       CompiledOutputRoute{"p", kOut, stereo(3, 2), false},
       std::nullopt},
      {"explicit stereo enabled only the other way round",
       stereo_port("p"),
       explicit_stereo(kOut, 3, 2),
       4,
       true,
       {{}, {{2, 3}}},
       std::nullopt,
       Reason::disabled},
      {"explicit mono not enabled",
       mono_port("p"),
       explicit_mono(kOut, 1),
       4,
       true,
       {{0}, {}},
       std::nullopt,
       Reason::disabled},
  };
}

class OutputRouting : public testing::TestWithParam<OutputCase> {};

TEST_P(OutputRouting, RoutesOrNamesTheFirstFailedCheck) {
  const OutputCase& c = GetParam();
  // kOut reports 4 channels and kOther 8, there are no inputs, kOut is the default, and the target
  // is kOut throughout.
  const DeviceSnapshot snapshot{{{kOut, 4}, {kOther, 8}}, {}, kOut};
  DeviceRoutingRequests requests;
  if (c.request) requests.outputs[c.port.id] = *c.request;
  EnabledEndpoints enabled;
  // Only a case with a non-empty enabled set creates an entry for kOut, so the others exercise the
  // missing-entry path.
  if (c.enabled != EnabledOutputEndpoints{}) enabled.outputs[kOut] = c.enabled;
  std::optional<ActiveOutputDevice> active;
  // The engine's open device is always kOut, so any request naming kOther is unavailable.
  if (c.active) active = ActiveOutputDevice{kOut, c.open};
  const std::vector<LogicalAudioPort> ports{c.port};

  const CompiledDeviceRouting compiled =
      compile_device_routing(ports, {}, requests, enabled, snapshot, active, kOut);

  if (c.route) {
    ASSERT_EQ(compiled.output_routes.size(), 1u);
    EXPECT_EQ(compiled.output_routes.at("p"), *c.route);
    EXPECT_TRUE(compiled.diagnostics.empty());
    // A port that routes still keeps a requested record, and that record reports routed.
    EXPECT_TRUE(compiled.requested_output_routes.at("p").routed());
  } else {
    EXPECT_TRUE(compiled.output_routes.empty());
    EXPECT_EQ(compiled.diagnostics,
              (std::vector<PortRouteStatus>{{PortKind::output, "p", *c.reason}}));
    // A failing port with a request keeps both the request and the failure reason; a port without
    // one leaves no record.
    if (c.request) {
      const auto& record = compiled.requested_output_routes.at("p");
      EXPECT_EQ(record.request, *c.request);
      EXPECT_EQ(record.failure, c.reason);
    } else {
      EXPECT_TRUE(compiled.requested_output_routes.empty());
    }
  }
}

// Each case becomes its own test, named from its sanitized name.
INSTANTIATE_TEST_SUITE_P(Cases, OutputRouting, testing::ValuesIn(output_cases()),
                         [](const auto& param_info) { return test_name(param_info.param.name); });

// kIn has 32 channels, of which 0..7 are enabled.
struct InputCase {
  std::string name;
  LogicalAudioPort port;
  std::optional<InputDeviceRoutingInput> request;
  // The expected endpoint when routing succeeds; reason is set otherwise.
  std::optional<InputEndpoint> endpoint;
  std::optional<Reason> reason;
};

void PrintTo(const InputCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<InputCase> input_cases() {
  // Builds an input request from a device, a first channel and a channel count.
  const auto on = [](std::string device, std::uint16_t index, std::uint16_t count) {
    return InputDeviceRoutingInput{std::move(device), index, count};
  };
  // "seventeen channels" exceeds the per-endpoint channel limit, "past channel 65535" overflows
  // the 16-bit range because 65535 + 1 exceeds 65535, and "not enabled" asks for channels 7 and 8
  // while only 0 to 7 are enabled.
  return {
      {"no request", mono_port("p"), std::nullopt, std::nullopt, Reason::unmapped},
      {"absent device", mono_port("p"), on("name:v1:in:Gone", 0, 1), std::nullopt,
       Reason::device_unavailable},
      {"an output device id", mono_port("p"), on(kOut, 0, 1), std::nullopt,
       Reason::device_unavailable},
      {"no channels", mono_port("p"), on(kIn, 0, 0), std::nullopt, Reason::out_of_range},
      {"seventeen channels", discrete_port("p", 17), on(kIn, 0, 17), std::nullopt,
       Reason::out_of_range},
      {"past channel 65535", mono_port("p"), on(kIn, 65535, 1), std::nullopt, Reason::out_of_range},
      {"three on a stereo port", stereo_port("p"), on(kIn, 0, 3), std::nullopt,
       Reason::layout_mismatch},
      {"two on a mono port", mono_port("p"), on(kIn, 0, 2), std::nullopt, Reason::layout_mismatch},
      {"four on a discrete port of five", discrete_port("p", 5), on(kIn, 0, 4), std::nullopt,
       Reason::layout_mismatch},
      {"past the device", mono_port("p"), on(kIn, 32, 1), std::nullopt, Reason::out_of_range},
      {"not enabled", stereo_port("p"), on(kIn, 7, 2), std::nullopt, Reason::disabled},
      {"mono", mono_port("p"), on(kIn, 5, 1), MonoInputEndpoint{5}, std::nullopt},
      {"stereo", stereo_port("p"), on(kIn, 2, 2), StereoPairInputEndpoint{2, 3}, std::nullopt},
      {"discrete", discrete_port("p", 4), on(kIn, 4, 4), ChannelsInputEndpoint{4, 4}, std::nullopt},
  };
}

class InputRouting : public testing::TestWithParam<InputCase> {};

TEST_P(InputRouting, RoutesOrNamesTheFirstFailedCheck) {
  const InputCase& c = GetParam();
  // kIn reports 32 channels, and kOut appears only among outputs, so naming kOut for an input is
  // unavailable.
  const DeviceSnapshot snapshot{{{kOut, 2}}, {{kIn, 32}}, kOut};
  DeviceRoutingRequests requests;
  if (c.request) requests.inputs[c.port.id] = *c.request;
  EnabledEndpoints enabled;
  enabled.inputs[kIn] = {0, 1, 2, 3, 4, 5, 6, 7};
  const std::vector<LogicalAudioPort> ports{c.port};

  // No output ports are compiled and the target is nullopt, so only input diagnostics can appear.
  const CompiledDeviceRouting compiled = compile_device_routing(
      {}, ports, requests, enabled, snapshot, ActiveOutputDevice{kOut, 2}, std::nullopt);

  if (c.endpoint) {
    // The expected route carries the port's id, label and layout, with the endpoint built on kIn.
    const CompiledInputRoute expected{"p", "p label", c.port.layout,
                                      ResolvedInputPort{kIn, *c.endpoint}};
    EXPECT_EQ(compiled.input_routes, (InputPortTable{{"p", expected}}));
    EXPECT_TRUE(compiled.diagnostics.empty());
  } else {
    EXPECT_TRUE(compiled.input_routes.empty());
    EXPECT_EQ(compiled.diagnostics,
              (std::vector<PortRouteStatus>{{PortKind::input, "p", *c.reason}}));
    // A record exists exactly when the case made a request.
    EXPECT_EQ(compiled.requested_input_routes.contains("p"), c.request.has_value());
    if (c.request) {
      EXPECT_EQ(compiled.requested_input_routes.at("p").failure, c.reason);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InputRouting, testing::ValuesIn(input_cases()),
                         [](const auto& param_info) { return test_name(param_info.param.name); });

TEST(DeviceRouting, DeviceWithoutConfigurationEntryEnablesNothing) {
  const DeviceSnapshot snapshot{{{kOut, 2}}, {{kIn, 2}}, kOut};
  DeviceRoutingRequests requests;
  requests.outputs["out"] = explicit_mono(kOut, 0);
  requests.inputs["in"] = InputDeviceRoutingInput{kIn, 0, 1};
  // With empty configuration maps no device has an enabled entry, so requests that pass every
  // earlier check end as disabled on both sides, with the output listed first.
  const EnabledEndpoints enabled = enabled_endpoints_from({}, {});
  const std::vector outputs{mono_port("out")};
  const std::vector inputs{mono_port("in")};

  const auto compiled = compile_device_routing(outputs, inputs, requests, enabled, snapshot,
                                               ActiveOutputDevice{kOut, 2}, kOut);

  EXPECT_EQ(compiled.diagnostics,
            (std::vector<PortRouteStatus>{{PortKind::output, "out", Reason::disabled},
                                          {PortKind::input, "in", Reason::disabled}}));
}

TEST(DeviceRouting, EnabledEndpointsComeFromTheConfigurationMaps) {
  cmd::AudioOutputConfigurationMap outputs;
  // The initializer gives the stereo pairs first and then the mono channels, and pair {3, 2} keeps
  // its order.
  outputs[kOut] = {{{3, 2}, {0, 1}}, {5, 0}};
  cmd::AudioInputConfigurationMap inputs;
  // The repeated channel 1 collapses in the set.
  inputs[kIn] = {{1, 1, 4}};

  const EnabledEndpoints enabled = enabled_endpoints_from(outputs, inputs);

  EXPECT_EQ(enabled.outputs.at(kOut).mono, (std::set<std::uint16_t>{0, 5}));
  EXPECT_EQ(enabled.outputs.at(kOut).stereo,
            (std::set<std::pair<std::uint16_t, std::uint16_t>>{{0, 1}, {3, 2}}));
  EXPECT_EQ(enabled.inputs.at(kIn), (std::set<std::uint16_t>{1, 4}));
}

TEST(DeviceRouting, DiagnosticsListOutputsBeforeInputsAndUnknownIdsAfterTheirKind) {
  std::map<std::string, LogicalAudioPort, std::less<>> output_descriptors{
      {"main", stereo_port("main")}, {"aux", mono_port("aux")}};
  std::map<std::string, LogicalAudioPort, std::less<>> input_descriptors{{"mic", mono_port("mic")}};
  std::vector<PortRouteStatus> unmapped;
  // Referenced ids form a set, so "aux" sorts first, and "zz-missing", having no descriptor,
  // becomes an unmapped status instead of a port.
  const auto outputs = resolve_logical_ports({"zz-missing", "main", "aux"}, output_descriptors,
                                             PortKind::output, unmapped);
  const auto inputs =
      resolve_logical_ports({"mic", "ghost"}, input_descriptors, PortKind::input, unmapped);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].id, "aux");  // ascending ids
  EXPECT_EQ(inputs.size(), 1u);

  DeviceRoutingRequests requests;
  // Only "main" has a request, so "aux" and "mic" come out of compilation as unmapped, while
  // "main" routes on the open 2-channel device.
  requests.outputs["main"] = cmd::DeviceDefaultOutputRouting{};
  const DeviceSnapshot snapshot{{{kOut, 2}}, {{kIn, 2}}, kOut};
  auto compiled = compile_device_routing(outputs, inputs, requests, {}, snapshot,
                                         ActiveOutputDevice{kOut, 2}, kOut);
  // Merging moves "zz-missing" ahead of the input statuses while keeping it after "aux".
  append_resolution_statuses(compiled, unmapped);

  EXPECT_EQ(compiled.diagnostics,
            (std::vector<PortRouteStatus>{{PortKind::output, "aux", Reason::unmapped},
                                          {PortKind::output, "zz-missing", Reason::unmapped},
                                          {PortKind::input, "mic", Reason::unmapped},
                                          {PortKind::input, "ghost", Reason::unmapped}}));
  EXPECT_TRUE(compiled.output_routes.contains("main"));
}

TEST(DeviceRouting, UnknownInputIdGivesOneStatusAfterAllCompileStatuses) {
  std::vector<PortRouteStatus> unmapped;
  const auto inputs = resolve_logical_ports({"ghost"}, {}, PortKind::input, unmapped);
  EXPECT_TRUE(inputs.empty());
  const std::vector outputs{mono_port("a"), stereo_port("b")};
  // With no requests both outputs are unmapped, which gives three statuses once "ghost" is
  // appended.
  auto compiled = compile_device_routing(outputs, inputs, {}, {}, {}, std::nullopt, std::nullopt);
  append_resolution_statuses(compiled, unmapped);

  ASSERT_EQ(compiled.diagnostics.size(), 3u);
  EXPECT_EQ(compiled.diagnostics.back(),
            (PortRouteStatus{PortKind::input, "ghost", Reason::unmapped}));
  // "ghost" appears once, since resolution dropped it and compilation never saw it.
  EXPECT_EQ(std::count(compiled.diagnostics.begin(), compiled.diagnostics.end(),
                       compiled.diagnostics.back()),
            1);
}

TEST(DeviceRouting, OutputDeviceStateFollowsTheTargetAndTheActiveDevice) {
  using Kind = OutputDeviceState::Kind;
  // Both devices are present, but only kOut is open.
  const DeviceSnapshot snapshot{{{kOut, 2}, {kOther, 2}}, {}, kOut};
  const ActiveOutputDevice active{kOut, 2};
  const auto state = [&](const std::optional<ActiveOutputDevice>& on,
                         const std::optional<std::string>& target) {
    return compile_device_routing({}, {}, {}, {}, snapshot, on, target).output_device_state;
  };
  // With no target the state is the default one, of kind none with an empty id.
  EXPECT_EQ(state(active, std::nullopt), (OutputDeviceState{Kind::none, ""}));
  EXPECT_EQ(state(active, kOut), (OutputDeviceState{Kind::resolved, kOut}));
  // A target present in the snapshot but not open is unavailable.
  EXPECT_EQ(state(active, kOther), (OutputDeviceState{Kind::unavailable, kOther}));
  EXPECT_EQ(state(std::nullopt, kOut), (OutputDeviceState{Kind::unavailable, kOut}));
  // A target that is open but absent from the snapshot is also unavailable.
  EXPECT_EQ(state(ActiveOutputDevice{"name:v1:out:Gone", 2}, "name:v1:out:Gone"),
            (OutputDeviceState{Kind::unavailable, "name:v1:out:Gone"}));
}

TEST(DeviceRouting, RequiredOutputChannels) {
  EnabledEndpoints enabled;
  // Mono channels 0 and 6 and pairs {2, 3}, {5, 5} and {9, 1} are enabled on kOut.
  enabled.outputs[kOut] = {{0, 6}, {{2, 3}, {5, 5}, {9, 1}}};
  const auto required = [&](std::vector<LogicalAudioPort> ports,
                            std::map<std::string, OutputDeviceRoutingInput, std::less<>> routes) {
    DeviceRoutingRequests requests;
    requests.outputs = std::move(routes);
    return required_output_channels(ports, requests, enabled, kOut);
  };
  // No ports still require one channel.
  EXPECT_EQ(required({}, {}), 1);
  // Without a request, on another device, mismatched, disabled or naming one channel twice.
  EXPECT_EQ(required({stereo_port("a"), mono_port("b"), mono_port("c"), mono_port("d"),
                      stereo_port("e"), discrete_port("f", 4)},
                     {{"b", explicit_mono(kOther, 7)},
                      {"c", explicit_stereo(kOut, 2, 3)},
                      {"d", explicit_mono(kOut, 4)},
                      {"e", explicit_stereo(kOut, 5, 5)},
                      {"f", explicit_mono(kOut, 6)}}),
            1);
  // A device-default stereo port needs channels 0 and 1.
  EXPECT_EQ(required({stereo_port("a")}, {{"a", cmd::DeviceDefaultOutputRouting{}}}), 2);
  // The default branch counts 2 only for stereo ports, so a discrete port adds 1.
  EXPECT_EQ(required({discrete_port("a", 8)}, {{"a", cmd::DeviceDefaultOutputRouting{}}}), 1);
  // The highest channel is 3, so plus one gives 4.
  EXPECT_EQ(required({stereo_port("a")}, {{"a", explicit_stereo(kOut, 2, 3)}}), 4);
  // Pair order does not matter: channel 9 is the highest, so the result is 10.
  EXPECT_EQ(required({stereo_port("a")}, {{"a", explicit_stereo(kOut, 9, 1)}}), 10);
  // Mono 6 on the stereo port folds and still counts, and the larger of 7 and 1 wins.
  EXPECT_EQ(required({stereo_port("a"), mono_port("b")},
                     {{"a", explicit_mono(kOut, 6)}, {"b", explicit_mono(kOut, 0)}}),
            7);
  enabled.outputs[kOut].mono.insert(65535);
  // 65535 + 1 is capped at 65535 to fit the return type.
  EXPECT_EQ(required({mono_port("a")}, {{"a", explicit_mono(kOut, 65535)}}), 65535);
}

TEST(DeviceRouting, PortTablePlaysFoldedPortsMonoAndKeepsStereoOrder) {
  using daw::audio_engine::OutputMapping;
  const std::map<std::string, CompiledOutputRoute, std::less<>> routes{
      {"fold", {"fold", kOut, cmd::MonoOutputEndpoint{0}, true}},
      {"mono", {"mono", kOut, cmd::MonoOutputEndpoint{3}, false}},
      {"swap", {"swap", kOut, cmd::StereoOutputEndpoint{3, 2}, false}}};
  // The fold flag is dropped, so "fold" plays mono on channel 0, and "swap" keeps 3 before 2.
  EXPECT_EQ(logical_port_table(routes),
            (daw::mixer::LogicalPortTable{{"fold", OutputMapping::mono(0)},
                                          {"mono", OutputMapping::mono(3)},
                                          {"swap", OutputMapping::stereo(3, 2)}}));
}

// Test double for the enumerator: each direction returns its scripted list, an optional error
// fails only input enumeration, and asked records the order of the calls.
class ScriptedDevices final : public daw::audio_device::AudioDeviceEnumerator {
 public:
  std::vector<AudioDeviceInfo> outputs;
  std::vector<AudioDeviceInfo> inputs;
  std::optional<daw::AudioEngineError> input_error;
  std::vector<AudioDeviceDirection> asked;

  daw::Expected<std::vector<AudioDeviceInfo>, daw::AudioEngineError> enumerate_devices(
      AudioDeviceDirection direction) override {
    asked.push_back(direction);
    if (direction == AudioDeviceDirection::Input) {
      if (input_error) return daw::Unexpected(*input_error);
      return inputs;
    }
    return outputs;
  }
  daw::Expected<daw::audio_device::AudioStreamFormat, daw::AudioEngineError> default_output_config(
      const std::optional<std::string>&) override {
    // Returns a default-constructed format; snapshotting does not ask for it.
    return daw::audio_device::AudioStreamFormat{};
  }
};

AudioDeviceInfo device(std::string name, AudioDeviceDirection direction, std::uint16_t max,
                       bool is_default = false) {
  // The id comes from audio_device_id for the given direction and name, so it matches the keys of
  // the snapshot maps; the other fields are passed positionally.
  return {daw::audio_device::audio_device_id(direction, name), name, 2, max, direction, is_default};
}

TEST(DeviceSnapshotTest, ListsOutputsThenInputsKeepingTheLastOfASharedId) {
  ScriptedDevices devices;
  // "A" is listed twice, with 2 and then 6 channels, and both "B" and the second "A" are flagged
  // as default.
  devices.outputs = {device("A", AudioDeviceDirection::Output, 2),
                     device("B", AudioDeviceDirection::Output, 8, true),
                     device("A", AudioDeviceDirection::Output, 6, true)};
  devices.inputs = {device("Mic", AudioDeviceDirection::Input, 1),
                    device("Mic", AudioDeviceDirection::Input, 4)};

  const auto snapshot = snapshot_devices_for_routing(devices);

  ASSERT_TRUE(snapshot.has_value());
  // Outputs are asked for before inputs.
  EXPECT_EQ(devices.asked,
            (std::vector{AudioDeviceDirection::Output, AudioDeviceDirection::Input}));
  // The later "A" with 6 channels replaces the earlier 2, and likewise "Mic" keeps 4.
  EXPECT_EQ(snapshot->outputs, (std::map<std::string, std::uint16_t, std::less<>>{
                                   {"name:v1:out:A", 6}, {"name:v1:out:B", 8}}));
  EXPECT_EQ(snapshot->inputs,
            (std::map<std::string, std::uint16_t, std::less<>>{{"name:v1:in:Mic", 4}}));
  EXPECT_EQ(snapshot->default_output, "name:v1:out:B");  // the first flagged
}

TEST(DeviceSnapshotTest, NoDefaultWhenNoneIsFlagged) {
  ScriptedDevices devices;
  // A single unflagged device leaves default_output empty, and no input devices are scripted.
  devices.outputs = {device("A", AudioDeviceDirection::Output, 2)};
  const auto snapshot = snapshot_devices_for_routing(devices);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_FALSE(snapshot->default_output.has_value());
}

TEST(DeviceSnapshotTest, EnumerationFailureGivesTheBackEndsText) {
  ScriptedDevices devices;
  // Only input enumeration fails, after outputs succeeded, yet the whole snapshot fails with the
  // error's to_string text.
  devices.input_error = daw::AudioEngineError::io("host went away");
  const auto snapshot = snapshot_devices_for_routing(devices);
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(snapshot.error(), daw::AudioEngineError::io("host went away").to_string());
}

}  // namespace
}  // namespace korvanel::routing
