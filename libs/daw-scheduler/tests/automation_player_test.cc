/*
 * Tests the automation breakpoint sort, the player that hands breakpoints out window by window,
 * target identity and the value conversions. The sort moves plugin-parameter breakpoints earlier
 * by their instrument's latency, orders breakpoints at one sample by a fixed key and keeps input
 * order on ties. The player is loaded with a sorted list and a start position, then advanced over
 * half-open windows, filling an AutomationPointList with each breakpoint's position and frame
 * offset. Seek repositions the player, and chase reports each lane's last value without moving it.
 * Breakpoints are tagged by value so tests can follow them through reordering.
 */
#include "daw/scheduler/automation_player.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "daw/scheduler/automation_breakpoint.h"
#include "daw/scheduler/delay_compensation_table.h"
#include "realtime_guard.h"

namespace daw::scheduler {
namespace {

using Kind = AutomationTargetKind;
using Target = AutomationBreakpointTarget;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds a breakpoint on the given target. The default 0.5 is what the fixture loads, so only
// tests that track order pass their own value.
AutomationBreakpoint at(std::uint64_t sample, Target target, float value = 0.5f) {
  return {std::move(target), sample, value};
}

// Every mixer helper uses the same track text, so these targets differ only by kind, node or
// return slot.
Target gain(std::uint64_t node) {
  return Target::mixer(Kind::Gain, "track", node);
}
Target pan(std::uint64_t node) {
  return Target::mixer(Kind::Pan, "track", node);
}
Target send(std::uint64_t node, std::uint8_t return_index) {
  return Target::mixer(Kind::Send, "track", node, return_index);
}
Target param(std::uint64_t instrument, std::uint8_t slot_kind, std::uint8_t slot,
             std::uint32_t id) {
  return Target::plugin_param(instrument, slot_kind, slot, id);
}

std::vector<std::uint64_t> samples_of(const std::vector<AutomationBreakpoint>& breakpoints) {
  std::vector<std::uint64_t> samples;
  for (const AutomationBreakpoint& breakpoint : breakpoints)
    samples.push_back(breakpoint.sample);
  return samples;
}

// Tests tag breakpoints by value to follow them through a sort.
std::vector<float> values_of(const std::vector<AutomationBreakpoint>& breakpoints) {
  std::vector<float> values;
  for (const AutomationBreakpoint& breakpoint : breakpoints)
    values.push_back(breakpoint.value);
  return values;
}

struct Handed {
  std::uint64_t position;
  std::uint32_t offset;
  bool operator==(const Handed&) const = default;
};

// Lets gtest print a Handed in failure messages as {position @offset}.
void PrintTo(const Handed& handed, std::ostream* out) {
  *out << "{" << handed.position << " @" << handed.offset << "}";
}

// Also checks that each event's position equals its breakpoint's sample, so only the frame offset
// is left to compare.
std::vector<Handed> handed(const AutomationPointList& list) {
  std::vector<Handed> out;
  for (const AutomationPointEvent& event : list) {
    EXPECT_EQ(event.position, event.breakpoint.sample);
    out.push_back({event.position, event.frame_offset});
  }
  return out;
}

TEST(SortAutomationBreakpoints, PluginParametersMoveEarlierByTheirLatency) {
  // Instrument 7 has 1500 samples of latency and instrument 8 has 100, while instrument 9 has no
  // entry.
  const DelayCompensationTable latencies({{7, 1500}, {8, 100}});
  const std::vector<AutomationBreakpoint> input{at(1, gain(1), 0.1f),
                                                at(999, gain(1), 0.2f),
                                                at(1000, param(7, 0, 0, 3), 0.3f),
                                                at(1000, Target::plugin_bypass(7, 0, 0), 0.4f),
                                                at(1000, param(8, 0, 0, 3), 0.5f),
                                                at(50, param(9, 0, 0, 3), 0.6f)};
  const std::vector<AutomationBreakpoint> sorted = sort_automation_breakpoints(input, latencies);
  // param(7) at 1000 minus 1500 stops at 0 instead of wrapping, and param(8) lands on 1000 - 100 =
  // 900. param(9) keeps 50, having no latency, and the bypass of 7 and the gain points stay put.
  // That gives the order 0.3, 0.1, 0.6, 0.5, 0.2, 0.4.
  EXPECT_THAT(values_of(sorted), ElementsAre(0.3f, 0.1f, 0.6f, 0.5f, 0.2f, 0.4f));
  EXPECT_THAT(samples_of(sorted), ElementsAre(0u, 1u, 50u, 900u, 999u, 1000u));
  EXPECT_EQ(input[2].sample, 1000u);  // the input is left alone
}

TEST(SortAutomationBreakpoints, TakesAnyLatencyCallable) {
  const std::vector<AutomationBreakpoint> input{at(10, param(1, 0, 0, 0))};
  // Even a latency spanning the full 32-bit range only clamps the shifted sample to 0.
  const auto huge = [](std::uint64_t) { return std::numeric_limits<std::uint32_t>::max(); };
  EXPECT_THAT(samples_of(sort_automation_breakpoints(input, huge)), ElementsAre(0u));
}

TEST(SortAutomationBreakpoints, AtOneSampleOrdersByKindIdLocationAndParameter) {
  struct Case {
    const char* name;
    Target first;
    Target second;
  };
  // Each case names one rule of the key at a single sample: kind before node, slot kind before
  // slot index, parameter before bypass.
  const Case cases[] = {
      {"gain before pan", gain(5), pan(5)},
      {"gain of a lower node before gain", gain(4), gain(5)},
      {"pan of a lower node after gain", gain(9), pan(1)},
      {"lower return slot first", send(5, 1), send(5, 2)},
      {"instrument before MIDI processor 0", param(1, 0, 9, 0), param(1, 1, 0, 0)},
      {"MIDI processor 0 before effect 0", param(1, 1, 0, 0), param(1, 2, 0, 0)},
      {"MIDI processor 3 before effect 0", param(1, 1, 3, 0), param(1, 2, 0, 0)},
      {"effect 0 before effect 1", param(1, 2, 0, 0), param(1, 2, 1, 0)},
      {"unknown slot kind ranks like an effect", param(1, 2, 0, 0), param(1, 9, 1, 0)},
      {"lower parameter first", param(1, 2, 0, 4), param(1, 2, 0, 5)},
      {"lower instance first", param(1, 2, 5, 9), param(2, 0, 0, 0)},
      {"parameter before bypass", param(9, 2, 5, 9), Target::plugin_bypass(1, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pair goes in reversed at sample 64, so a pass proves the sort reorders it.
    const std::vector<AutomationBreakpoint> input{at(64, c.second, 0.2f), at(64, c.first, 0.1f)};
    EXPECT_THAT(values_of(sort_automation_breakpoints(input, DelayCompensationTable())),
                ElementsAre(0.1f, 0.2f));
  }
}

TEST(SortAutomationBreakpoints, EqualKeysKeepInputOrder) {
  Target bypass_a = Target::plugin_bypass(1, 2, 0);
  // bypass_b copies bypass_a before the param_id change, so the two keep equal sort keys.
  Target bypass_b = bypass_a;
  bypass_a.param_id = 9;  // not a key for bypass
  const std::vector<AutomationBreakpoint> input{at(5, gain(1), 0.3f), at(5, gain(1), 0.1f),
                                                at(5, gain(1), 0.2f), at(6, bypass_a, 0.5f),
                                                at(6, bypass_b, 0.4f)};
  // The three identical gain keys and the two bypass points come out in input order, so the sort
  // must be stable.
  EXPECT_THAT(values_of(sort_automation_breakpoints(input, DelayCompensationTable())),
              ElementsAre(0.3f, 0.1f, 0.2f, 0.5f, 0.4f));
}

class AutomationPlayerTest : public ::testing::Test {
 protected:
  // Loads gain(1) breakpoints at the given samples with the default value, starting from the given
  // position.
  void load_at(std::vector<std::uint64_t> samples, std::uint64_t position = 0) {
    std::vector<AutomationBreakpoint> breakpoints;
    for (std::uint64_t sample : samples)
      breakpoints.push_back(at(sample, gain(1)));
    player.load(std::move(breakpoints), position);
  }
  // Clears the list before each window, so only that window's output is returned.
  std::vector<Handed> advance(std::uint64_t start, std::uint64_t end) {
    out.clear();
    player.advance(start, end, out);
    return handed(out);
  }

  AutomationPlayer player;
  // Room for 16 points, more than any fixture test hands out in one window.
  AutomationPointList out{16};
};

TEST_F(AutomationPlayerTest, HandsOutEachWindowsBreakpointsWithOffsets) {
  load_at({0, 100, 255, 256, 300});
  // The offset is the sample minus the window start, so 255 - 0 gives 255.
  EXPECT_THAT(advance(0, 256), ElementsAre(Handed{0, 0}, Handed{100, 100}, Handed{255, 255}));
  // A breakpoint at the window end belongs to the next window.
  EXPECT_THAT(advance(256, 512), ElementsAre(Handed{256, 0}, Handed{300, 44}));
  EXPECT_THAT(advance(512, 768), IsEmpty());
}

TEST_F(AutomationPlayerTest, OneFrameWindowGivesOffsetZero) {
  load_at({10, 10, 11});
  // Both breakpoints at 10 fall in the window [10, 11) at offset 0, while the one at 11 waits for
  // the next window.
  EXPECT_THAT(advance(10, 11), ElementsAre(Handed{10, 0}, Handed{10, 0}));
  EXPECT_THAT(advance(11, 12), ElementsAre(Handed{11, 0}));
}

TEST_F(AutomationPlayerTest, LateBreakpointsComeOutAtOffsetZero) {
  load_at({100, 600});
  // 100 lies before the window start of 500, so it comes out late at offset 0, ahead of 600 at 600
  // - 500 = 100.
  EXPECT_THAT(advance(500, 756), ElementsAre(Handed{100, 0}, Handed{600, 100}));
}

TEST_F(AutomationPlayerTest, EmptyWindowHandsOutOnlyLateBreakpoints) {
  load_at({50, 100});
  // An empty window still flushes 50, which lies before its start.
  EXPECT_THAT(advance(100, 100), ElementsAre(Handed{50, 0}));
  // 100 equals the start, so it is not late, and a reversed window holds nothing, so nothing comes
  // out.
  EXPECT_THAT(advance(100, 90), IsEmpty());
}

TEST_F(AutomationPlayerTest, OffsetsSaturateAtThe32BitRange) {
  const std::uint64_t far = std::uint64_t{1} << 33;
  load_at({far});
  // 2^33 - 0 does not fit in 32 bits, so the offset stops at 0xFFFFFFFF.
  EXPECT_THAT(advance(0, far * 2), ElementsAre(Handed{far, 0xFFFFFFFF}));
}

TEST_F(AutomationPlayerTest, LoadAndSeekStartAtTheFirstBreakpointNotBeforeThePosition) {
  // Index 1 is the first breakpoint not before 256, so the one at 0 is skipped.
  load_at({0, 256, 256, 512}, 256);
  EXPECT_EQ(player.next_index(), 1u);
  EXPECT_THAT(advance(256, 300), ElementsAre(Handed{256, 0}, Handed{256, 0}));
  player.seek(257);
  // 257 lies past both points at 256, which leaves index 3 on the point at 512.
  EXPECT_EQ(player.next_index(), 3u);
  player.seek(0);
  // Seeking back to 0 replays all four points, each with an offset equal to its position, since
  // the window starts at 0.
  EXPECT_THAT(advance(0, 1000),
              ElementsAre(Handed{0, 0}, Handed{256, 256}, Handed{256, 256}, Handed{512, 512}));
  player.seek(100000);
  // A position past the end leaves the index at the list size, 4.
  EXPECT_EQ(player.next_index(), 4u);
}

// A window with more breakpoints than the list holds is asked again until it is done: every
// breakpoint comes out on its own frame in its own window, none late in the next.
TEST(AutomationPlayer, AFullListIsAskedAgainForTheSameWindow) {
  std::vector<AutomationBreakpoint> breakpoints;
  for (std::uint64_t i = 0; i < 5000; ++i)
    breakpoints.push_back(at(10 + i, gain(1)));
  breakpoints.push_back(at(9000, gain(1)));
  AutomationPlayer player;
  player.load(std::move(breakpoints), 0);
  AutomationPointList out;
  EXPECT_EQ(out.max_length(), kMaxAutomationPointsPerTurn);

  // advance returns true while the window still holds breakpoints that the full list had no room
  // for.
  EXPECT_TRUE(player.advance(0, 8192, out));
  ASSERT_EQ(out.size(), 4096u);
  EXPECT_TRUE(out.full());
  EXPECT_EQ(out[0].position, 10u);
  // The first 4096 breakpoints, samples 10 to 4105, fill the list.
  EXPECT_EQ(out[4095].position, 4105u);
  // A full list refuses any further append.
  EXPECT_FALSE(out.append(at(1, gain(1)), 1, 0));

  out.clear();
  // Asking again for the same window gives the other 5000 - 4096 = 904 points, still offset from
  // 0, and reports nothing left.
  EXPECT_FALSE(player.advance(0, 8192, out));
  ASSERT_EQ(out.size(), 904u);
  EXPECT_EQ(out[0].position, 4106u);
  EXPECT_EQ(out[0].frame_offset, 4106u);
  EXPECT_EQ(out[903].position, 5009u);
  EXPECT_EQ(out[903].frame_offset, 5009u);

  out.clear();
  EXPECT_FALSE(player.advance(8192, 16384, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].position, 9000u);
  // 9000 - 8192 = 808.
  EXPECT_EQ(out[0].frame_offset, 808u);
}

TEST(AutomationPlayer, AdvancingAllocatesNothingOnceTheListIsWarm) {
  const std::string uuid = "3f2b9c1e-8a4d-4f6b-9e21-7c5d0a8b1f34";
  // Two text ids of different lengths and four target kinds vary what each list slot has to hold.
  const std::string long_id(64, 'x');
  std::vector<AutomationBreakpoint> breakpoints;
  for (std::uint64_t i = 0; i < 512; ++i) {
    Target target;
    switch (i % 4) {
      case 0:
        target = Target::mixer(Kind::Gain, uuid, 1);
        break;
      case 1:
        target = param(2, 2, 1, 7);
        break;
      case 2:
        target = Target::mixer(Kind::SendTrim, long_id, 3, 2);
        break;
      default:
        target = Target::plugin_bypass(2, 0, 0);
    }
    breakpoints.push_back(at(i * 8, std::move(target)));
  }
  AutomationPlayer player;
  player.load(breakpoints, 0);
  // 32 breakpoints fall in each 256-sample window, well within the room of 64.
  AutomationPointList out(64);
  // One pass over the longest id warms every slot.
  for (std::uint64_t start = 0; start < 4096; start += 256) {
    out.clear();
    player.advance(start, start + 256, out);
  }
  // Rewinding makes the measured pass replay exactly the breakpoints the warm-up pass saw.
  player.seek(0);

  // The guard's violation count must stay at zero over the measured pass below.
  korvanel::testing::RealtimeGuard guard;
  std::size_t total = 0;
  for (std::uint64_t start = 0; start < 4096; start += 256) {
    out.clear();
    player.advance(start, start + 256, out);
    total += out.size();
  }
  EXPECT_EQ(guard.violations(), 0u);
  // 16 windows of 256 cover samples 0 to 4088, so all 512 breakpoints come out.
  EXPECT_EQ(total, 512u);
}

TEST(AutomationBreakpointTarget, SameTargetFollowsTheIdentityOfEachKind) {
  struct Case {
    const char* name;
    Target a;
    Target b;
    bool same;
  };
  Target bypass_with_param = Target::plugin_bypass(1, 2, 3);
  bypass_with_param.param_id = 77;
  const Case cases[] = {
      {"gain by id text, not node", Target::mixer(Kind::Gain, "t", 1),
       Target::mixer(Kind::Gain, "t", 2), true},
      {"gain of another track", Target::mixer(Kind::Gain, "t", 1),
       Target::mixer(Kind::Gain, "u", 1), false},
      {"kinds differ", Target::mixer(Kind::Gain, "t", 1), Target::mixer(Kind::GainTrim, "t", 1),
       false},
      {"send by return slot", Target::mixer(Kind::Send, "t", 1, 2),
       Target::mixer(Kind::Send, "t", 1, 3), false},
      {"send trim with the same slot", Target::mixer(Kind::SendTrim, "t", 1, 2),
       Target::mixer(Kind::SendTrim, "t", 9, 2), true},
      {"mute ignores the return slot", Target::mixer(Kind::Mute, "t", 1, 2),
       Target::mixer(Kind::Mute, "t", 1, 3), true},
      {"instrument slot ignores the index", param(1, 0, 0, 5), param(1, 0, 4, 5), true},
      {"effect slots by index", param(1, 2, 0, 5), param(1, 2, 4, 5), false},
      {"parameters differ", param(1, 2, 0, 5), param(1, 2, 0, 6), false},
      {"instances differ", param(1, 2, 0, 5), param(2, 2, 0, 5), false},
      {"slot kinds differ", param(1, 1, 0, 5), param(1, 2, 0, 5), false},
      {"bypass ignores the parameter", Target::plugin_bypass(1, 2, 3), bypass_with_param, true},
      {"bypass by slot", Target::plugin_bypass(1, 2, 3), Target::plugin_bypass(1, 2, 4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // same_target is checked in both directions, so every rule must be symmetric.
    EXPECT_EQ(c.a.same_target(c.b), c.same);
    EXPECT_EQ(c.b.same_target(c.a), c.same);
  }
}

TEST(AutomationValueConversions, PanSpansTheFullRangeAndClamps) {
  // Pan maps 0..1 linearly onto -1..1 and clamps outside that range, so 0.25 gives -0.5.
  const std::pair<float, float> cases[] = {{-0.5f, -1.0f}, {0.0f, -1.0f}, {0.25f, -0.5f},
                                           {0.5f, 0.0f},   {1.0f, 1.0f},  {1.5f, 1.0f}};
  for (const auto& [value, expected] : cases) {
    EXPECT_FLOAT_EQ(automation_value_to_pan(value), expected) << value;
  }
  // NaN is not clamped; it passes through as NaN.
  EXPECT_TRUE(std::isnan(automation_value_to_pan(std::numeric_limits<float>::quiet_NaN())));
}

TEST(AutomationValueConversions, GainFollowsTheFader) {
  EXPECT_FLOAT_EQ(automation_value_to_gain_db(1.0f), 6.0f);
  // The fader curve puts 1.0 at +6 dB, 0.5 at -27 dB and 0.0 at minus infinity.
  EXPECT_FLOAT_EQ(automation_value_to_gain_db(0.5f), -27.0f);
  EXPECT_EQ(automation_value_to_gain_db(0.0f), -std::numeric_limits<float>::infinity());
}

// After a jump the engine sends each lane's value at the new place: the last breakpoint of
// every target before it, at offset 0; a lane that starts later has nothing to say there yet.
// A list with less room than the lanes is taken a list at a time, and no lane loses its value.
TEST(AutomationPlayerChase, EachTargetGivesItsLastValueBeforeThePosition) {
  AutomationPlayer player;
  // The list is sorted with zero latency for every instrument, so all samples stay as written.
  player.load(
      sort_automation_breakpoints(
          std::vector<AutomationBreakpoint>{
              at(0, gain(1), 0.1f), at(500, gain(1), 0.2f), at(1000, gain(1), 0.3f),
              at(200, pan(1), 0.4f), at(2000, pan(2), 0.5f), at(999, param(7, 2, 0, 3), 0.6f),
              at(1500, param(7, 2, 0, 3), 0.7f), at(700, param(7, 2, 0, 4), 0.8f)},
          [](std::uint64_t) { return 0u; }),
      0);
  struct Case {
    std::uint64_t position;
    std::vector<float> values;  // in the order the player hands them out
  };
  // At 1000, gain's last earlier point is 500 (0.2) and pan of node 1 is 200 (0.4). Pan of node 2
  // starts at 2000 and gives nothing yet. Parameter 3 is 999 (0.6) and parameter 4 is 700 (0.8).
  const std::vector<Case> cases = {
      {0, {}},      // nothing lies before the start
      {1, {0.1f}},  // a breakpoint at the position itself is not before it
      {1000, {0.2f, 0.4f, 0.6f, 0.8f}},
      {5000, {0.3f, 0.4f, 0.5f, 0.7f, 0.8f}},
  };
  // With room 2, the five-lane case takes three lists. lane carries where the chase resumes, and
  // chase returns true while lanes remain.
  for (const std::size_t room : {std::size_t{16}, std::size_t{2}}) {
    AutomationPointList out(room);
    for (const Case& c : cases) {
      std::vector<float> values;
      std::size_t lane = 0;
      for (bool more = true; more;) {
        out.clear();
        more = player.chase(c.position, out, lane);
        for (const AutomationPointEvent& event : out) {
          EXPECT_EQ(event.frame_offset, 0u);
          values.push_back(event.breakpoint.value);
        }
      }
      EXPECT_EQ(values, c.values) << "at " << c.position << ", lists of " << room;
    }
  }
  // The chase leaves the player where it was.
  EXPECT_EQ(player.next_index(), 0u);
}

}  // namespace
}  // namespace daw::scheduler
