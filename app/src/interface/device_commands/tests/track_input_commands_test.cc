#include "korvanel/interface/device_commands/track_input_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "command_harness.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/log.h"
#include "fake_backend_factory.h"

namespace korvanel::interface::device_commands {
namespace {

using daw::audio_device::AudioBackend;
using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::FakeAudioBackend;
using daw::audio_device::FakeDevice;
using daw::audio_device::FakeDeviceOptions;
using dispatch::declared;

const auto kRows = testing::test_table<3>({
    declared<kSetTrackInput>("track_input"),
    declared<kRemoveTrackInputRuntime>("track_input"),
    declared<kDestroyTrackRuntimeOwner>("plugin_instances"),
});

const std::string kStereoBox =
    daw::audio_device::audio_device_id(AudioDeviceDirection::Input, "Stereo Box");

std::shared_ptr<FakeAudioBackend> fake_devices() {
  FakeDeviceOptions options;
  options.devices = {FakeDevice{"Speakers", AudioDeviceDirection::Output, 2, {48000}, true},
                     FakeDevice{"Stereo Box", AudioDeviceDirection::Input, 2, {}, true}};
  options.pace = std::chrono::microseconds(500);
  return std::make_shared<FakeAudioBackend>(std::move(options));
}

routing::CompiledInputRoute stereo_port(std::string id, std::uint16_t left) {
  return {id, id, protocol::StereoPortLayout{},
          routing::ResolvedInputPort{kStereoBox, routing::StereoPairInputEndpoint{
                                                     left, static_cast<std::uint16_t>(left + 1)}}};
}

class TrackInputCommandsTest : public ::testing::Test {
 protected:
  TrackInputCommandsTest()
      : backend_(fake_devices()),
        audio_(harness_.manage(std::make_shared<runtime::AudioEngineState>(
            korvanel::testing::fake_backend_factory(*backend_)))),
        factory_(harness_.manage(std::make_shared<RealMixerInputSourceFactory>(
            runtime::make_input_hub(backend_, 48000)))),
        instances_(harness_.manage(std::make_shared<engine_config::PluginInstanceMap>())) {
    auto table = audio_->input_port_table()->lock();
    (**table)["in-1"] = stereo_port("in-1", 0);
    (**table)["in-2"] = stereo_port("in-2", 1);  // past the box's two channels
  }

  std::optional<routing::InputKey> active_key(const std::string& track) {
    auto keys = factory_->active_input_keys().lock();
    const auto found = (*keys)->find(track);
    return found == (*keys)->end() ? std::nullopt : std::optional(found->second);
  }
  std::optional<std::uint64_t> registered_input(const std::string& track) {
    auto tables = audio_->source_registry().snapshot();
    const auto found = tables->track_inputs.find(track);
    return found == tables->track_inputs.end() ? std::nullopt : std::optional(found->second);
  }

  testing::CommandHarness harness_{kRows};
  std::shared_ptr<FakeAudioBackend> backend_;
  std::shared_ptr<runtime::AudioEngineState> audio_;
  std::shared_ptr<RealMixerInputSourceFactory> factory_;
  std::shared_ptr<engine_config::PluginInstanceMap> instances_;
};

TEST_F(TrackInputCommandsTest, AHardwarePortBecomesTheTracksInputAndItsRemovalLetsGo) {
  ASSERT_TRUE(audio_->start());
  auto answer = harness_.call(
      "set_track_input",
      R"({"args":{"trackId":"t1","input":{"kind":"inputPort","inputPortId":"in-1"},"trackKind":"audio","folderIndex":null}})");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_EQ(answer.json(), "null");
  EXPECT_EQ(active_key("t1"), (routing::InputKey{kStereoBox, 0, 2}));
  EXPECT_EQ(registered_input("t1"), daw::audio_graph::track_input_node_id("t1"));

  answer = harness_.call("remove_track_input_runtime",
                         R"({"args":{"trackId":"t1","trackKind":"audio"}})");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_FALSE(active_key("t1"));
  EXPECT_FALSE(registered_input("t1"));
  EXPECT_TRUE((**factory_->hub()->lock()).iter_entries().empty());
}

TEST_F(TrackInputCommandsTest, TapsAndOwnContentInstallWithoutTheFactoryKeepingAKey) {
  ASSERT_TRUE(audio_->start());
  for (const char* input :
       {R"({"kind":"mixerOutput","sourceKind":"track","sourceId":"t2"})",
        R"({"kind":"mixerOutput","sourceKind":"return","sourceId":"return-3"})"}) {
    auto answer = harness_.call("set_track_input",
                                std::string(R"({"args":{"trackId":"t1","input":)") + input + "}}");
    ASSERT_TRUE(answer.resolved()) << input << ": " << answer.error();
    EXPECT_EQ(registered_input("t1"), daw::audio_graph::track_input_node_id("t1"));
  }
  // Switching from a hardware port to the track's own content leaves the key to the removal.
  ASSERT_TRUE(
      harness_
          .call("set_track_input",
                R"({"args":{"trackId":"t1","input":{"kind":"inputPort","inputPortId":"in-1"}}})")
          .resolved());
  auto answer =
      harness_.call("set_track_input", R"({"args":["t1",{"kind":"trackSource"},"audio"]})");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_FALSE(registered_input("t1"));
  EXPECT_TRUE(active_key("t1"));
}

TEST_F(TrackInputCommandsTest, AFailedBuildIsLoggedAndTheTrackGoesOnWithNothing) {
  ASSERT_TRUE(audio_->start());
  daw::LogCapture log;
  auto answer = harness_.call(
      "set_track_input",
      R"({"args":{"trackId":"t1","input":{"kind":"inputPort","inputPortId":"in-2"}}})");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_TRUE(
      log.contains("[mixer-input] factory.build_with_taps failed: unsupported audio config: "
                   "input port range (1, 2) exceeds native 2ch"))
      << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(active_key("t1"));
  EXPECT_FALSE(registered_input("t1"));
}

TEST_F(TrackInputCommandsTest, WithoutARunningEngineTheInputIsRefusedButRemovalsSucceed) {
  auto answer = harness_.call(
      "set_track_input",
      R"({"args":{"trackId":"t1","input":{"kind":"mixerOutput","sourceKind":"return","sourceId":"r1"}}})");
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(), "audio engine not started");
  EXPECT_TRUE(harness_
                  .call("remove_track_input_runtime",
                        R"({"args":{"trackId":"t1","trackKind":"instrument"}})")
                  .resolved());
  EXPECT_TRUE(
      harness_
          .call("destroy_track_runtime_owner", R"({"args":{"trackId":"t1","trackKind":"audio"}})")
          .resolved());
}

TEST_F(TrackInputCommandsTest, DestroyingTheOwnerTearsDownTheInputAndForgetsTheTrack) {
  ASSERT_TRUE(audio_->start());
  ASSERT_TRUE(
      harness_
          .call("set_track_input",
                R"({"args":{"trackId":"t1","input":{"kind":"inputPort","inputPortId":"in-1"}}})")
          .resolved());
  ASSERT_TRUE(registered_input("t1"));
  auto answer = harness_.call("destroy_track_runtime_owner",
                              R"({"args":{"trackId":"t1","trackKind":"audio"}})");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_EQ(answer.json(), "null");
  EXPECT_FALSE(active_key("t1"));
  EXPECT_FALSE(registered_input("t1"));
  EXPECT_FALSE(audio_->source_registry().snapshot()->known_tracks.contains("t1"));
}

TEST_F(TrackInputCommandsTest, ARegistryErrorEndsTheTeardownBeforeItStarts) {
  ASSERT_TRUE(factory_->build_with_taps("t1", runtime::ResolvedMixerInput{}));
  try {
    auto chains = instances_->effect_chains().lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  (**factory_->active_input_keys().lock())["t1"] = routing::InputKey{kStereoBox, 0, 2};
  auto answer = harness_.call("destroy_track_runtime_owner",
                              R"({"args":{"trackId":"t1","trackKind":"audio"}})");
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(), "plugin effect_chains poisoned");
  EXPECT_TRUE(active_key("t1"));
}

}  // namespace
}  // namespace korvanel::interface::device_commands
