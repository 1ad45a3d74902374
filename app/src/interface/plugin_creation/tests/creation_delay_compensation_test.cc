// The delay compensation the engine receives as plug-ins are created and bypassed: our gain
// effect reports a chosen latency (KORVANEL_TEST_PLUGIN_BEHAVIOUR=latency-<samples>), and
// each creation and bypass queues one table for the engine thread, read back here.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "creation_rig.h"
#include "daw/core/runtime_id.h"
#include "korvanel/panic_monitor/panic_monitor_registry.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/engine.h"
#include "queued_engine_commands.h"

namespace korvanel::interface::plugin_creation {
namespace {

using korvanel::testing::CreationRig;
using korvanel::testing::kvl_gain_plugin_id;
namespace ec = runtime::engine_command;

// Starts the engine for every test and clears the behaviour variable on teardown so later tests
// get the default gain effect.
class CreationDelayCompensation : public ::testing::Test {
 protected:
  CreationDelayCompensation() { rig_.start_engine(); }
  ~CreationDelayCompensation() override { unsetenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR"); }

  // The latency the next gain effect reports.
  static void next_latency(int samples) {
    // Overwrites any earlier value; only gain effects created after this call report the latency.
    setenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR", ("latency-" + std::to_string(samples)).c_str(), 1);
  }
  void create(const std::string& track, const std::string& slot, const std::string& id,
              const std::string& plugin_id = kvl_gain_plugin_id()) {
    const auto answer = rig_.create(R"("trackId":")" + track + R"(","pluginId":")" + plugin_id +
                                    R"(","slot":")" + slot + R"(","instanceId":")" + id + "\"");
    ASSERT_TRUE(answer.resolved()) << answer.error();
  }
  // Bypass goes through the registered "plugin_instance_set_bypass" command, just as the page
  // would send it.
  void bypass(const std::string& id, bool on) {
    const auto answer = rig_.harness.call(
        "plugin_instance_set_bypass",
        R"({"instanceId":")" + id + R"(","bypassed":)" + (on ? "true" : "false") + "}");
    ASSERT_TRUE(answer.resolved()) << answer.error();
  }
  // The table of the one compensation command queued since the last look, per instance id.
  std::map<std::string, std::uint32_t> published(const std::vector<std::string>& owners) {
    // Each creation or bypass queues one table, so exactly one command is taken per change; on a
    // mismatch the EXPECT records it and an empty table is returned.
    auto command = queued_.take_one();
    EXPECT_TRUE(command && std::holds_alternative<ec::SetDelayCompensation>(*command));
    std::map<std::string, std::uint32_t> table;
    if (!command || !std::holds_alternative<ec::SetDelayCompensation>(*command)) return table;
    const auto& latencies = std::get<ec::SetDelayCompensation>(*command).latencies;
    for (const std::string& owner : owners) {
      // An owner whose latency tests false, such as 0, is left out, which is why instrument-only
      // chains give an empty table.
      if (const auto latency = latencies.latency_of(daw::runtime_id_from_str(owner))) {
        table[owner] = latency;
      }
    }
    return table;
  }

  CreationRig rig_;
  std::shared_ptr<runtime::Engine> engine_ = rig_.harness.manage(std::make_shared<runtime::Engine>());
  // Built after engine_ by declaration order, so it can take hold of the managed engine.
  korvanel::testing::QueuedEngineCommands queued_{*engine_};
};

TEST_F(CreationDelayCompensation, EachChangeOfAChainsLatencyIsPublished) {
  using Table = std::map<std::string, std::uint32_t>;
  const std::vector<std::string> owners = {"keys", "bass", "fx", "mp", "t-audio"};
  ASSERT_NO_FATAL_FAILURE(create("t-keys", "instrument", "keys", korvanel::testing::kvl_synth_plugin_id()));
  EXPECT_EQ(published(owners), Table{});
  ASSERT_NO_FATAL_FAILURE(create("t-bass", "instrument", "bass", korvanel::testing::kvl_synth_plugin_id()));
  EXPECT_EQ(published(owners), Table{});
  next_latency(1024);
  ASSERT_NO_FATAL_FAILURE(create("t-keys", "insert", "fx"));
  // The insert on "keys" reports 1024, so the keys chain's total is 1024.
  EXPECT_EQ(published(owners), (Table{{"keys", 1024}}));
  next_latency(32);
  ASSERT_NO_FATAL_FAILURE(create("t-keys", "midiProcessor", "mp"));
  // The midi processor adds its 32: 1024 + 32 = 1056 on the keys chain.
  EXPECT_EQ(published(owners), (Table{{"keys", 1056}}));
  // A placeholder for a missing processor counts nothing.
  ASSERT_NO_FATAL_FAILURE(create("t-keys", "midiProcessor", "mp-missing",
                                 "/no/such/Missing.vst3|4B564C4741494E50524F434553534F52"));
  EXPECT_EQ(published(owners), (Table{{"keys", 1056}}));
  next_latency(7);
  ASSERT_NO_FATAL_FAILURE(create("t-bass", "insert", "bass-fx"));
  EXPECT_EQ(published(owners), (Table{{"keys", 1056}, {"bass", 7}}));
  // Effects of audio tracks and buses never enter the table.
  rig_.audio->source_registry().register_track("t-audio");
  next_latency(500);
  ASSERT_NO_FATAL_FAILURE(create("t-audio", "insert", "audio-fx"));
  EXPECT_EQ(published(owners), (Table{{"keys", 1056}, {"bass", 7}}));
  ASSERT_NO_FATAL_FAILURE(create("__master__", "insert", "master-fx"));
  EXPECT_EQ(published(owners), (Table{{"keys", 1056}, {"bass", 7}}));

  struct Step {
    std::string id;
    bool on;
    Table after;
  };
  // Bypassing removes an effect's share and bringing it back restores it: fx off leaves keys at
  // 32, mp off as well drops keys, and the reverse steps rebuild 1024 and then 1056.
  for (const Step& step : {Step{"fx", true, {{"keys", 32}, {"bass", 7}}},
                           Step{"mp", true, {{"bass", 7}}},
                           Step{"bass-fx", true, {}},
                           Step{"audio-fx", true, {}},
                           Step{"fx", false, {{"keys", 1024}}},
                           Step{"mp", false, {{"keys", 1056}}},
                           Step{"bass-fx", false, {{"keys", 1056}, {"bass", 7}}}}) {
    SCOPED_TRACE(step.id + (step.on ? " on" : " off"));
    ASSERT_NO_FATAL_FAILURE(bypass(step.id, step.on));
    EXPECT_EQ(published(owners), step.after);
  }
}

TEST_F(CreationDelayCompensation, SwitchingAnInstrumentBackOnRearmsItsCrashBookkeeping) {
  ASSERT_NO_FATAL_FAILURE(create("t-keys", "instrument", "keys", korvanel::testing::kvl_synth_plugin_id()));
  queued_.take_all();
  // Takes a fresh snapshot on every call and answers an empty entry unless exactly one monitor is
  // registered.
  const auto entry = [&] {
    const auto snapshot = rig_.panic->snapshot();
    return snapshot && snapshot->size() == 1 ? (*snapshot)[0].second
                                             : panic_monitor::SharedPanicMonitorEntry{};
  };
  ASSERT_TRUE(entry());
  // Simulates earlier panics so the test can see which bypass change clears them.
  entry()->panic_counter->fetch_add(5);
  entry()->last_seen_count.store(5);
  entry()->escalated.store(true);
  ASSERT_NO_FATAL_FAILURE(bypass("keys", true));
  // Bypassing the instrument on leaves the counters as they were.
  EXPECT_EQ(entry()->panic_counter->load(), 5u);
  EXPECT_TRUE(entry()->escalated.load());
  ASSERT_NO_FATAL_FAILURE(bypass("keys", false));
  // Switching it back on resets the counter, the last seen count and the escalation.
  EXPECT_EQ(entry()->panic_counter->load(), 0u);
  EXPECT_EQ(entry()->last_seen_count.load(), 0u);
  EXPECT_FALSE(entry()->escalated.load());
}

}  // namespace
}  // namespace korvanel::interface::plugin_creation
