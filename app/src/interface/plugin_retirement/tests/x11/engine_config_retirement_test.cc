/*
 * Checks that engine configuration retires plug-in editors only on a restart. The fixture runs
 * prepare_engine_config on a worker with the view retirement hook, built over its own fake device
 * world, audio state, instance map and window registry. One test reads the plan for each
 * transition kind. Another shows that the same configuration publishes and leaves the editors
 * alone, while a new rate restarts the engine, closes both editors and destroys their factories on
 * the main thread. A third shows that an editor already marked retiring refuses the restart and
 * leaves the engine epoch unchanged.
 */
#include "korvanel/interface/plugin_retirement/engine_config_retirement.h"

#include "engine_config_test_support.h"
#include "registry_fixture.h"

namespace korvanel::interface::plugin_retirement {
namespace {

using namespace korvanel::testing;
using engine_config::EngineConfigTransitionKind;
using engine_config::testing_support::master_config;
using engine_config::testing_support::output_device;
using infra::plugin::own_window_label;

class EngineConfigRetirement : public RegistryTest {
 protected:
  // Prepares the configuration on a worker through from_worker. The retirement hook sees this
  // fixture's audio state, instances and registry, so the test can inspect all three afterwards.
  daw::Result<routing::EngineConfigReply> configure(const protocol::EngineConfigInput& config) {
    return from_worker([&] {
      return engine_config::prepare_engine_config(
          audio, config, {}, with_view_retirement_engine_config({audio, instances, registry}, app));
    });
  }

  // The audio state's factory draws its devices from this fake world.
  engine_config::testing_support::FakeDeviceWorld world{{output_device("Speakers", 2, true)}};
  runtime::AudioEngineState audio{world.factory()};
  plugin_instances::PluginInstanceMap instances;
};

// A restart plan leaves runtime_ids empty as nullopt, which retires every editor. Publish, retap
// and an unavailable target get an empty list, which retires nothing, and carry their kind cast to
// an integer.
TEST_F(EngineConfigRetirement, OnlyARestartRetiresEveryEditor) {
  EXPECT_EQ(engine_config_retirement_plan(EngineConfigTransitionKind::Restart).runtime_ids,
            std::nullopt);
  for (const auto kind : {EngineConfigTransitionKind::Publish, EngineConfigTransitionKind::Retap,
                          EngineConfigTransitionKind::TargetUnavailable}) {
    const auto plan = engine_config_retirement_plan(kind);
    EXPECT_EQ(plan.runtime_ids, std::vector<std::uint64_t>{});
    EXPECT_EQ(plan.transition_kind, static_cast<std::uint64_t>(kind));
  }
}

TEST_F(EngineConfigRetirement, ARestartClosesTheOpenEditorAndReleasesItsFactoryOnTheMainThread) {
  ASSERT_TRUE(configure(master_config()));
  const std::uint64_t own = add("inst-own");
  const std::uint64_t shown_inline = add("inst-inline");
  ASSERT_TRUE(open(own));
  ASSERT_TRUE(from_worker(
      [&] { return registry.attach_inline(app, shown_inline, {10, 20, 300, 200}); }));

  // The same configuration publishes only: the editors stay.
  std::uint64_t before = instances.operation_sequence();
  // A publish counts as exactly one plug-in operation, as the next check shows.
  ASSERT_TRUE(configure(master_config()));
  EXPECT_EQ(instances.operation_sequence() - before, 1u);
  EXPECT_NE(window(own_window_label(own)), nullptr);
  EXPECT_EQ(log->factories_destroyed.load(), 0);

  // Another rate restarts: both editors close, the entries leave, the factories go on the
  // main thread after the old runtime went.
  const std::uint64_t generation = audio.project_generation()->load();
  before = instances.operation_sequence();
  // 44100 differs from master_config's default rate, which makes the transition a restart instead
  // of a publish.
  auto restarted = configure(master_config(44100));
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(audio.engine_epoch(), 2u);
  EXPECT_EQ(audio.project_generation()->load(), generation + 1);
  // Two operations, not one: the retirement runner takes a second pass once the editors have
  // closed.
  EXPECT_EQ(instances.operation_sequence() - before, 2u);
  // The windows close on the main thread, so the test pumps until neither label resolves.
  EXPECT_TRUE(pump_until([&] {
    return window(own_window_label(own)) == nullptr &&
           window(infra::plugin::inline_window_label(shown_inline)) == nullptr;
  }));
  EXPECT_EQ(log->closes.load(), 2);
  // Factories are destroyed after the old runtime goes, so they may trail the window closes and
  // need their own pump.
  ASSERT_TRUE(pump_until([&] { return log->factories_destroyed == 2; }));
  EXPECT_TRUE(log->factory_destroyed_on_main);
  EXPECT_EQ(registry.get_entry(own), nullptr);
  EXPECT_EQ(registry.get_entry(shown_inline), nullptr);
  // Both entries have already left the registry, so the fixture's record of added ids is cleared
  // as well.
  ids.clear();
}

TEST_F(EngineConfigRetirement, AnEditorBeingRetiredElsewhereStopsTheRestart) {
  ASSERT_TRUE(configure(master_config()));
  const std::uint64_t entry = add("inst-busy");
  ASSERT_TRUE(infra::plugin::mark_view_retiring(entry, *registry.get_entry(entry)));
  // The plan retires every editor, so it reaches the marked entry and the run stops before any
  // restart. The error names the entry as its audio source id.
  auto refused = configure(master_config(44100));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "audio io error: plugin view retirement already in progress: " +
                                 infra::plugin::audio_source_id_text(entry));
  EXPECT_EQ(audio.engine_epoch(), 1u);  // no restart
  // The mark was set by hand, so it is cleared here to leave the registry unmarked.
  infra::plugin::clear_view_retiring(*registry.get_entry(entry));
}

}  // namespace
}  // namespace korvanel::interface::plugin_retirement
