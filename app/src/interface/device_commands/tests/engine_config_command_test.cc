/*
 * Exercises audio_set_engine_config against a fake single-speaker backend. One test checks the
 * error when no engine state is managed. Another checks that a valid config starts the engine at
 * epoch 1, answers routing diagnostics and empties the panic registry, and that a second config
 * differing only by a track route keeps the epoch. A third checks that a duplicate return route or
 * a wrongly typed config is refused without starting the engine.
 */
#include "korvanel/interface/device_commands/engine_config_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "command_harness.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "fake_backend_factory.h"
#include "korvanel/interface/dispatch/frame_texts.h"
#include "korvanel/panic_monitor/panic_monitor_registry.h"
#include "korvanel/runtime/audio_runtime.h"

namespace korvanel::interface::device_commands {
namespace {

using daw::audio_device::AudioBackend;
using daw::audio_device::FakeAudioBackend;
using daw::audio_device::FakeDevice;
using daw::audio_device::FakeDeviceOptions;

FakeDeviceOptions speakers() {
  FakeDeviceOptions options;
  options.devices = {
      FakeDevice{"Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {}, true}};
  options.periods = {256};
  options.pace = std::chrono::microseconds(500);
  return options;
}

// Every config declares a logical input port "ghost" with no device route, so each applied config
// reports it as an unmapped input diagnostic. Only the sample rate and the routes list vary.
std::string config_json(int rate, const std::string& routes) {
  return R"({"config":{"sampleRate":)" + std::to_string(rate) +
         R"(,"bufferSize":256,"outputPortDescriptors":[{"id":"main","label":"Main","layout":{"kind":"stereo"}}],)"
         R"("logicalInputPortIds":["ghost"],"logicalOutputRouting":{"masterOutputPortId":"main","routes":)" +
         routes + R"(},"deviceRouting":{"outputs":{"main":{"kind":"deviceDefault"}}}}})";
}

class EngineConfigCommand : public ::testing::Test {
 protected:
  FakeAudioBackend backend{speakers()};
  testing::CommandHarness harness;
  std::shared_ptr<runtime::AudioEngineState> state =
      harness.manage(std::make_shared<runtime::AudioEngineState>(korvanel::testing::fake_backend_factory(backend)));
};

TEST(EngineConfigCommandState, NeedsTheManagedEngineState) {
  testing::CommandHarness harness;
  EXPECT_EQ(harness.call("audio_set_engine_config", config_json(48000, "[]")).error(),
            dispatch::state_not_managed_text("audio_set_engine_config", "state"));
}

TEST_F(EngineConfigCommand, AppliesAndAnswersTheDiagnostics) {
  auto panic = harness.manage(std::make_shared<panic_monitor::PanicMonitorRegistry>());
  panic->register_instance("p1", "t1", "Synth", std::make_shared<std::atomic<std::uint32_t>>(0));
  const auto reply = harness.call("audio_set_engine_config", config_json(48000, "[]"));
  ASSERT_TRUE(reply.resolved()) << reply.error();
  EXPECT_EQ(
      reply.json(),
      R"({"routingDiagnostics":[{"portKind":"input","portId":"ghost","reason":"unmapped"}]})");
  // The first applied config starts the engine, so the epoch becomes 1.
  EXPECT_EQ(state->engine_epoch(), 1u);
  EXPECT_TRUE(state->running());
  // Applying the config empties the panic monitor registry of the instance registered above.
  EXPECT_EQ(panic->size(), 0u);

  // A second track route is a re-tap: no restart.
  const auto retap = harness.call(
      "audio_set_engine_config",
      config_json(48000, R"([{"sourceKind":"track","trackId":"t1","outputPortId":"main"}])"));
  ASSERT_TRUE(retap.resolved()) << retap.error();
  // The epoch stays at 1, so the track route was applied without a restart.
  EXPECT_EQ(state->engine_epoch(), 1u);
}

TEST_F(EngineConfigCommand, RefusedConfigurations) {
  const auto duplicate = harness.call(
      "audio_set_engine_config",
      config_json(48000, R"([{"sourceKind":"return","returnIndex":1,"outputPortId":"main"},)"
                         R"({"sourceKind":"return","returnIndex":1,"outputPortId":"main"}])"));
  // Two routes from the same return index are refused by name.
  EXPECT_EQ(duplicate.error(), "duplicate logical output source: Return { return_index: 1 }");
  const auto wrong_type = harness.call("audio_set_engine_config", R"({"config":5})");
  // rfind at position 0 tests only the prefix, since the rest of the message is the parser's own
  // text.
  EXPECT_EQ(
      wrong_type.error().rfind("invalid args `config` for command `audio_set_engine_config`: ", 0),
      0u)
      << wrong_type.error();
  // Neither refused config started the engine.
  EXPECT_FALSE(state->running());
}

}  // namespace
}  // namespace korvanel::interface::device_commands
