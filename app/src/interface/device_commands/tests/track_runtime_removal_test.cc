// The removal steps of a deleted track: what reaches the engine, what leaves the source
// registry and the input hub, the per-instance registries, and each step failing once with the
// later ones still running.

#include "korvanel/interface/device_commands/track_runtime_removal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daw/core/log.h"
#include "daw/engine/plugin_slot.h"
#include "daw/plugin_api/param_gesture_queue.h"
#include "daw/plugin_api/param_value_buffer.h"
#include "track_input_fixture.h"

namespace korvanel::interface::device_commands {
namespace {

using Lines = std::vector<std::string>;
using protocol::InputTrackKind;
using TrackRuntimeRemoval = test::TrackInputFixture;

// This id is named owner:t1 at the start of the first test, so instrument rows print that name.
constexpr std::uint64_t kOwner = 0x5151;

// Leaves the lock poisoned by throwing while its guard is held, and swallows the int so the test
// carries on.
template <typename Lockable>
void poison(Lockable& lockable) {
  try {
    auto guard = lockable.lock();
    throw 1;
  } catch (int) {
  }
}

// For an audio track, removal always detaches the track node, whether or not it has an owner. For
// an instrument, removal deletes the owner node when there is one, and submits nothing otherwise.
TEST_F(TrackRuntimeRemoval, TheEngineLosesTheTracksNode) {
  submitted_.text.name(kOwner, "owner:t1");
  // No engine: nothing to remove, no error.
  EXPECT_TRUE(remove_track_from_engine({"t1", InputTrackKind::audio}, *audio_, *instances_));
  ASSERT_TRUE(audio_->start());
  submitted_.take();
  struct Row {
    InputTrackKind kind;
    bool owner;
    Lines expected;
  };
  const Row rows[] = {
      {InputTrackKind::audio, false, {"detach track:t1"}},
      {InputTrackKind::audio, true, {"detach track:t1"}},
      {InputTrackKind::instrument, true, {"remove node owner:t1"}},
      {InputTrackKind::instrument, false, {}},
  };
  for (const Row& row : rows) {
    // Clearing here makes the owner's presence in each row depend on row.owner alone.
    instances_->clear();
    if (row.owner) give_instrument(kOwner, "t1");
    EXPECT_TRUE(remove_track_from_engine({"t1", row.kind}, *audio_, *instances_));
    EXPECT_EQ(submitted_.take(), row.expected);
  }
  // A poisoned runtime slot turns the engine step into the error "engine state poisoned".
  poison(audio_->runtime_slot());
  EXPECT_EQ(remove_track_from_engine({"t1", InputTrackKind::audio}, *audio_, *instances_).error(),
            "engine state poisoned");
}

// An instrument's source step still clears the key and the remembered input. Only the audio kind
// also drops the track and its input node from the source registry.
TEST_F(TrackRuntimeRemoval, SourcesAndInputGo) {
  ASSERT_TRUE(audio_->start());
  ASSERT_TRUE(set_input(R"({"trackId":"t1","input":{"kind":"inputPort","inputPortId":"in-1"}})")
                  .resolved());
  // An instrument's teardown leaves the source registry alone.
  EXPECT_TRUE(remove_track_sources({"t1", InputTrackKind::instrument}, *audio_, *factory_));
  EXPECT_TRUE(registered_track("t1"));
  EXPECT_FALSE(active_key("t1"));
  EXPECT_FALSE(remembers_input("t1"));

  ASSERT_TRUE(set_input(R"({"trackId":"t1","input":{"kind":"inputPort","inputPortId":"in-1"}})")
                  .resolved());
  EXPECT_TRUE(remove_track_sources({"t1", InputTrackKind::audio}, *audio_, *factory_));
  EXPECT_FALSE(registered_track("t1"));
  EXPECT_FALSE(registered_input("t1"));
  EXPECT_FALSE(active_key("t1"));
}

// The engine is not started. The failed release of the last-input map becomes the result, yet the
// key is still removed, so the hub release does not depend on that map.
TEST_F(TrackRuntimeRemoval, AFailedReleaseIsTheAnswerAndTheHubStillLetsGo) {
  (**factory_->active_input_keys().lock())["t1"] = routing::InputKey{test::kStereoBox, 0, 2};
  poison(audio_->last_input_per_track());
  const daw::Status result =
      remove_track_sources({"t1", InputTrackKind::audio}, *audio_, *factory_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "last_input_per_track poisoned");
  EXPECT_FALSE(active_key("t1"));
}

// The teardown resolves even though the sources step fails. The detach was submitted first, so the
// engine step runs before the sources step, and the failure is only logged.
TEST_F(TrackRuntimeRemoval, TheTeardownWarnsWhenTheSourcesStepFails) {
  ASSERT_TRUE(audio_->start());
  submitted_.take();
  poison(audio_->last_input_per_track());
  daw::LogCapture log;
  const auto answer = harness_.call("destroy_track_runtime_owner",
                                    R"({"args":{"trackId":"t1","trackKind":"audio"}})");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_EQ(submitted_.take(), Lines{"detach track:t1"});
  EXPECT_TRUE(log.contains("[mixer] post-remove cleanup warning: last_input_per_track poisoned"))
      << ::testing::PrintToString(log.lines());
}

// A failed engine step rejects the teardown, and the key that is left shows the sources step never
// ran.
TEST_F(TrackRuntimeRemoval, TheTeardownStopsWhenTheEngineStepFails) {
  ASSERT_TRUE(audio_->start());
  (**factory_->active_input_keys().lock())["t1"] = routing::InputKey{test::kStereoBox, 0, 2};
  poison(audio_->runtime_slot());
  const auto answer = harness_.call("destroy_track_runtime_owner",
                                    R"({"args":{"trackId":"t1","trackKind":"audio"}})");
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(), "engine state poisoned");
  EXPECT_TRUE(active_key("t1"));
}

TEST(CleanupRemovedInstances, EachRegistryForgetsTheRemovedInstances) {
  infra::plugin::PluginWindowRegistry windows;
  plugin_instances::PluginParamRegistry params;
  panic_monitor::PanicMonitorRegistry panic;
  plugin_instances::PluginLatencyRegistry latencies;
  // 1 has a window entry, 2 only parameters, 3 nothing but a latency record; 9 stays.
  windows.register_instance(1, "plugin-1", "t1", nullptr);
  windows.register_instance(9, "plugin-9", "t9", nullptr);
  for (const auto& [key, id] : {std::pair<std::uint64_t, const char*>{1, "plugin-1"}, {2, "plugin-2"}}) {
    params.register_instance(key, id, std::make_shared<daw::plugin::ParamValueBuffer>(1), {},
                             std::make_shared<daw::plugin::ParamGestureQueue>());
  }
  for (const char* id : {"plugin-1", "plugin-2", "plugin-9"}) {
    panic.register_instance(id, "t", id, daw::engine::make_failure_counter());
  }
  for (const std::uint64_t id : {1, 2, 3, 9}) latencies.insert(id, 64);

  // Ids 1, 2 and 3 are removed, and 9 must survive in every registry.
  cleanup_removed_instances({1, 2, 3}, windows, params, panic, latencies);
  EXPECT_EQ(windows.get_entry(1), nullptr);
  EXPECT_NE(windows.get_entry(9), nullptr);
  EXPECT_EQ(params.entry(1), nullptr);
  EXPECT_EQ(params.entry(2), nullptr);
  // Only plugin-9's panic entry is left.
  EXPECT_EQ(panic.size(), 1u);
  // A removed id reads a latency of 0, while 9 keeps its 64.
  EXPECT_EQ(latencies.effective_latency(3), 0u);
  EXPECT_EQ(latencies.effective_latency(9), 64u);
}

}  // namespace
}  // namespace korvanel::interface::device_commands
