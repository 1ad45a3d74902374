/*
 * Drives with_plugin_view_retirement directly, in shared lock mode on a worker. RunnerTest
 * supplies plan, detach and commit steps whose behaviour is switched by its fields, and it counts
 * plans, detaches and commits and records what the commit received. The tests walk every failing
 * path, where marks must end cleared and no commit happens, and a conflicting mark held by another
 * runner. They also cover plans with nothing to retire, a successful run both with released
 * entries and with entries handed on, and the text that each outcome kind answers with.
 */
#include "korvanel/interface/plugin_retirement/view_retirement_runner.h"

#include "engine_config_test_support.h"
#include "registry_fixture.h"

namespace korvanel::interface::plugin_retirement {
namespace {

using namespace korvanel::testing;
using infra::plugin::RetiredIds;
using infra::plugin::RetirementPlanDestroyOwner;
using infra::plugin::RetirementList;
using infra::plugin::own_window_label;

// Reads the entry's lifecycle flag through lock_ignoring_poison, so a poisoned lock still yields
// the flag.
bool retiring(infra::plugin::PluginWindowEntry& entry) {
  return *entry.lifecycle.lock_ignoring_poison();
}

// What the runner handed the commit, for the checks after the run.
struct Committed {
  int calls = 0;
  RetirementPlanDestroyOwner plan;
  std::vector<std::uint64_t> ids;
  // Copied from set.armed(); the test with nothing to retire expects false.
  bool armed = false;
};

class RunnerTest : public RegistryTest {
 protected:
  // A plan naming `retire` (none: every instance); the second run may differ.
  RetiredIds retire = std::vector<std::uint64_t>{};
  std::optional<RetiredIds> retire_second;
  std::vector<std::uint64_t> owners{1};
  std::optional<std::string> plan_failure;         // every run
  std::optional<std::string> second_plan_failure;  // the run after the retirement
  std::optional<std::string> commit_failure;
  bool hand_on = false;  // the commit hands the entries on (marks kept)
  // Runs on the worker after the views are closed, while no lock is held.
  std::function<void()> during_detach;

  // Each test resets these counters and committed before every run it checks.
  int plans = 0;
  int detaches = 0;
  Committed committed;

  daw::Status run() {
    const PluginOperationContext context{audio, instances, registry};
    return from_worker([&] {
      // plan_failure fails every pass. second_plan_failure and retire_second act only from the
      // second pass on. A changed id list there makes retirement_plan_eq_destroy_owner see a
      // different plan.
      const auto plan_step = [&]() -> daw::Result<RetirementPlanDestroyOwner> {
        ++plans;
        if (plan_failure) return daw::fail(*plan_failure);
        if (plans > 1 && second_plan_failure) return daw::fail(*second_plan_failure);
        RetirementPlanDestroyOwner plan{retire, owners};
        if (plans > 1 && retire_second) plan.runtime_ids = *retire_second;
        return plan;
      };
      // during_detach runs only after the views closed successfully, which puts a concurrent
      // change between the runner's two plan passes.
      const auto detach_step = [&](RetiredWindowEntries set) {
        ++detaches;
        auto closed = infra::plugin::close_retired_views(app, std::move(set));
        if (closed && during_detach) during_detach();
        return closed;
      };
      // Everything is recorded before the failure check, so the commit-fails case still counts one
      // call and its ids.
      const auto commit_step = [&](RetirementPlanDestroyOwner plan,
                                   RetiredWindowEntries set) -> daw::Status {
        ++committed.calls;
        committed.plan = plan;
        committed.armed = set.armed();
        // Copies ids in the set's order; the success test expects them ascending with duplicates
        // gone.
        for (const auto& [id, entry] : set.entries()) committed.ids.push_back(id);
        if (commit_failure) return daw::fail(*commit_failure);
        if (hand_on) handed = set.take_entries();
        return {};
      };
      // answer() turns the runner's outcome into a Status; AnswersOfTheOutcomes shows the texts.
      return with_plugin_view_retirement(context, RuntimeLockMode::shared, detach_step,
                                         plan_step, &infra::plugin::retirement_plan_eq_destroy_owner,
                                         commit_step)
          .answer();
    });
  }

  engine_config::testing_support::FakeDeviceWorld world{
      {engine_config::testing_support::output_device("Speakers", 2, true)}};
  runtime::AudioEngineState audio{world.factory()};
  plugin_instances::PluginInstanceMap instances;
  // Holds the entries a handing-on commit takes, so they stay marked until the test removes them.
  RetirementList handed;
};

// Each case arranges one fault and gives the expected answer, detach count and operation-sequence
// growth. The growth is 1 when the run ends in the first pass, 2 when it reaches the second pass,
// and 3 when the fault itself begins another operation.
TEST_F(RunnerTest, FailingRunsLeaveTheMarksClearedAndCommitNothing) {
  struct Case {
    std::string name;
    std::function<void(std::uint64_t, std::uint64_t)> arrange;
    std::string answer;
    int detaches;
    std::uint64_t sequence_growth;
  };
  const std::string superseded = "plugin view retirement was superseded by a concurrent runtime "
                                 "change (";
  const std::vector<Case> cases = {
      {"plan fails",
       [this](std::uint64_t, std::uint64_t) { this->plan_failure = "no such track"; },
       "no such track", 0, 1},
      {"detach times out",
       [this](std::uint64_t, std::uint64_t) {
         // A 1500 ms close delay against a 300 ms reply timeout makes the detach time out.
         this->log->close_delay_ms = 1500;
         this->app.reply_timeout = 300ms;
       },
       "plugin view detach timed out on the GUI main thread", 1, 1},
      {"detach fails",
       [this](std::uint64_t, std::uint64_t second) {
         // The second entry's opened mutex is locked and an exception is thrown while it is held.
         // The expected answer shows the mutex is left poisoned, so closing that entry's views
         // fails.
         try {
           auto held = this->registry.get_entry(second)->opened.lock();
           throw std::runtime_error("an editor failed inside");
         } catch (const std::runtime_error&) {
         }
       },
       "audio io error: opened mutex poisoned", 1, 1},
      {"project generation moved",
       [this](std::uint64_t, std::uint64_t) {
         // Moves the project generation while the views are closed, so the second pass finds it
         // changed.
         this->during_detach = [this] { this->audio.project_generation()->fetch_add(1); };
       },
       superseded + "project generation)", 1, 2},
      {"another operation began",
       [this](std::uint64_t, std::uint64_t) {
         // Begins another plug-in operation between the passes; that operation accounts for the
         // third sequence step.
         this->during_detach = [this] {
           (void)begin_plugin_operation({this->audio, this->instances, this->registry},
                                        RuntimeLockMode::shared);
         };
       },
       superseded + "plugin operation sequence)", 1, 3},
      {"an entry was replaced",
       [this](std::uint64_t first, std::uint64_t) {
         // Re-registers the first id with a new factory, which changes that entry's identity under
         // the runner.
         this->during_detach = [this, first] {
           this->registry.register_instance(first, "again", "track-1",
                                        std::make_unique<FakeViewFactory>(0x2E8B57, this->log));
         };
       },
       superseded + "plugin window entry identity)", 1, 2},
      {"an entry came in while every instance retired",
       [this](std::uint64_t, std::uint64_t) {
         // With every instance retiring, a new entry with id 77 changes the identity of the whole
         // set.
         this->retire.reset();
         this->during_detach = [this] { this->registry.register_instance(77, "new", "track-1", nullptr); };
       },
       superseded + "plugin window entry identity)", 1, 2},
      {"second plan fails",
       [this](std::uint64_t, std::uint64_t) { this->second_plan_failure = "gone"; },
       "gone", 1, 2},
      {"the plan differs",
       [this](std::uint64_t first, std::uint64_t) {
         // The second plan names only the first instance, so it differs from the first plan.
         this->retire_second = std::vector<std::uint64_t>{first};
       },
       superseded + "retirement plan)", 1, 2},
      {"commit fails",
       [this](std::uint64_t, std::uint64_t) { this->commit_failure = "engine refused"; },
       "engine refused", 1, 2},
  };
  // Every case starts from cleared switches and counters and two fresh entries with the first
  // editor open.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plan_failure.reset();
    second_plan_failure.reset();
    commit_failure.reset();
    retire_second.reset();
    during_detach = nullptr;
    plans = detaches = 0;
    committed = {};
    const std::uint64_t first = add("inst-a-" + c.name);
    const std::uint64_t second = add("inst-b-" + c.name);
    ASSERT_TRUE(open(first));
    // Listed in reverse order; the runner sorts the ids itself.
    retire = std::vector<std::uint64_t>{second, first};
    c.arrange(first, second);
    const std::uint64_t before = instances.operation_sequence();

    const daw::Status answer = run();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.answer);
    EXPECT_EQ(detaches, c.detaches);
    EXPECT_EQ(instances.operation_sequence() - before, c.sequence_growth);
    // Only the commit-fails case reaches the commit, and it does so once.
    if (c.name != "commit fails") {
      EXPECT_EQ(committed.calls, 0);
    }
    for (const std::uint64_t id : {first, second}) {
      // An entry may have left the registry during the case; those that remain must carry no mark.
      if (auto entry = registry.get_entry(id)) {
        EXPECT_FALSE(retiring(*entry)) << id;
      }
    }
    // Timeouts are restored before cleanup, so the cleanup's own closes don't time out.
    log->close_delay_ms = 0;
    app.reply_timeout = platform::kMainThreadReplyTimeout;
    // No mark is left: once closed, an editor opens again.
    (void)from_worker([&] { return infra::plugin::close_entry_views(app, *registry.get_entry(first)); });
    EXPECT_TRUE(pump_until([&] { return window(own_window_label(first)) == nullptr; }));
    ASSERT_TRUE(open(first));
    // Back to a registry without the case's entries.
    (void)from_worker([&] { return infra::plugin::close_entry_views(app, *registry.get_entry(first)); });
    // Marks every entry and removes it, so the next case starts with an empty registry.
    auto all = infra::plugin::mark_all_views_for_retirement(registry);
    ASSERT_TRUE(all);
    (void)registry.remove_retired_entries(all->take_entries());
    ids.clear();
  }
}

// 4096 is already marked by another runner, so the run fails before any detach, with one operation
// begun. The mark this run put on the other entry is rolled back, while 4096 keeps its mark until
// the test clears it.
TEST_F(RunnerTest, AConflictingMarkIsRefusedWithItsText) {
  registry.register_instance(4096, "inst-4096", "track-1", nullptr);
  const std::uint64_t other = add("inst-other");
  ASSERT_TRUE(infra::plugin::mark_view_retiring(4096, *registry.get_entry(4096)));
  retire = std::vector<std::uint64_t>{other, 4096};
  const std::uint64_t before = instances.operation_sequence();
  EXPECT_EQ(run().error(),
            "audio io error: plugin view retirement already in progress: AudioSourceId(4096)");
  EXPECT_EQ(instances.operation_sequence() - before, 1u);
  EXPECT_EQ(detaches, 0);
  EXPECT_FALSE(retiring(*registry.get_entry(other)));
  EXPECT_TRUE(retiring(*registry.get_entry(4096)));  // the first runner's mark
  infra::plugin::clear_view_retiring(*registry.get_entry(4096));
}

// Both an empty list and ids that aren't in the registry, 404 and 405, take a single plan pass and
// no detach. The commit runs once with an empty, unarmed set.
TEST_F(RunnerTest, WithoutViewsToRetireTheCommitRunsAtOnce) {
  const std::uint64_t entry = add("inst-open");
  ASSERT_TRUE(open(entry));
  for (const RetiredIds& scope : {RetiredIds(std::vector<std::uint64_t>{}),
                                  RetiredIds(std::vector<std::uint64_t>{404, 405})}) {
    retire = scope;
    plans = detaches = 0;
    committed = {};
    const std::uint64_t before = instances.operation_sequence();
    ASSERT_TRUE(run());
    EXPECT_EQ(instances.operation_sequence() - before, 1u);
    EXPECT_EQ(plans, 1);
    EXPECT_EQ(detaches, 0);
    EXPECT_EQ(committed.calls, 1);
    EXPECT_TRUE(committed.ids.empty());
    EXPECT_FALSE(committed.armed);
    EXPECT_NE(window(own_window_label(entry)), nullptr);  // untouched
  }
}

// The list holds a duplicate and an idle entry that has no views. The commit sees three ascending
// unique ids, while only two editors close.
TEST_F(RunnerTest, RetiredViewsAreClosedAndTheCommitGetsTheSecondPlanAndTheSet) {
  const std::uint64_t own = add("inst-own");
  const std::uint64_t shown_inline = add("inst-inline");
  const std::uint64_t idle = add("inst-idle");
  ASSERT_TRUE(open(own));
  ASSERT_TRUE(from_worker(
      [&] { return registry.attach_inline(app, shown_inline, {10, 20, 300, 200}); }));
  // The owners pass through unchanged to the plan the commit receives.
  owners = {11, 12};

  // Let go by the commit: the marks are cleared, the editors may open again.
  retire = std::vector<std::uint64_t>{idle, own, shown_inline, own};
  std::uint64_t before = instances.operation_sequence();
  ASSERT_TRUE(run());
  EXPECT_EQ(instances.operation_sequence() - before, 2u);
  EXPECT_EQ(plans, 2);
  EXPECT_EQ(detaches, 1);
  EXPECT_EQ(committed.calls, 1);
  EXPECT_TRUE(committed.armed);
  std::vector<std::uint64_t> sorted{own, shown_inline, idle};
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(committed.ids, sorted);
  EXPECT_EQ(committed.plan.owner_ids, (std::vector<std::uint64_t>{11, 12}));
  EXPECT_TRUE(pump_until([&] {
    return window(own_window_label(own)) == nullptr &&
           window(infra::plugin::inline_window_label(shown_inline)) == nullptr;
  }));
  EXPECT_EQ(log->closes.load(), 2);
  for (const std::uint64_t id : sorted) EXPECT_FALSE(retiring(*registry.get_entry(id)));

  // Handed on: the marks stay, nothing opens until the entries leave the registry.
  ASSERT_TRUE(open(own));
  hand_on = true;
  plans = detaches = 0;
  committed = {};
  // Retiring every instance reaches the same three entries, because they are all the registry
  // holds.
  retire.reset();  // every instance
  before = instances.operation_sequence();
  ASSERT_TRUE(run());
  EXPECT_EQ(instances.operation_sequence() - before, 2u);
  EXPECT_EQ(committed.ids, sorted);
  ASSERT_EQ(handed.size(), 3u);
  for (const auto& [id, entry] : handed) EXPECT_TRUE(retiring(*entry)) << id;
  // While the handed-on entries stay marked, opening an editor is refused with this text.
  EXPECT_EQ(open(own).error().to_string(), "audio io error: plugin runtime is retiring");
  (void)registry.remove_retired_entries(handed);
  ids.clear();
}

// A success answers its value and a failure its text unchanged. A detach timeout answers a fixed
// text, and a superseded outcome wraps its reason through superseded_text.
TEST_F(RunnerTest, AnswersOfTheOutcomes) {
  using Outcome = ViewRetirementOutcome<int>;
  Outcome success{Outcome::Kind::success, 7, {}};
  EXPECT_EQ(*std::move(success).answer(), 7);
  EXPECT_EQ(Outcome({Outcome::Kind::failure, std::nullopt, "text as it is"}).answer().error(),
            "text as it is");
  EXPECT_EQ(Outcome({Outcome::Kind::detach_timed_out, std::nullopt, {}}).answer().error(),
            "plugin view detach timed out on the GUI main thread");
  EXPECT_EQ(Outcome({Outcome::Kind::superseded, std::nullopt, "retirement plan"}).answer().error(),
            "plugin view retirement was superseded by a concurrent runtime change (retirement "
            "plan)");
}

}  // namespace
}  // namespace korvanel::interface::plugin_retirement
