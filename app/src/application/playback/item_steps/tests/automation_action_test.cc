/*
 * Tests apply_automation_values against a context with two track nodes and one findable plug-in
 * slot. It checks the action built for each target kind and the kinds and failed lookups that give
 * none. It also checks that edge values pass through while the calls run inside a realtime guard.
 */
#include "korvanel/item_steps/automation_action.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "daw/scheduler/automation_player.h"
#include "realtime_guard.h"

namespace korvanel::item_steps {
namespace {

using project::AutomationTarget;

// Builds a target with only the fields the function reads; kind is a plain string.
AutomationTarget target(const char* track_id, const char* kind,
                        std::optional<std::uint32_t> param_id = std::nullopt,
                        std::optional<std::string> instance = std::nullopt) {
  AutomationTarget t;
  t.track_id = track_id;
  t.kind = kind;
  t.param_id = param_id;
  t.plugin_instance_id = std::move(instance);
  return t;
}

AutomationContext context() {
  AutomationContext c;
  c.track_nodes = {{"t1", 11}, {"t2", 12}};
  // The slot of instance "fx" on track t1: effect place 2, index 3.
  c.find_plugin_slot = [](const AutomationTarget& t) -> std::optional<PluginSlotRef> {
    if (t.plugin_instance_id == "fx" && t.track_id == "t1") return PluginSlotRef{{2, 3}, 77};
    return std::nullopt;
  };
  return c;
}

TEST(ApplyAutomationValues, ByKind) {
  const AutomationContext c = context();
  struct Case {
    AutomationTarget target;
    float value;
    std::optional<AutomationAction> expected;
  };
  // Pan value 0.25 maps to -0.5 and 1.0 maps to 1.0. Gain expectations use the same conversion the
  // code calls, so these cases test the routing to node and kind.
  const Case cases[] = {
      {target("t1", "pan"), 0.25f, NodePanAction{"t1", 11, -0.5f}},
      {target("t2", "pan"), 1.0f, NodePanAction{"t2", 12, 1.0f}},
      {target("t2", "gain"), 0.5f,
       NodeVolumeAction{"t2", 12, daw::scheduler::automation_value_to_gain_db(0.5f)}},
      {target("t9", "gain"), 0.5f, std::nullopt},
      {target("t9", "pan"), 0.5f, std::nullopt},
      {target("t1", "pluginParam", 42, "fx"), 0.3f, PluginParameterAction{{{2, 3}, 77}, 42, 0.3f}},
      // No parameter id, a slot the lookup does not find, another track's plug-in.
      {target("t1", "pluginParam", std::nullopt, "fx"), 0.3f, std::nullopt},
      {target("t1", "pluginParam", 42, "other"), 0.3f, std::nullopt},
      {target("t2", "pluginParam", 42, "fx"), 0.3f, std::nullopt},
      // Kinds are compared byte for byte; the rest drive nothing here.
      {target("t1", "Gain"), 0.5f, std::nullopt},
      {target("t1", "gain "), 0.5f, std::nullopt},
      {target("t1", "mute"), 1.0f, std::nullopt},
      {target("t1", "send"), 1.0f, std::nullopt},
      {target("t1", "pluginBypass", 42, "fx"), 1.0f, std::nullopt},
      {target("t1", "midiCc"), 1.0f, std::nullopt},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(apply_automation_values(c, k.target, k.value), k.expected)
        << k.target.kind << " " << k.target.track_id;
  }
}

TEST(ApplyAutomationValues, EdgeValuesAndNoAllocation) {
  const AutomationContext c = context();
  const AutomationTarget gain = target("t1", "gain");
  const AutomationTarget param = target("t1", "pluginParam", 1, "fx");
  std::optional<AutomationAction> silent, nan_param;
  {
    // Only the two calls run in the guard's scope; the results are checked after it closes.
    korvanel::testing::RealtimeGuard guard;
    silent = apply_automation_values(c, gain, 0.0f);
    nan_param = apply_automation_values(c, param, std::numeric_limits<float>::quiet_NaN());
  }
  ASSERT_TRUE(silent);
  // Value 0 gives minus infinity dB, so silence passes through as an infinite cut rather than
  // being refused.
  EXPECT_EQ(std::get<NodeVolumeAction>(*silent).gain_db, -std::numeric_limits<float>::infinity());
  ASSERT_TRUE(nan_param);
  // A NaN parameter value is forwarded unchanged.
  EXPECT_TRUE(std::isnan(std::get<PluginParameterAction>(*nan_param).value));
  // Without a slot lookup no plug-in parameter is found.
  AutomationContext bare;
  // A default context has an empty find_plugin_slot, which the code checks before calling it.
  EXPECT_FALSE(apply_automation_values(bare, param, 0.5f));
}

}  // namespace
}  // namespace korvanel::item_steps
