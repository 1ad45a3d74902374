// Instances made by plugin_instance_create, then taken away by the removal and the reset
// through the whole command table: the creation tests' rig (the in-memory device stepped by
// the test, a GLib main thread on the test's thread), with the retire queue managed as the
// set-up manages it and the engine thread's hand-back played between periods.

#include <gtest/gtest.h>

#include <string>

#include "daw/core/runtime_id.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "retiring_rig.h"

namespace korvanel::interface::plugin_runtime_commands {
namespace {

using korvanel::testing::CallAnswer;

class CreatedInstances : public ::testing::Test {
 protected:
  // The engine is started in the constructor, so every test here works on a running engine.
  CreatedInstances() { rig_.start_engine(); }

  CallAnswer run(std::string_view name, const std::string& arguments) {
    return rig_.run(name, arguments);
  }
  void turn() { rig_.turn(); }

  korvanel::testing::RetiringRig rig_;
  // A reference to the rig's retire queue pointer, valid because rig_ is declared and built first.
  std::shared_ptr<runtime::PluginRetireQueue>& retire_ = rig_.retire;
};

TEST_F(CreatedInstances, RemovalsTeardownAndResetLeaveNothingOfTheCreatedRegistered) {
  // One synth each on t-lead, t-pad and t-bass; each must be registered right after its creation.
  for (const char* id : {"lead", "pad", "bass"}) {
    const std::string track = std::string("t-") + id;
    const CallAnswer created = rig_.create_synth(track, id);
    ASSERT_TRUE(created.resolved()) << created.error();
    ASSERT_TRUE(rig_.registered_anywhere(id));
  }
  // An ASSERT inside this lambda returns only from the lambda, not from the test.
  const auto gain = [&](const std::string& track, const std::string& slot, const std::string& id) {
    const CallAnswer created =
        rig_.create(R"("trackId":")" + track + R"(","pluginId":")" +
                    korvanel::testing::kvl_gain_plugin_id() + R"(","slot":")" + slot +
                    R"(","instanceId":")" + id + "\"");
    ASSERT_TRUE(created.resolved()) << id << ": " << created.error();
  };
  gain("t-lead", "insert", "lead-fx");
  gain("t-lead", "midiProcessor", "lead-mp");
  gain("t-bass", "insert", "bass-fx");
  // The master bus takes an insert through the same creation path as a track.
  gain("__master__", "insert", "master-fx");
  // One turn routes and releases what the creations handed back before the removals start.
  turn();

  const CallAnswer master = run("plugin_instance_remove", R"({"instanceId":"master-fx"})");
  ASSERT_EQ(master.json(), "null") << master.error();
  EXPECT_FALSE(rig_.registered_anywhere("master-fx"));
  // Removing the instrument also takes its insert and MIDI processor, while other tracks'
  // instances stay.
  const CallAnswer removed = run("plugin_instance_remove", R"({"instanceId":"lead"})");
  ASSERT_EQ(removed.json(), "null") << removed.error();
  for (const char* id : {"lead", "lead-fx", "lead-mp"}) EXPECT_FALSE(rig_.registered_anywhere(id));
  EXPECT_TRUE(rig_.registered_anywhere("pad"));
  EXPECT_TRUE(rig_.registered_anywhere("bass-fx"));
  EXPECT_EQ(rig_.instances->lookup_slot(daw::runtime_id_from_str("lead"), "lead").error(),
            "plugin not registered: lead");

  // Tearing down t-bass's owner removes both the synth and its insert.
  const CallAnswer torn = run("destroy_track_runtime_owner",
                              R"({"args":{"trackId":"t-bass","trackKind":"instrument"}})");
  ASSERT_EQ(torn.json(), "null") << torn.error();
  EXPECT_FALSE(rig_.registered_anywhere("bass"));
  EXPECT_FALSE(rig_.registered_anywhere("bass-fx"));

  // Read before the reset so the test can check it bumps the generation by exactly one.
  const std::uint64_t generation = rig_.audio->project_generation()->load();
  const CallAnswer reset = run("plugin_runtime_reset_for_project_load",
                               R"({"args":{"trackIds":["n1"],"audioTrackIds":["n1"],
                                   "audioTrackStrips":[]}})");
  ASSERT_EQ(reset.json(), "null") << reset.error();
  EXPECT_EQ(rig_.audio->project_generation()->load(), generation + 1);
  EXPECT_FALSE(rig_.registered_anywhere("pad"));
  EXPECT_TRUE(rig_.windows->runtime_ids().empty());
  EXPECT_TRUE(rig_.instances->owner_chain_snapshot().empty());
  // Nothing may be left queued or held under either key once the reset has answered.
  EXPECT_EQ(retire_->pending(), 0u);
  EXPECT_EQ(retire_->hold(runtime::PluginRetireQueue::kMixerReplacement), 0u);
  EXPECT_EQ(retire_->hold(runtime::PluginRetireQueue::kOwnerRemoval), 0u);

  // The creation works on after the reset, under the new generation.
  const CallAnswer again = rig_.create_synth("n1", "lead");
  ASSERT_TRUE(again.resolved()) << again.error();
  EXPECT_TRUE(rig_.registered_anywhere("lead"));
}

}  // namespace
}  // namespace korvanel::interface::plugin_runtime_commands
