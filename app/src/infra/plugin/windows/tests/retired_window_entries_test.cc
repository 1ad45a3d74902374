/*
 * Checks sets of plug-in window entries marked for retirement. Marking sets the flag behind each
 * entry's lifecycle lock, in ascending id order and all or nothing. An armed set clears its marks
 * when it is discarded or destroyed, while take_entries hands the entries on with their marks
 * kept. Further tests cover whether the registry still holds the very entries a set marked,
 * closing the retired views, and releasing the retired factories on the main thread or
 * quarantining them once that thread can no longer be reached.
 */
#include "korvanel/infra/plugin/retired_window_entries.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "daw/core/log.h"

namespace korvanel::infra::plugin {
namespace {

// The bool behind the lifecycle lock is the retirement mark, which marking sets and discarding
// clears.
bool retiring(PluginWindowEntry& entry) {
  return *entry.lifecycle.lock_ignoring_poison();
}

// Keeps the set's own order, so comparisons also check the sorting.
std::vector<std::uint64_t> ids_of(const RetiredWindowEntries& set) {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, entry] : set.entries()) ids.push_back(id);
  return ids;
}

class RetiredEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered out of order, so ascending results come from the marking and not from insertion.
    for (const std::uint64_t id : {30, 10, 20}) {
      registry.register_instance(id, "inst-" + std::to_string(id), "track", nullptr);
    }
  }
  // Looks the id up afresh each time; after a re-registration this returns the newer entry.
  std::shared_ptr<PluginWindowEntry> entry(std::uint64_t id) { return registry.get_entry(id); }

  PluginWindowRegistry registry;
};

TEST_F(RetiredEntries, MarkedInAscendingOrderOnceEachAndClearedWhenDiscarded) {
  // The duplicate 30 is marked once, and the unknown 99 is skipped without failing the call.
  auto set = mark_views_for_retirement(registry, {30, 10, 99, 30});
  ASSERT_TRUE(set);
  EXPECT_EQ(ids_of(*set), (std::vector<std::uint64_t>{10, 30}));  // 99 has no entry
  EXPECT_TRUE(set->armed());
  EXPECT_TRUE(retiring(*entry(10)));
  EXPECT_TRUE(retiring(*entry(30)));
  EXPECT_FALSE(retiring(*entry(20)));
  // Moving keeps the marks; the moved-from set is empty and ends silently.
  RetiredWindowEntries moved = std::move(*set);
  // Only an armed set clears marks when it ends, so the moved-from set leaves entry 10 marked.
  EXPECT_TRUE(set->empty());
  EXPECT_FALSE(set->armed());
  EXPECT_TRUE(retiring(*entry(10)));
  moved.discard();
  EXPECT_FALSE(retiring(*entry(10)));
  EXPECT_FALSE(retiring(*entry(30)));

  // Letting an armed set go clears its marks too; an empty list marks nothing.
  { auto all = mark_all_views_for_retirement(registry); }
  // Entry 20 was marked by the temporary set and cleared again when that set went out of scope.
  EXPECT_FALSE(retiring(*entry(20)));
  auto none = mark_views_for_retirement(registry, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(RetiredEntries, HandedOnTheEntriesKeepTheirMarks) {
  auto set = mark_all_views_for_retirement(registry);
  ASSERT_TRUE(set);
  EXPECT_EQ(ids_of(*set), (std::vector<std::uint64_t>{10, 20, 30}));
  // The set is no longer armed afterwards, so its discard below leaves the handed entries marked.
  RetirementList handed = set->take_entries();
  EXPECT_FALSE(set->armed());
  set->discard();
  EXPECT_EQ(handed.size(), 3u);
  for (const auto& [id, held] : handed) EXPECT_TRUE(retiring(*held)) << id;
}

TEST_F(RetiredEntries, AnEntryAlreadyRetiringFailsTheMarkingAndClearsItsOwnMarks) {
  auto first = mark_views_for_retirement(registry, {20});
  ASSERT_TRUE(first);
  // Ids are marked in ascending order. 10 gets marked, then 20 is found already retiring, so the
  // call fails, unmarks 10 and never reaches 30.
  auto second = mark_views_for_retirement(registry, {10, 20, 30});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(),
            "audio io error: plugin view retirement already in progress: AudioSourceId(20)");
  EXPECT_FALSE(retiring(*entry(10)));  // marked by the failed call, cleared again
  EXPECT_FALSE(retiring(*entry(30)));  // never reached
  EXPECT_TRUE(retiring(*entry(20)));   // the first set's mark stays
  // Marking every entry fails for the same reason while 20 stays marked.
  EXPECT_FALSE(mark_all_views_for_retirement(registry));
}

TEST_F(RetiredEntries, UnchangedOnlyWhileTheRegistryHoldsTheVeryEntries) {
  auto set = mark_views_for_retirement(registry, {10, 20});
  ASSERT_TRUE(set);
  // With the last argument true, the registry must also hold nothing besides the set's entries.
  EXPECT_TRUE(retired_entries_unchanged(registry, *set, false));
  EXPECT_FALSE(retired_entries_unchanged(registry, *set, true));  // 30 is registered too
  auto all = mark_views_for_retirement(registry, {30});
  ASSERT_TRUE(all);
  registry.register_instance(40, "inst-40", "track", nullptr);
  // Fails because 10, 20 and 30 are retiring already; 40 is left unmarked, so it can still be
  // marked below.
  auto every = mark_all_views_for_retirement(registry);  // 10, 20, 30 retiring already
  EXPECT_FALSE(every);

  // The same id registered again is another entry.
  registry.register_instance(20, "inst-20", "track", nullptr);
  EXPECT_FALSE(retired_entries_unchanged(registry, *set, false));
  // Removed: not held any more.
  auto other = mark_views_for_retirement(registry, {40});
  ASSERT_TRUE(other);
  EXPECT_TRUE(retired_entries_unchanged(registry, *other, false));
  // Removes the registry entries that are the set's very entries and returns them, here one.
  EXPECT_EQ(registry.remove_retired_entries(other->entries()).size(), 1u);
  EXPECT_FALSE(retired_entries_unchanged(registry, *other, false));
}

TEST_F(RetiredEntries, AFailedCloseDiscardsTheSet) {
  auto dispatcher = platform::build_main_thread_dispatcher();
  PluginWindowApp app{dispatcher, std::make_shared<EditorWindowShell>(dispatcher), nullptr,
                      nullptr};
  // Nothing open: closed at once, handed back armed.
  auto set = mark_views_for_retirement(registry, {10, 20});
  ASSERT_TRUE(set);
  auto closed = close_retired_views(app, std::move(*set));
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->armed());
  EXPECT_EQ(ids_of(*closed), (std::vector<std::uint64_t>{10, 20}));
  closed->discard();

  try {
    // Throwing while the guard on entry 20's opened slot is held leaves that mutex poisoned, and
    // the next close reports it.
    auto held = entry(20)->opened.lock();
    throw std::runtime_error("an open failed inside");
  } catch (const std::runtime_error&) {
  }
  auto again = mark_views_for_retirement(registry, {10, 20});
  ASSERT_TRUE(again);
  auto failed = close_retired_views(app, std::move(*again));
  ASSERT_FALSE(failed);
  // The close failed on the poisoned lock, not by running out of time; the cause sits in the error
  // field.
  ASSERT_FALSE(failed.error().timed_out());
  EXPECT_EQ(failed.error().error->to_string(), "audio io error: opened mutex poisoned");
  // A failed close discards the set it was given, so both marks are gone.
  EXPECT_FALSE(retiring(*entry(10)));
  EXPECT_FALSE(retiring(*entry(20)));
}

// Counts where its factories end.
struct FactoryLog {
  std::mutex mutex;
  // One thread id per destroyed factory, appended by LoggedFactory's destructor under the mutex.
  std::vector<std::thread::id> destroyed_on;
};

// A factory that never makes a view; the tests only observe where it is destroyed.
class LoggedFactory final : public daw::plugin::PluginViewFactory {
 public:
  explicit LoggedFactory(std::shared_ptr<FactoryLog> log) : log_(std::move(log)) {}
  ~LoggedFactory() override {
    const std::lock_guard lock(log_->mutex);
    log_->destroyed_on.push_back(std::this_thread::get_id());
  }
  daw::Expected<std::unique_ptr<daw::plugin::PluginView>, daw::plugin::PluginError> create_view(
      daw::plugin::PluginParentWindow) override {
    return daw::Unexpected(daw::plugin::PluginError{"none", daw::plugin::PluginErrorKind::ViewFailed});
  }

 private:
  std::shared_ptr<FactoryLog> log_;
};

TEST(ReleasePluginFactory, OnTheMainThreadBeforeItReturnsOrQuarantinedWhenItCannotBePosted) {
  auto log = std::make_shared<FactoryLog>();
  PluginWindowRegistry registry;
  for (const std::uint64_t id : {1, 2}) {
    registry.register_instance(id, "inst", "track", std::make_unique<LoggedFactory>(log));
  }
  auto dispatcher = platform::build_main_thread_dispatcher();
  PluginWindowApp app{dispatcher, std::make_shared<EditorWindowShell>(dispatcher), nullptr,
                      nullptr};

  // Entry 1 retired; entry 2 retired but replaced meanwhile (the newer one stays).
  auto set = mark_views_for_retirement(registry, {1, 2});
  ASSERT_TRUE(set);
  // Kept alive so that its mark can be checked after the release.
  const auto retired_two = registry.get_entry(2);
  registry.register_instance(2, "inst", "track", std::make_unique<LoggedFactory>(log));
  const auto newer_two = registry.get_entry(2);
  // Replacing entry 2 destroyed nothing, since the marked set still holds the old entry and its
  // factory.
  EXPECT_EQ(log->destroyed_on.size(), 0u);
  ASSERT_TRUE(release_plugin_factory_on_main_thread(std::move(*set), app, registry));
  // Both retired factories went, here on the main thread; the newer registration stays.
  EXPECT_EQ(log->destroyed_on,
            (std::vector<std::thread::id>(2, std::this_thread::get_id())));
  EXPECT_EQ(registry.get_entry(1), nullptr);
  EXPECT_EQ(registry.get_entry(2), newer_two);
  EXPECT_TRUE(retiring(*retired_two));  // handed on: the mark stays with the old entry
  EXPECT_FALSE(retiring(*newer_two));

  // Once the loop is gone, from another thread: quarantined, the caller told.
  dispatcher->stop_accepting();
  auto last = mark_views_for_retirement(registry, {2});
  ASSERT_TRUE(last);
  daw::LogCapture captured;
  daw::Expected<void, daw::AudioEngineError> released;
  // Runs on a thread of its own so that the release has to be posted, which now fails.
  std::thread([&] { released = release_plugin_factory_on_main_thread(std::move(*last), app, registry); })
      .join();
  ASSERT_FALSE(released);
  EXPECT_EQ(released.error().to_string(),
            "audio io error: run_on_main_thread (release plugin factory): the main event loop "
            "has quit");
  EXPECT_EQ(captured.lines(),
            (std::vector<std::string>{"[plugin-window] retired owners dropped without an explicit "
                                      "main-thread release; quarantining"}));
  EXPECT_EQ(log->destroyed_on.size(), 2u);  // never destroyed
  // Entry 2 leaves the registry even though its factory is quarantined.
  EXPECT_EQ(registry.get_entry(2), nullptr);
}

}  // namespace
}  // namespace korvanel::infra::plugin
