// Poisoned locks: the plan's entries lock refuses the creation before anything is loaded;
// a registry poisoned after the commit point is skipped, and the creation still succeeds
// with every other registration made.

#include <gtest/gtest.h>

#include "creation_rig.h"
#include "daw/core/runtime_id.h"
#include "korvanel/panic_monitor/panic_monitor_registry.h"
#include "registries_test_access.h"

namespace korvanel::interface::plugin_creation {
namespace {

using korvanel::testing::CreationRig;
using plugin_instances::MapLock;
using plugin_instances::PluginRegistriesTestAccess;

TEST(PoisonedRegistries, APoisonedMapRefusesThePlan) {
  for (const auto& [lock, text] : std::vector<std::pair<MapLock, std::string>>{
           {MapLock::entries, "plugin entries poisoned"},
           {MapLock::effect_chains, "plugin effect_chains poisoned"}}) {
    CreationRig rig;
    rig.start_engine();
    PluginRegistriesTestAccess::poison(*rig.instances, lock);
    EXPECT_EQ(rig.create_synth("t", "x").error(), text);
    EXPECT_EQ(rig.windows->get_entry(daw::runtime_id_from_str("x")), nullptr);
    EXPECT_EQ(rig.panic->size(), 0u);
  }
}

TEST(PoisonedRegistries, APoisonedRegistryAfterTheCommitPointIsSkipped) {
  CreationRig rig;
  rig.start_engine();
  PluginRegistriesTestAccess::poison(*rig.params);
  PluginRegistriesTestAccess::poison(*rig.latencies);
  const auto created = rig.create_synth("t", "x");
  ASSERT_TRUE(created.resolved()) << created.error();
  const std::uint64_t id = daw::runtime_id_from_str("x");
  EXPECT_EQ(rig.params->entry(id), nullptr);
  EXPECT_FALSE(rig.latencies->record(id).has_value());
  EXPECT_TRUE(rig.instances->entry(id).has_value());
  EXPECT_NE(rig.windows->get_entry(id), nullptr);
  EXPECT_EQ(rig.panic->size(), 1u);
}

}  // namespace
}  // namespace korvanel::interface::plugin_creation
