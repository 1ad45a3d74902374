/*
 * Checks `with_view_retirement_engine_config`. A plan step says whether plug-in views must be
 * retired; if so, any open views are closed through the source and the plan runs again. Before
 * applying, the step checks the project generation, the operation sequence, the entry identity and
 * the second plan. A detach failure or a change in any of these returns an error text naming the
 * cause, and apply never runs. `ScriptedViews` scripts the source, and the fixture counts plan and
 * apply calls.
 */
#include "korvanel/engine_config/view_retirement.h"

#include <gtest/gtest.h>

#include "engine_config_test_support.h"

namespace korvanel::engine_config {
namespace {

using runtime::AudioEngineState;

// Views that the test opens, and what changes while they are being detached.
class ScriptedViews final : public PluginViewEntrySource {
 public:
  std::vector<PluginViewEntry> entries_with_views() override { return open; }
  std::uint64_t operation_sequence() override { return sequence; }
  bool entries_unchanged(const std::vector<PluginViewEntry>&) override { return unchanged; }
  std::optional<ViewDetachFailure> close_retired_views(
      const std::vector<PluginViewEntry>& entries) override {
    closed.push_back(entries);
    // Runs inside the close, so a case can change runtime state while the detach is under way.
    if (during_detach) during_detach();
    return failure;
  }

  std::vector<PluginViewEntry> open{{7, 1}, {9, 2}};
  std::uint64_t sequence = 0;
  bool unchanged = true;
  std::optional<ViewDetachFailure> failure;
  std::function<void()> during_detach;
  std::vector<std::vector<PluginViewEntry>> closed;
};

class ViewRetirement : public testing::Test {
 public:
  // The first plan returns `retire_all`. Later plans return false when `second_plan_retires` is
  // off, so a retirement can stop holding on the recheck.
  daw::Result<routing::CompiledDeviceRouting> run(PluginViewEntrySource& source) {
    return with_view_retirement_engine_config(
        state, source,
        [this]() -> daw::Result<bool> {
          ++plans;
          if (plans > 1 && !second_plan_retires) return false;
          return retire_all;
        },
        [this]() -> daw::Result<routing::CompiledDeviceRouting> {
          ++applies;
          return routing::CompiledDeviceRouting{};
        });
  }

  // One stereo output device, enough to build an `AudioEngineState` for the call.
  testing_support::FakeDeviceWorld world{{testing_support::output_device("Speakers", 2, true)}};
  AudioEngineState state{world.factory()};
  bool retire_all = true;
  bool second_plan_retires = true;
  int plans = 0;
  int applies = 0;
};

TEST_F(ViewRetirement, WithoutViewsAppliesDirectly) {
  NoPluginViews none;
  ASSERT_TRUE(run(none));
  EXPECT_EQ(plans, 1);
  EXPECT_EQ(applies, 1);

  ScriptedViews views;
  // With no retirement planned, the open views are left alone. `plans` reads 2 because the counter
  // carries over from the first run.
  retire_all = false;
  ASSERT_TRUE(run(views));
  EXPECT_TRUE(views.closed.empty());
  EXPECT_EQ(plans, 2);
}

TEST_F(ViewRetirement, DetachesThenPlansAgainAndApplies) {
  ScriptedViews views;
  ASSERT_TRUE(run(views));
  ASSERT_EQ(views.closed.size(), 1u);
  // All open entries are closed in one call. The plan runs once before the detach and once after.
  EXPECT_EQ(views.closed[0], views.open);
  EXPECT_EQ(plans, 2);
  EXPECT_EQ(applies, 1);
}

TEST_F(ViewRetirement, FailuresAndSupersededRuns) {
  struct Case {
    const char* name;
    std::function<void(ScriptedViews&, ViewRetirement&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"detach time-out",
       [](ScriptedViews& v, ViewRetirement&) {
         // A timed-out failure gets a fixed text, while a plain failure (below) passes its own
         // text through.
         v.failure = ViewDetachFailure{true, "late"};
       },
       "plugin view detach timed out on the GUI main thread"},
      {"detach failure",
       [](ScriptedViews& v, ViewRetirement&) {
         v.failure = ViewDetachFailure{false, "opened mutex poisoned"};
       },
       "opened mutex poisoned"},
      {"project generation",
       [](ScriptedViews& v, ViewRetirement& t) {
         v.during_detach = [&t] { t.state.project_generation()->fetch_add(1); };
       },
       "plugin view retirement was superseded by a concurrent runtime change (project "
       "generation)"},
      {"operation sequence",
       [](ScriptedViews& v, ViewRetirement&) { v.during_detach = [&v] { ++v.sequence; }; },
       "plugin view retirement was superseded by a concurrent runtime change (plugin operation "
       "sequence)"},
      {"entry identity", [](ScriptedViews& v, ViewRetirement&) { v.unchanged = false; },
       "plugin view retirement was superseded by a concurrent runtime change (plugin window "
       "entry identity)"},
      {"retirement plan", [](ScriptedViews&, ViewRetirement& t) { t.second_plan_retires = false; },
       "plugin view retirement was superseded by a concurrent runtime change (retirement "
       "plan)"},
  };
  for (const Case& c : cases) {
    ScriptedViews views;
    // The fixture is shared across the loop, so the counters and flag are reset for each case.
    second_plan_retires = true;
    applies = 0;
    plans = 0;
    c.arrange(views, *this);
    auto outcome = run(views);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error(), c.error) << c.name;
    // Every failure path must stop before apply.
    EXPECT_EQ(applies, 0) << c.name;
  }
}

}  // namespace
}  // namespace korvanel::engine_config
