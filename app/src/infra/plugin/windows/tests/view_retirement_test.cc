/*
 * Checks three parts of plug-in view retirement. Each retirement_plan_eq function compares its
 * plan kind field by field and exactly: id order, duplicates, absent against empty, the variant
 * alternative and string bytes all count. RetiredPluginOwners holds removed entries and retired
 * id–entry pairs. Released explicitly, it destroys their factories on the calling thread in order;
 * dropped without a release, it logs, keeps them alive and counts a quarantine. The view lifecycle
 * gate refuses entry while the entry is marked retiring or its lock is poisoned, and a second mark
 * is refused.
 */
#include <gtest/gtest.h>

#include <thread>

#include "daw/core/log.h"
#include "korvanel/infra/plugin/plugin_view_retirement.h"

namespace korvanel::infra::plugin {
namespace {

TEST(RetirementPlans, FieldByFieldInOrder) {
  using Ids = RetiredIds;
  // Two default plans are equal.
  EXPECT_TRUE(retirement_plan_eq_project_reset({}, {}));
  EXPECT_TRUE(retirement_plan_eq_project_reset({Ids{{1, 2}}}, {Ids{{1, 2}}}));
  // The same ids in another order are another plan; absent is not empty.
  EXPECT_FALSE(retirement_plan_eq_project_reset({Ids{{1, 2}}}, {Ids{{2, 1}}}));
  EXPECT_FALSE(retirement_plan_eq_project_reset({Ids{}}, {Ids{std::vector<std::uint64_t>{}}}));
  // Duplicates count: a single 1 is not two of them.
  EXPECT_FALSE(retirement_plan_eq_project_reset({Ids{{1}}}, {Ids{{1, 1}}}));

  EXPECT_TRUE(retirement_plan_eq_engine_config({Ids{}, 7}, {Ids{}, 7}));
  // The second field of an engine-config plan is compared too.
  EXPECT_FALSE(retirement_plan_eq_engine_config({Ids{}, 7}, {Ids{}, 8}));
  EXPECT_FALSE(retirement_plan_eq_engine_config({Ids{{4}}, 7}, {Ids{}, 7}));

  EXPECT_TRUE(retirement_plan_eq_destroy_owner({Ids{{4}}, {9, 10}}, {Ids{{4}}, {9, 10}}));
  // Order matters in the second list as well.
  EXPECT_FALSE(retirement_plan_eq_destroy_owner({Ids{{4}}, {9, 10}}, {Ids{{4}}, {10, 9}}));

  // Each slot pairs an id with an optional track text.
  const RetirementPlanPluginCreate create{Ids{{4}}, {5}, {{6, "track-a"}, {7, std::nullopt}}};
  EXPECT_TRUE(retirement_plan_eq_plugin_create(create, create));
  auto other_text = create;
  other_text.slots[0].second = "track-A";  // bytes, not case
  EXPECT_FALSE(retirement_plan_eq_plugin_create(create, other_text));
  auto no_text = create;
  no_text.slots[0].second.reset();
  // An absent text differs from any text.
  EXPECT_FALSE(retirement_plan_eq_plugin_create(create, no_text));

  const RetirementPlanPluginRemove remove{Ids{{4}}, RemoveByInstance{4, 1}, {11, 12},
                                          {std::uint64_t{3}, std::string("x")}};
  EXPECT_TRUE(retirement_plan_eq_plugin_remove(remove, remove));
  auto by_slot = remove;
  by_slot.target = RemoveBySlot{4, 1};  // same values, other variant
  EXPECT_FALSE(retirement_plan_eq_plugin_remove(remove, by_slot));
  auto byte = remove;
  // Same variant, with one field changed.
  byte.target = RemoveByInstance{4, 2};
  EXPECT_FALSE(retirement_plan_eq_plugin_remove(remove, byte));
  auto many = remove;
  many.target = RemoveMany{{4, 5}, "track-a"};
  auto many_other = many;
  // An absent track id differs from a present one.
  std::get<RemoveMany>(many_other.target).track_id.reset();
  EXPECT_TRUE(retirement_plan_eq_plugin_remove(many, many));
  EXPECT_FALSE(retirement_plan_eq_plugin_remove(many, many_other));
  auto tagged = remove;
  tagged.tagged = {std::string("3"), std::string("x")};  // a text is not the number
  EXPECT_FALSE(retirement_plan_eq_plugin_remove(remove, tagged));
  auto nodes = remove;
  // The same node ids in another order.
  nodes.node_ids = {12, 11};
  EXPECT_FALSE(retirement_plan_eq_plugin_remove(remove, nodes));
}

// Records on which thread and in which order factories are destroyed.
struct Destructions {
  // Factories may be destroyed off the test thread, so appending is guarded.
  std::mutex mutex;
  // Pairs of factory number and destroying thread, in destruction order.
  std::vector<std::pair<int, std::thread::id>> order;
};

// Logs its number and thread when destroyed; it never makes a view.
class CountedFactory final : public daw::plugin::PluginViewFactory {
 public:
  CountedFactory(int number, std::shared_ptr<Destructions> log)
      : number_(number), log_(std::move(log)) {}
  ~CountedFactory() override {
    const std::lock_guard lock(log_->mutex);
    log_->order.emplace_back(number_, std::this_thread::get_id());
  }
  daw::Expected<std::unique_ptr<daw::plugin::PluginView>, daw::plugin::PluginError> create_view(
      daw::plugin::PluginParentWindow) override {
    return daw::Unexpected(daw::plugin::PluginError{"no view here",
                                                    daw::plugin::PluginErrorKind::ViewFailed});
  }

 private:
  int number_;
  std::shared_ptr<Destructions> log_;
};

// Builds an entry outside any registry that owns its factory.
std::shared_ptr<PluginWindowEntry> counted_entry(int number,
                                                 const std::shared_ptr<Destructions>& log) {
  return std::make_shared<PluginWindowEntry>("inst-" + std::to_string(number), "track",
                                             std::make_unique<CountedFactory>(number, log));
}

TEST(RetiredPluginOwners, ReleasedOnTheCallingThreadInOrderAndThenEmpty) {
  auto log = std::make_shared<Destructions>();
  auto removed = counted_entry(1, log);
  auto retired = counted_entry(2, log);
  auto poisoned = counted_entry(3, log);
  try {
    // Throwing while the factory lock is held poisons it, so the release must take the factory out
    // of a poisoned slot.
    auto held = poisoned->factory->lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  std::weak_ptr<PluginWindowEntry> watch = removed;
  // The removed entries come first, then the retired id–entry pairs; the expected order 1, 2, 3
  // follows this layout.
  RetiredPluginOwners owners({removed}, {{2, retired}, {3, poisoned}});
  // Now the owners hold the only reference to entry 1, so watch expiring proves that the release
  // let it go.
  removed.reset();
  EXPECT_TRUE(owners.present());
  daw::LogCapture captured;
  release_retired_view_factories(std::move(owners));
  // Taken out in order, a poisoned slot all the same, and destroyed here.
  ASSERT_EQ(log->order.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log->order[static_cast<std::size_t>(i)].first, i + 1);
    EXPECT_EQ(log->order[static_cast<std::size_t>(i)].second, std::this_thread::get_id());
  }
  EXPECT_TRUE(watch.expired());
  // Entry 2 lives on through retired, but its factory slot is now empty.
  EXPECT_FALSE(**retired->factory->lock());
  // An explicit release logs nothing.
  EXPECT_TRUE(captured.lines().empty());
}

TEST(RetiredPluginOwners, DroppedOffTheMainThreadIsQuarantinedNotDestroyed) {
  auto log = std::make_shared<Destructions>();
  // Compared by difference, since earlier quarantines in the process may already have raised the
  // counter.
  const std::uint64_t before = retired_owners_quarantined();
  std::weak_ptr<PluginWindowEntry> watch;
  daw::LogCapture captured;
  std::thread([&] {
    auto entry = counted_entry(7, log);
    watch = entry;
    RetiredPluginOwners owners({entry}, {{7, entry}});
    RetiredPluginOwners moved = std::move(owners);  // the moved-from one ends silently
    // An empty holder also ends without logging, so only moved produces the single line.
    RetiredPluginOwners empty;
  }).join();
  EXPECT_EQ(captured.lines(),
            (std::vector<std::string>{"[plugin-window] retired owners dropped without an explicit "
                                      "main-thread release; quarantining"}));
  // Nothing is destroyed and the entry stays alive: quarantined owners are kept, not freed.
  EXPECT_TRUE(log->order.empty());
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(retired_owners_quarantined(), before + 1);
}

TEST(ViewLifecycle, GateAndMarks) {
  PluginWindowEntry entry("inst", "track", nullptr);
  {
    auto gate = enter_view_lifecycle(entry);
    ASSERT_TRUE(gate);
  }
  // Marking succeeds once the gate's guard has ended.
  ASSERT_TRUE(mark_view_retiring(4242, entry));
  EXPECT_EQ(enter_view_lifecycle(entry).error().to_string(),
            "audio io error: plugin runtime is retiring");
  // This error is a plain text carrying the id, without the prefix.
  EXPECT_EQ(mark_view_retiring(4242, entry).error(),
            "plugin view retirement already in progress: AudioSourceId(4242)");
  // Clearing the mark opens the gate again.
  clear_view_retiring(entry);
  EXPECT_TRUE(enter_view_lifecycle(entry));
  // Throwing while the gate's guard is held poisons the gate.
  try {
    auto gate = enter_view_lifecycle(entry);
    throw std::runtime_error("an open failed inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(enter_view_lifecycle(entry).error().to_string(),
            "audio io error: plugin view lifecycle poisoned");
  // A poisoned gate does not stop the runner's mark.
  EXPECT_TRUE(mark_view_retiring(4242, entry));
}

}  // namespace
}  // namespace korvanel::infra::plugin
