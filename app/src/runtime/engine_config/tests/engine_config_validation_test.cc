/*
 * Tests `validate_engine_config` by feeding it `EngineConfigInput` values and checking either the
 * single error text it returns or the prepared result. The prepared result is checked for its
 * ordered logical routes, the kept port lists, the unmapped diagnostics, the requested stream
 * format, and the device requests and enabled endpoints carried over from the input. Several
 * failure cases hold more than one fault at once, so the expected message also pins down which
 * check runs first.
 */
#include "korvanel/engine_config/engine_config_validation.h"

#include <gtest/gtest.h>

#include "engine_config_test_support.h"

namespace korvanel::engine_config {
namespace {

using routing::PortKind;
using routing::PortRouteReason;
using routing::PortRouteStatus;
using testing_support::port;

// Sets only the rate and buffer size; each test adds just the fields it is about, so nothing else
// in the result comes from here.
protocol::EngineConfigInput base() {
  protocol::EngineConfigInput config;
  config.sample_rate = 48000;
  config.buffer_size = 512;
  return config;
}

// Each case must fail with exactly one message, the first fault the validator meets, and the text
// must match character for character.
TEST(EngineConfigValidation, FirstFailureTexts) {
  struct Case {
    const char* name;
    protocol::EngineConfigInput config;
    std::string error;
  };
  std::vector<Case> cases;
  {
    auto config = base();
    // The same track goes to two different ports and is still a duplicate, so sources are compared
    // without regard to their destination port.
    config.logical_output_routing.routes = {protocol::TrackOutputRoute{"t1", "a"},
                                            protocol::TrackOutputRoute{"t1", "b"}};
    cases.push_back(
        {"track twice", config, "duplicate logical output source: Track { track_id: \"t1\" }"});
  }
  {
    auto config = base();
    // The id holds quotes and a newline, and the expected text shows them backslash-escaped inside
    // quotes, so the message formats the id as an escaped string.
    config.logical_output_routing.routes = {protocol::TrackOutputRoute{"say \"hi\"\n", "a"},
                                            protocol::TrackOutputRoute{"say \"hi\"\n", "a"}};
    cases.push_back({"escaped id", config,
                     R"(duplicate logical output source: Track { track_id: "say \"hi\"\n" })"});
  }
  {
    auto config = base();
    // Folder 3 and Return 3 share an index yet do not collide; only the second Folder 3 fails, so
    // a source is identified by its kind and its index together.
    config.logical_output_routing.routes = {protocol::FolderOutputRoute{3, "a"},
                                            protocol::ReturnOutputRoute{3, "a"},
                                            protocol::FolderOutputRoute{3, "b"}};
    cases.push_back(
        {"folder twice", config, "duplicate logical output source: Folder { folder_index: 3 }"});
  }
  {
    // Sources are checked before descriptors.
    auto config = base();
    config.output_port_descriptors = {port("main"), port("main")};
    config.logical_output_routing.routes = {protocol::ReturnOutputRoute{0, "a"},
                                            protocol::ReturnOutputRoute{0, "a"}};
    cases.push_back(
        {"sources first", config, "duplicate logical output source: Return { return_index: 0 }"});
  }
  {
    auto config = base();
    // Both lists hold duplicates and the output one is reported, so output descriptors are checked
    // before input descriptors; the "cue" in between shows duplicates need not be adjacent.
    config.output_port_descriptors = {port("main"), port("cue"), port("main")};
    config.input_port_descriptors = {port("mic"), port("mic")};
    cases.push_back({"output descriptor", config, "duplicate output port descriptor: main"});
  }
  {
    auto config = base();
    // The second "mic" has a different layout and still collides, so descriptor identity is the id
    // alone.
    config.input_port_descriptors = {port("mic"), port("mic", protocol::MonoPortLayout{})};
    cases.push_back({"input descriptor", config, "duplicate input port descriptor: mic"});
  }
  {
    // A dropped narrow discrete descriptor still counts as seen.
    auto config = base();
    config.output_port_descriptors = {port("multi", protocol::DiscretePortLayout{2}),
                                      port("multi", protocol::DiscretePortLayout{4})};
    cases.push_back({"dropped still seen", config, "duplicate output port descriptor: multi"});
  }
  // `ASSERT_FALSE` leaves the test at the first case that validates unexpectedly, since
  // dereferencing `error()` on a success would be wrong; the streamed name identifies the case.
  for (const Case& c : cases) {
    auto prepared = validate_engine_config(c.config);
    ASSERT_FALSE(prepared) << c.name;
    EXPECT_EQ(prepared.error(), c.error) << c.name;
  }
}

// A master port with no routes and no device routing is enough to validate; the master alone
// becomes the one logical route and nothing is reported unmapped.
TEST(EngineConfigValidation, MasterWithoutRoutesIsValid) {
  auto config = base();
  config.output_port_descriptors = {port("main")};
  config.logical_output_routing.master_output_port_id = "main";
  auto prepared = validate_engine_config(config);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->logical_routes,
            (routing::LogicalOutputRoutes{{routing::MasterOutputSource{}, "main"}}));
  ASSERT_EQ(prepared->output_ports.size(), 1u);
  EXPECT_EQ(prepared->output_ports[0].id, "main");
  EXPECT_TRUE(prepared->unmapped.empty());
  // 48000 and 512 come from `base()`; the channel count 2 is set nowhere in this configuration.
  EXPECT_EQ(prepared->requested_format, (daw::audio_device::AudioStreamFormat{48000, 512, 2}));
}

// No port descriptors are declared here, yet routes to "fx", "a" and "b" are kept, so this result
// does not reject routes to ports without descriptors.
TEST(EngineConfigValidation, RoutesAreOrderedBySource) {
  auto config = base();
  config.logical_output_routing.master_output_port_id = "main";
  config.logical_output_routing.routes = {
      protocol::ReturnOutputRoute{1, "fx"}, protocol::TrackOutputRoute{"t2", "a"},
      protocol::FolderOutputRoute{0, "main"}, protocol::TrackOutputRoute{"t1", "b"}};
  auto prepared = validate_engine_config(config);
  ASSERT_TRUE(prepared) << prepared.error();
  // The routes come out sorted whatever the input order: the master first, then tracks by id (t1
  // before t2), then folders, then returns.
  const routing::LogicalOutputRoutes expected = {{routing::MasterOutputSource{}, "main"},
                                                 {routing::TrackOutputSource{"t1"}, "b"},
                                                 {routing::TrackOutputSource{"t2"}, "a"},
                                                 {routing::FolderOutputSource{0}, "main"},
                                                 {routing::ReturnOutputSource{1}, "fx"}};
  EXPECT_EQ(prepared->logical_routes, expected);
}

// Trace: "multi" has a two-channel discrete layout and is dropped, while "wide" with three
// channels is kept. So t1's route to "multi" and t3's route to "absent" become unmapped, and t2
// keeps "wide". On the input side, "ghost" has no descriptor and is unmapped, and the repeated
// "mic" neither fails nor yields a second entry.
TEST(EngineConfigValidation, NarrowDiscretePortIsDroppedAndItsRouteUnmapped) {
  auto config = base();
  config.output_port_descriptors = {port("multi", protocol::DiscretePortLayout{2}),
                                    port("wide", protocol::DiscretePortLayout{3})};
  config.input_port_descriptors = {port("mic", protocol::MonoPortLayout{})};
  config.logical_input_port_ids = {"mic", "ghost", "mic"};
  config.logical_output_routing.routes = {protocol::TrackOutputRoute{"t1", "multi"},
                                          protocol::TrackOutputRoute{"t2", "wide"},
                                          protocol::TrackOutputRoute{"t3", "absent"}};
  auto prepared = validate_engine_config(config);
  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_EQ(prepared->output_ports.size(), 1u);
  EXPECT_EQ(prepared->output_ports[0].id, "wide");
  ASSERT_EQ(prepared->input_ports.size(), 1u);
  EXPECT_EQ(prepared->input_ports[0].id, "mic");
  // Outputs come before inputs, and "absent" comes before "multi" although the routes named
  // "multi" first.
  const std::vector<PortRouteStatus> unmapped = {
      {PortKind::output, "absent", PortRouteReason::unmapped},
      {PortKind::output, "multi", PortRouteReason::unmapped},
      {PortKind::input, "ghost", PortRouteReason::unmapped}};
  EXPECT_EQ(prepared->unmapped, unmapped);
}

// The explicit stereo routing, the input routing and the per-device enabled channels are keyed by
// port id and device id; mono channel 5 is enabled though no port uses it.
TEST(EngineConfigValidation, RequestsAndEnabledEndpointsFollowTheConfiguration) {
  auto config = base();
  config.device_routing.outputs["main"] =
      protocol::ExplicitOutputRouting{"dev", protocol::StereoOutputEndpoint{2, 3}};
  config.device_routing.inputs["mic"] = protocol::InputDeviceRoutingInput{"in", 1, 1};
  config.audio_output_configurations["dev"].enabled_stereo_pairs = {{2, 3}};
  config.audio_output_configurations["dev"].enabled_mono_channels = {5};
  config.audio_input_configurations["in"].enabled_channels = {1};
  auto prepared = validate_engine_config(config);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->requests.outputs.size(), 1u);
  EXPECT_EQ(prepared->requests.inputs.at("mic").channel_index, 1);
  EXPECT_TRUE(prepared->enabled.outputs.at("dev").stereo.contains({2, 3}));
  EXPECT_TRUE(prepared->enabled.outputs.at("dev").mono.contains(5));
  EXPECT_TRUE(prepared->enabled.inputs.at("in").contains(1));
}

}  // namespace
}  // namespace korvanel::engine_config
