// The commands that take plug-ins away while a real editor is open: ZamCompX2 (Debian's
// zam-plugins) beside our test synth and gain effect, made by plugin_instance_create on the
// stepped in-memory device, its editor opened by plugin_window_open on this display. The
// track's teardown, the engine configuration's restart, the runtime dropped and the reset
// for a project load each close the window on the main thread (this one), release every
// instance there and leave no registry holding any of them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "daw/mixer/meter_registry.h"
#include "korvanel/infra/plugin/plugin_bundle_admission.h"
#include "korvanel/infra/plugin/plugin_view_retirement.h"
#include "korvanel/interface/plugin_state_commands/plugin_state_commands.h"
#include "korvanel/interface/plugin_window_commands/plugin_window_commands.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/plugin_control_worker.h"
#include "plugin_journal.h"
#include "registry_fixture.h"
#include "retiring_rig.h"
#include "zam_twins.h"

namespace korvanel::interface::plugin_runtime_commands {
namespace {

using namespace korvanel::testing;
using infra::plugin::own_window_label;

constexpr std::uint32_t kRestartRate = 44100;

// The process-wide counts of what was torn down nowhere but quarantined.
struct Quarantined {
  std::uint64_t retire_items = runtime::PluginRetireQueue::quarantined_items();
  std::uint64_t control = runtime::plugin_control_quarantined();
  std::uint64_t owners = infra::plugin::retired_owners_quarantined();
  bool operator==(const Quarantined&) const = default;
};

std::string engine_config(std::uint32_t rate) {
  return R"({"config":{"sampleRate":)" + std::to_string(rate) +
         R"(,"bufferSize":256,"outputPortDescriptors":[{"id":"main","label":"Main","layout":{"kind":"stereo"}}],)"
         R"("logicalInputPortIds":[],"logicalOutputRouting":{"masterOutputPortId":"main","routes":[]},)"
         R"("deviceRouting":{"outputs":{"main":{"kind":"deviceDefault"}}}}})";
}

class EditorTeardown : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    if (!std::filesystem::exists(zam_bundle("ZamCompX2"))) GTEST_SKIP() << "no ZamCompX2";
    // Set before any thread reads them; later only their values change.
    setenv("KORVANEL_TEST_PLUGIN_JOURNAL", (folder / "journal").c_str(), 1);
    setenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "none", 1);
    setenv("KORVANEL_TEST_PLUGIN_RELEASE", (folder / "release").c_str(), 1);
    rig = std::make_unique<RetiringRig>(256, std::vector<std::uint32_t>{kRestartRate}, app);
    rig->admission->scan_roots.push_back("/usr/lib/vst3");
    rig->start_engine();
  }
  void TearDown() override {
    if (rig) {
      release_held_calls();
      rig.reset();
    }
    unsetenv("KORVANEL_TEST_PLUGIN_JOURNAL");
    RegistryTest::TearDown();
  }

  void create(const std::string& track, const std::string& slot, const std::string& plugin_id,
              const std::string& instance_id) {
    const CallAnswer made = rig->create(R"("trackId":")" + track + R"(","pluginId":")" + plugin_id +
                                        R"(","slot":")" + slot + R"(","instanceId":")" +
                                        instance_id + "\"");
    ASSERT_TRUE(made.resolved()) << instance_id << ": " << made.error();
  }
  // Our synth on `track` with a gain MIDI processor, a gain effect and ZamCompX2 behind it.
  void instrument_track(const std::string& track, const std::string& prefix) {
    ASSERT_TRUE(rig->create_synth(track, prefix).resolved());
    create(track, "midiProcessor", kvl_gain_plugin_id(), prefix + "-mp");
    create(track, "insert", kvl_gain_plugin_id(), prefix + "-fx");
    create(track, "insert", zam_plugin_id("ZamCompX2"), prefix + "-zam");
    rig->turn();
  }
  // plugin_window_open, then the window on this display.
  void open_editor(const std::string& instance_id) {
    auto pending =
        rig->harness.start("plugin_window_open", R"({"instanceId":")" + instance_id + "\"}");
    ASSERT_TRUE(pump_until([&] { return pending.answered(); }, 30s));
    const CallAnswer opened = pending.wait();
    ASSERT_EQ(opened.json(), "null") << opened.error();
    ASSERT_TRUE(pump_until([&] { return shown(instance_id); }));
    pump_for(200ms);  // let it paint
  }
  bool shown(const std::string& instance_id) const {
    return window(own_window_label(daw::runtime_id_from_str(instance_id))) != nullptr;
  }
  // The lifecycle calls of our plug-ins from `from` on ran on this (the main) thread.
  void expect_torn_down_here(std::size_t from, std::size_t synths, std::size_t gains) {
    for (const auto& [call, count] :
         {std::pair{"Synth:IPluginBase::terminate", synths},
          std::pair{"GainProcessor:IPluginBase::terminate", gains},
          std::pair{"GainController:IPluginBase::terminate", gains}}) {
      const auto [ran, here] = journal.calls(from, call);
      EXPECT_EQ(ran, count) << call;
      EXPECT_EQ(here, ran) << call;
    }
  }
  void expect_forgotten(const std::vector<std::string>& instance_ids) {
    for (const std::string& id : instance_ids) EXPECT_FALSE(rig->registered_anywhere(id)) << id;
    EXPECT_EQ(rig->retire->pending(), 0u);
    EXPECT_EQ(rig->retire->hold(runtime::PluginRetireQueue::kMixerReplacement), 0u);
    EXPECT_EQ(rig->retire->hold(runtime::PluginRetireQueue::kOwnerRemoval), 0u);
  }
  void release_held_calls() {
    std::ofstream(folder / "release") << "go";
    setenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "none", 1);
  }

  std::unique_ptr<RetiringRig> rig;
  PluginJournal journal{folder / "journal"};
  Quarantined quarantined_before;
};

TEST_F(EditorTeardown, TheTracksTeardownClosesTheZamEditorAndReleasesEveryInstanceHere) {
  instrument_track("t-lead", "lead");
  instrument_track("t-kept", "kept");
  (void)rig->meters->meter_for(daw::mixer::StripMeterKey::track("t-lead"));
  open_editor("lead-zam");

  const std::size_t from = journal.size();
  const CallAnswer torn = rig->run("destroy_track_runtime_owner",
                                   R"({"args":{"trackId":"t-lead","trackKind":"instrument"}})");
  ASSERT_EQ(torn.json(), "null") << torn.error();
  ASSERT_TRUE(pump_until([&] { return !shown("lead-zam"); }));
  EXPECT_EQ(events_named(infra::plugin::kPluginWindowClosedEvent),
            (std::vector<PageEvent>{{"plugin:window-closed", R"({"instanceId":"lead-zam"})"}}));
  expect_forgotten({"lead", "lead-mp", "lead-fx", "lead-zam"});
  expect_torn_down_here(from, 1, 2);
  // The owner's processors went before the editors' factories that outlive them.
  EXPECT_LT(journal.first(from, "Synth:IPluginBase::terminate"),
            journal.first(from, "GainController:IPluginBase::terminate"));
  for (const char* id : {"kept", "kept-mp", "kept-fx", "kept-zam"}) {
    EXPECT_TRUE(rig->registered_anywhere(id)) << id;
  }
  for (const auto& reading : rig->meters->take_readings()) EXPECT_NE(reading.key, "track:t-lead");
  EXPECT_EQ(Quarantined{}, quarantined_before);
}

TEST_F(EditorTeardown, ARestartAndADroppedRuntimeReleaseTheZamInstancesHere) {
  // The first configuration restarts the engine the rig started.
  rig->run_free();  // the device keeps running while its stream is replaced
  const CallAnswer configured =
      rig->run("audio_set_engine_config", engine_config(CreationRig::kRate));
  ASSERT_TRUE(configured.resolved()) << configured.error();
  instrument_track("t-1", "one");
  open_editor("one-zam");

  // Another rate restarts the engine: the editor closes, every instance goes, here.
  std::size_t from = journal.size();
  const std::uint64_t generation = rig->audio->project_generation()->load();
  const CallAnswer restarted = rig->run("audio_set_engine_config", engine_config(kRestartRate));
  ASSERT_TRUE(restarted.resolved()) << restarted.error();
  EXPECT_GT(rig->audio->project_generation()->load(), generation);
  ASSERT_TRUE(pump_until([&] { return !shown("one-zam"); }));
  ASSERT_TRUE(pump_until([&] { return journal.calls(from, "Synth:IPluginBase::terminate").first; }));
  RetiringRig::main_loop_turn();
  expect_forgotten({"one", "one-mp", "one-fx", "one-zam"});
  expect_torn_down_here(from, 1, 2);
  EXPECT_TRUE(rig->windows->runtime_ids().empty());

  // On the new engine again; then the runtime is dropped as at exit: the instances go here too,
  // and the reset with no engine forgets them.
  instrument_track("t-2", "two");
  from = journal.size();
  rig->stop_engine();
  RetiringRig::main_loop_turn();
  expect_torn_down_here(from, 1, 2);
  const CallAnswer reset = rig->run("plugin_runtime_reset_for_project_load",
                                    R"({"args":{"trackIds":[],"audioTrackIds":[],
                                        "audioTrackStrips":[]}})");
  ASSERT_EQ(reset.json(), "null") << reset.error();
  expect_forgotten({"two", "two-mp", "two-fx", "two-zam"});
  EXPECT_TRUE(rig->instances->owner_chain_snapshot().empty());
  EXPECT_EQ(Quarantined{}, quarantined_before);
}

// A state read held inside our gain effect and a window command, both while the reset runs:
// the read's answer comes from before the reset and is refused; the window is not opened.
TEST_F(EditorTeardown, AStateReadAndAWindowCommandRacingTheResetAnswerItsTexts) {
  instrument_track("t-1", "one");
  open_editor("one-zam");

  const std::size_t before_read = journal.size();
  const auto held_in_get_state = [&] {
    return journal.first(before_read, "GainProcessor:IComponent::getState") < journal.size();
  };
  setenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "get-state-blocks", 1);
  auto read = rig->harness.start("plugin_instance_get_state", R"({"instanceId":"one-fx"})");
  for (int i = 0; i < 20000 && !held_in_get_state(); ++i) rig->turn();
  ASSERT_TRUE(held_in_get_state());

  // The engine state held here keeps the reset inside its commit, its lock held exclusively.
  const std::size_t from = journal.size();
  const std::uint64_t generation = rig->audio->project_generation()->load();
  std::optional<CommandHarness::Pending> reset;
  {
    auto held = rig->audio->runtime_slot().lock();
    ASSERT_TRUE(held);
    reset.emplace(rig->harness.start("plugin_runtime_reset_for_project_load",
                                     R"({"args":{"trackIds":["t-1"],"audioTrackIds":[],
                                         "audioTrackStrips":[]}})"));
    ASSERT_TRUE(pump_until([&] {
      if (shown("one-zam")) return false;
      if (!rig->audio->operation_lock().try_lock_shared()) return true;
      rig->audio->operation_lock().unlock_shared();
      return false;
    })) << "editor shown: " << shown("one-zam");
    const CallAnswer open = rig->harness.call("plugin_window_open", R"({"instanceId":"one-zam"})");
    EXPECT_EQ(open.error(), plugin_window_commands::kRuntimeResetInProgress);
    EXPECT_FALSE(reset->answered());
  }
  const CallAnswer answered = rig->finish(std::move(*reset));
  ASSERT_EQ(answered.json(), "null") << answered.error();
  EXPECT_EQ(rig->audio->project_generation()->load(), generation + 1);

  release_held_calls();
  const CallAnswer state = rig->finish(std::move(read));
  EXPECT_EQ(state.error(), plugin_state_commands::kGenerationChanged);
  for (int i = 0; i < 10; ++i) rig->turn();
  expect_forgotten({"one", "one-mp", "one-fx", "one-zam"});
  expect_torn_down_here(from, 1, 2);
  EXPECT_FALSE(shown("one-zam"));
  EXPECT_EQ(Quarantined{}, quarantined_before);
}

}  // namespace
}  // namespace korvanel::interface::plugin_runtime_commands
