// The engine configuration on the platform's back end, over the private JACK server of the
// test run (dummy driver, 48 kHz): a configuration asking another rate restarts onto the
// server's rate, and applying it again, or changing only its routes, leaves the engine be.

#include <gtest/gtest.h>

#include "daw/audio_device/system_audio_backend.h"
#include "daw/core/log.h"
#include "../engine_config_test_support.h"
#include "jack_test_client.h"
#include "korvanel/engine_config/engine_config.h"
#include "korvanel/engine_config/engine_status.h"
#include "korvanel/runtime/audio_runtime.h"

namespace korvanel::engine_config {
namespace {


protocol::EngineConfigInput config_at(std::uint32_t rate) {
  protocol::EngineConfigInput config;
  config.sample_rate = rate;
  config.buffer_size = 256;
  config.output_port_descriptors = {{"main", "Main", protocol::StereoPortLayout{}}};
  config.logical_output_routing.master_output_port_id = "main";
  config.device_routing.outputs["main"] = protocol::DeviceDefaultOutputRouting{};
  return config;
}

class EngineConfigOnJack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!korvanel::testing::private_jack_server_configured() ||
        !daw::audio_device::jack_server_answers()) {
      GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
    }
  }
  daw::Result<routing::EngineConfigReply> apply(const protocol::EngineConfigInput& config) {
    return prepare_engine_config(state, config, {}, testing_support::without_editor_views(state));
  }
  runtime::AudioRuntime* runtime() {
    auto slot = state.runtime_slot().lock();
    return slot ? (*slot)->get() : nullptr;
  }

  runtime::AudioEngineState state = runtime::create_engine_registries();
};

TEST_F(EngineConfigOnJack, UnsupportedRateRestartsOntoTheServerRate) {
  {
    daw::LogCapture log;
    auto reply = apply(config_at(44100));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->routing_diagnostics.empty());
    EXPECT_TRUE(log.contains("requested SR 44100 unsupported; falling back to 48000 Hz"))
        << ::testing::PrintToString(log.lines());
  }
  EXPECT_EQ(state.engine_epoch(), 1u);
  const routing::AudioEngineStatus status = audio_engine_status_body(state);
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.sample_rate, 48000u);
  EXPECT_EQ(status.output_route_state, routing::RouteState::active);
  ASSERT_TRUE(status.resolved_output_device_id);
  EXPECT_EQ(runtime()->requested_stream_format().sample_rate, 44100u);

  // The same configuration again: the engine still runs at what it could open.
  runtime::AudioRuntime* running = runtime();
  auto again = apply(config_at(44100));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(runtime(), running);
  EXPECT_EQ(state.engine_epoch(), 1u);

  // Routes only: a track to a mono port on the same device.
  auto routes = config_at(44100);
  routes.output_port_descriptors.push_back({"cue", "Cue", protocol::MonoPortLayout{}});
  routes.logical_output_routing.routes = {protocol::TrackOutputRoute{"t1", "cue"}};
  routes.device_routing.outputs["cue"] = protocol::DeviceDefaultOutputRouting{};
  auto retapped = apply(routes);
  ASSERT_TRUE(retapped) << retapped.error();
  EXPECT_EQ(runtime(), running);
  EXPECT_EQ(state.engine_epoch(), 1u);
  EXPECT_EQ(runtime()->output_route_table().size(), 2u);
  EXPECT_TRUE(runtime()->stream_alive());
  EXPECT_EQ(audio_engine_status_body(state).sample_rate, 48000u);
}

}  // namespace
}  // namespace korvanel::engine_config
