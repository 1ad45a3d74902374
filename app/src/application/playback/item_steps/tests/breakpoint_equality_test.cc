/*
 * Tests the breakpoint equality helpers using builders for mixer, parameter and bypass
 * breakpoints, each at sample 100. It walks single pairs, whole lists and clip maps to pin which
 * fields count. Values follow float rules, and the return index counts only for sends. The slot
 * index is ignored in the instrument place, and track and node are ignored for plug-in targets.
 */
#include "korvanel/item_steps/breakpoint_equality.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace korvanel::item_steps {
namespace {

using daw::scheduler::AutomationBreakpoint;
using daw::scheduler::AutomationBreakpointTarget;
using daw::scheduler::AutomationTargetKind;
using daw::scheduler::kPluginSlotEffect;
using daw::scheduler::kPluginSlotInstrument;
using daw::scheduler::kPluginSlotMidiProcessor;

// Mixer breakpoint at sample 100; the return index defaults to 0, so only the send and mute cases
// vary it.
AutomationBreakpoint mixer(AutomationTargetKind kind, const char* track, std::uint64_t node,
                           float value, std::uint8_t return_index = 0) {
  return {AutomationBreakpointTarget::mixer(kind, track, node, return_index), 100, value};
}
// Plug-in parameter breakpoint with value 0.5, parameter 5 and instance 9 unless given; place and
// index pick the slot.
AutomationBreakpoint param(std::uint8_t place, std::uint8_t index, std::uint32_t param_id = 5,
                           std::uint64_t instance = 9) {
  return {AutomationBreakpointTarget::plugin_param(instance, place, index, param_id), 100, 0.5f};
}
// Bypass breakpoint on instance 9 with value 1; only place and index vary.
AutomationBreakpoint bypass(std::uint8_t place, std::uint8_t index) {
  return {AutomationBreakpointTarget::plugin_bypass(9, place, index), 100, 1.0f};
}

TEST(AutomationBreakpointListEq, Pairs) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  using K = AutomationTargetKind;
  AutomationBreakpoint later = mixer(K::Gain, "t1", 1, 0.5f);
  later.sample = 101;
  // A parameter target given a track and node still equals a plain one, because plug-in kinds
  // compare only instrument_id, slot and parameter.
  AutomationBreakpoint plugin_with_track = param(kPluginSlotEffect, 0);
  plugin_with_track.target.track_id = "ignored";
  plugin_with_track.target.node_id = 123;
  struct Case {
    AutomationBreakpoint a, b;
    bool equal;
  };
  // The cases run from float rules (0 and -0 equal, NaN never equal) through sample, track text,
  // node and kind differences to the return-index and slot rules.
  const Case cases[] = {
      {mixer(K::Gain, "t1", 1, 0.5f), mixer(K::Gain, "t1", 1, 0.5f), true},
      {mixer(K::Gain, "t1", 1, 0.0f), mixer(K::Gain, "t1", 1, -0.0f), true},
      {mixer(K::Gain, "t1", 1, nan), mixer(K::Gain, "t1", 1, nan), false},
      {mixer(K::Gain, "t1", 1, 0.5f), later, false},
      {mixer(K::Gain, "t1", 1, 0.5f), mixer(K::Gain, "t2", 1, 0.5f), false},
      {mixer(K::Gain, "t1", 1, 0.5f), mixer(K::Gain, "t1 ", 1, 0.5f), false},
      {mixer(K::Gain, "t1", 1, 0.5f), mixer(K::Gain, "t1", 2, 0.5f), false},
      {mixer(K::Gain, "t1", 1, 0.5f), mixer(K::Pan, "t1", 1, 0.5f), false},
      // The return slot counts for sends only.
      {mixer(K::Mute, "t1", 1, 1.0f, 3), mixer(K::Mute, "t1", 1, 1.0f, 4), true},
      {mixer(K::Send, "t1", 1, 1.0f, 3), mixer(K::Send, "t1", 1, 1.0f, 4), false},
      {mixer(K::SendTrim, "t1", 1, 1.0f, 3), mixer(K::SendTrim, "t1", 1, 1.0f, 3), true},
      // The instrument place ignores its index; the others do not.
      {param(kPluginSlotInstrument, 0), param(kPluginSlotInstrument, 1), true},
      {param(kPluginSlotMidiProcessor, 0), param(kPluginSlotMidiProcessor, 1), false},
      {param(kPluginSlotInstrument, 0), param(kPluginSlotMidiProcessor, 0), false},
      {param(kPluginSlotEffect, 0, 5), param(kPluginSlotEffect, 0, 6), false},
      {param(kPluginSlotEffect, 0, 5, 9), param(kPluginSlotEffect, 0, 5, 10), false},
      {param(kPluginSlotEffect, 0), plugin_with_track, true},
      {bypass(kPluginSlotInstrument, 0), bypass(kPluginSlotInstrument, 7), true},
      {bypass(kPluginSlotEffect, 0), bypass(kPluginSlotEffect, 7), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Each pair is also checked as two one-element lists, so the list function must agree with the
    // single comparison.
    EXPECT_EQ(automation_breakpoint_eq(c.a, c.b), c.equal) << "case " << i;
    EXPECT_EQ(automation_breakpoint_list_eq(std::vector{c.a}, std::vector{c.b}), c.equal)
        << "case " << i;
  }
}

TEST(AutomationBreakpointListEq, Lists) {
  using K = AutomationTargetKind;
  const std::vector<AutomationBreakpoint> empty;
  const std::vector one{mixer(K::Pan, "t1", 1, 0.5f)};
  const std::vector two{mixer(K::Pan, "t1", 1, 0.5f), param(kPluginSlotEffect, 2)};
  const std::vector with_nan{mixer(K::Pan, "t1", 1, 0.5f),
                             mixer(K::Pan, "t1", 1, std::numeric_limits<float>::quiet_NaN())};
  EXPECT_TRUE(automation_breakpoint_list_eq(empty, empty));
  EXPECT_FALSE(automation_breakpoint_list_eq(empty, one));
  EXPECT_FALSE(automation_breakpoint_list_eq(two, one));
  EXPECT_TRUE(automation_breakpoint_list_eq(two, two));
  // A list holding a NaN value is unequal even to itself.
  EXPECT_FALSE(automation_breakpoint_list_eq(with_nan, with_nan));
  // The same elements in another order differ, since lists compare position by position.
  EXPECT_FALSE(automation_breakpoint_list_eq(std::vector{two[1], two[0]}, two));
}

TEST(ClipBreakpointsEq, KeysAndLists) {
  using K = AutomationTargetKind;
  const std::vector one{mixer(K::Gain, "t1", 1, 0.5f)};
  const std::vector signed_zero{mixer(K::Gain, "t1", 1, -0.0f)};
  const std::vector zero{mixer(K::Gain, "t1", 1, 0.0f)};
  const std::vector nan{mixer(K::Gain, "t1", 1, std::numeric_limits<float>::quiet_NaN())};
  EXPECT_TRUE(clip_breakpoints_eq({}, {}));
  EXPECT_TRUE(clip_breakpoints_eq({{"a", one}, {"b", {}}}, {{"a", one}, {"b", {}}}));
  // The keys match and the two signed zeros compare equal as floats.
  EXPECT_TRUE(clip_breakpoints_eq({{"a", zero}}, {{"a", signed_zero}}));
  // A map with an extra key differs by size, even when that key holds an empty list.
  EXPECT_FALSE(clip_breakpoints_eq({{"a", one}}, {{"a", one}, {"b", {}}}));
  // Keys compare case-sensitively.
  EXPECT_FALSE(clip_breakpoints_eq({{"a", one}}, {{"A", one}}));
  EXPECT_FALSE(clip_breakpoints_eq({{"a", one}}, {{"a", zero}}));
  EXPECT_FALSE(clip_breakpoints_eq({{"a", nan}}, {{"a", nan}}));
}

}  // namespace
}  // namespace korvanel::item_steps
