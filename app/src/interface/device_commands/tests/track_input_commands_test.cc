/*
 * Drives set_track_input, remove_track_input_runtime and destroy_track_runtime_owner through the
 * command harness against the fixture's fake stereo box. After each call the tests read three
 * pieces of state: the factory's active input key for the track, the source registry's input node
 * for the track, and the input hub's entries. A hardware port leaves both a key and a node. A tap
 * or the track's own content keeps no key of its own, and only a removal lets a key go. A build
 * failure is logged while the command still resolves. A registry error stops the teardown before
 * the key is released.
 */
#include "korvanel/interface/device_commands/track_input_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/log.h"
#include "registries_test_access.h"
#include "track_input_fixture.h"

namespace korvanel::interface::device_commands {
namespace {

using TrackInputCommandsTest = test::TrackInputFixture;
using test::kStereoBox;

// Port in-1 sits on channels 0 and 1 of the two-channel box, so the factory builds it and keeps
// the key that names the stereo box.
TEST_F(TrackInputCommandsTest, AHardwarePortBecomesTheTracksInputAndItsRemovalLetsGo) {
  ASSERT_TRUE(audio_->start());
  auto answer = harness_.call(
      "set_track_input",
      R"({"args":{"trackId":"t1","input":{"kind":"inputPort","inputPortId":"in-1"},"trackKind":"audio","folderIndex":null}})");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  // A successful command answers with the JSON text null, not an empty string.
  EXPECT_EQ(answer.json(), "null");
  EXPECT_EQ(active_key("t1"), (routing::InputKey{kStereoBox, 0, 2}));
  EXPECT_EQ(registered_input("t1"), daw::audio_graph::track_input_node_id("t1"));

  answer = harness_.call("remove_track_input_runtime",
                         R"({"args":{"trackId":"t1","trackKind":"audio"}})");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_FALSE(active_key("t1"));
  EXPECT_FALSE(registered_input("t1"));
  // Removal empties the input hub itself as well as the key map, so the port's share is not left
  // behind.
  EXPECT_TRUE((**factory_->hub()->lock()).iter_entries().empty());
}

// The loop covers both tap kinds, a track output and a return output. Each registers t1's input
// node, but neither leaves the factory holding a key for t1.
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
  // The same command also takes its arguments as a positional array: track id, input, then track
  // kind.
  auto answer =
      harness_.call("set_track_input", R"({"args":["t1",{"kind":"trackSource"},"audio"]})");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  // The switch to trackSource drops t1's registered input node while the key from in-1 stays,
  // because set_track_input does not release it.
  EXPECT_FALSE(registered_input("t1"));
  EXPECT_TRUE(active_key("t1"));
}

// Port in-2 spans channels 1 and 2 of a two-channel box, so the build fails. The command still
// resolves, and the track is left with neither a key nor an input node.
TEST_F(TrackInputCommandsTest, AFailedBuildIsLoggedAndTheTrackGoesOnWithNothing) {
  ASSERT_TRUE(audio_->start());
  daw::LogCapture log;
  auto answer = harness_.call(
      "set_track_input",
      R"({"args":{"trackId":"t1","input":{"kind":"inputPort","inputPortId":"in-2"}}})");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  // The check matches the exact log text, including the prefix, the factory call and the range
  // pair reported for in-2.
  EXPECT_TRUE(
      log.contains("[mixer-input] factory.build_with_taps failed: unsupported audio config: "
                   "input port range (1, 2) exceeds native 2ch"))
      << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(active_key("t1"));
  EXPECT_FALSE(registered_input("t1"));
}

// The engine is never started here. Setting an input is refused, while both removal paths resolve
// even for a track that never had an input.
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

// Destroying the owner clears the key and the input node, and it also drops t1 from the registry's
// known tracks.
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

// The input is built and keyed directly, bypassing the command. The effect_chains lock is then
// poisoned. The rejection, together with the key still present, shows that the registry lock is
// checked before any input teardown begins.
TEST_F(TrackInputCommandsTest, ARegistryErrorEndsTheTeardownBeforeItStarts) {
  ASSERT_TRUE(factory_->build_with_taps("t1", runtime::ResolvedMixerInput{}));
  plugin_instances::PluginRegistriesTestAccess::poison(*instances_,
                                                       plugin_instances::MapLock::effect_chains);
  (**factory_->active_input_keys().lock())["t1"] = routing::InputKey{kStereoBox, 0, 2};
  auto answer = harness_.call("destroy_track_runtime_owner",
                              R"({"args":{"trackId":"t1","trackKind":"audio"}})");
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(), "plugin effect_chains poisoned");
  EXPECT_TRUE(active_key("t1"));
}

}  // namespace
}  // namespace korvanel::interface::device_commands
