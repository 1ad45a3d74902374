/*
 * Tests retiring plugin views in order. Entries are first marked with mark_view_retiring, which
 * makes opens refuse. Their views are then closed by close_views_for_retirement on a worker,
 * retired entries are removed from the registry, and a step posted to the main thread releases
 * their view factories. list_of pairs each id with the entry it has at that moment, and removal
 * matches on that entry, so a newer registration under the same id stays. Further tests cover a
 * close that times out partway through the list, and a mark that must wait for an open already in
 * progress.
 */
#include "registry_fixture.h"

#include "korvanel/infra/plugin/plugin_host_window.h"
#include "korvanel/infra/plugin/plugin_view_retirement.h"

namespace korvanel::infra::plugin {
namespace {

using namespace korvanel::testing;

class RetirementTest : public RegistryTest {
 protected:
  // Captures each entry pointer at call time; an entry registered later under the same id is a
  // different pointer.
  RetirementList list_of(std::initializer_list<std::uint64_t> retired) {
    RetirementList list;
    for (const std::uint64_t id : retired) list.emplace_back(id, registry.get_entry(id));
    return list;
  }
  // True only when the slot locks and its optional record holds a value.
  bool recorded(ViewRecordSlot& slot) {
    auto held = slot.lock();
    return held && (*held)->has_value();
  }
};

TEST_F(RetirementTest, ViewsClosedThenFactoriesReleasedOnTheMainThread) {
  const std::uint64_t own = add("inst-own");
  const std::uint64_t shown_inline = add("inst-inline");
  const std::uint64_t idle = add("inst-idle");
  ASSERT_TRUE(open(own));
  ASSERT_TRUE(from_worker(
      [&] { return registry.attach_inline(app, shown_inline, {10, 20, 300, 200}); }));
  for (const std::uint64_t id : {own, shown_inline, idle}) {
    // Marking comes before closing; from here on, opens of these ids are refused.
    ASSERT_TRUE(mark_view_retiring(id, *registry.get_entry(id)));
  }

  auto closed = from_worker([&] {
    return close_views_for_retirement(app, list_of({own, shown_inline, idle}));
  });
  ASSERT_TRUE(closed);
  // One result per listed entry, in list order, so index 1 is the inline one.
  ASSERT_EQ(closed->size(), 3u);
  EXPECT_EQ((*closed)[1].second, registry.get_entry(shown_inline));
  EXPECT_TRUE(pump_until([&] {
    return window(own_window_label(own)) == nullptr &&
           window(inline_window_label(shown_inline)) == nullptr;
  }));
  // Only two views existed: the idle instance never opened an editor.
  EXPECT_EQ(log->closes.load(), 2);
  // The own window went through its close request: placement, uninstall, the page told.
  EXPECT_EQ(events_named(kPluginWindowClosedEvent),
            (std::vector<PageEvent>{{"plugin:window-closed", R"({"instanceId":"inst-own"})"}}));
  EXPECT_TRUE(prefs->get("inst-own").has_value());
  EXPECT_TRUE(pump_until([] { return !plugin_host_container("inst-own").has_value(); }));
  EXPECT_FALSE(recorded(registry.get_entry(own)->opened));
  EXPECT_FALSE(recorded(registry.get_entry(shown_inline)->inline_view));
  // Marked: nothing opens meanwhile.
  EXPECT_EQ(open(own).error().to_string(), "audio io error: plugin runtime is retiring");

  // The change removes the entries; their factories go on the main thread.
  // Only the very entry retired is removed: a newer registration under an id stays.
  registry.register_instance(idle, "inst-idle", "track-1", nullptr);
  // Re-registering idle after the close gives a new entry; the removal below must keep it because
  // it is not the retired one.
  const auto newer = registry.get_entry(idle);
  auto removed = registry.remove_retired_entries(*closed);
  // Only own and shown_inline are removed, since idle's current entry is the newer one.
  EXPECT_EQ(removed.size(), 2u);
  RetiredPluginOwners owners(std::move(removed), std::move(*closed));
  (void)from_worker([&] {
    return post_host_step(*dispatcher, [owners = std::make_shared<RetiredPluginOwners>(
                                            std::move(owners))]() mutable {
      release_retired_view_factories(std::move(*owners));
    });
  });
  // Three factories go although only two entries were removed, because closed, which still holds
  // the replaced idle entry, is handed to the owners too. factory_destroyed_on_main confirms the
  // release ran on the main thread.
  ASSERT_TRUE(pump_until([&] { return log->factories_destroyed == 3; }));
  EXPECT_TRUE(log->factory_destroyed_on_main);
  EXPECT_EQ(registry.get_entry(own), nullptr);
  EXPECT_EQ(registry.get_entry(shown_inline), nullptr);
  // The newer registration under idle's id survived the removal.
  EXPECT_EQ(registry.get_entry(idle), newer);
  EXPECT_EQ(open(own).error().to_string(),
            "audio io error: plugin not registered: " + audio_source_id_text(own));
}

TEST_F(RetirementTest, ATimedOutCloseStopsAtItsEntry) {
  auto slow = std::make_shared<FakeViewLog>();
  slow->close_delay_ms = 1500;
  const std::uint64_t first = add("inst-1");
  const std::uint64_t second = add("inst-2", true, slow);
  const std::uint64_t third = add("inst-3");
  for (const std::uint64_t id : {first, second, third}) ASSERT_TRUE(open(id));
  // A reply timeout of 500 ms against a 1500 ms close delay on the second instance makes the whole
  // call time out at that entry.
  app.reply_timeout = 500ms;
  auto closed =
      from_worker([&] { return close_views_for_retirement(app, list_of({first, second, third})); });
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().timed_out());
  // The first is closed, the second goes late, the third stays open.
  EXPECT_TRUE(pump_until([&] {
    return window(own_window_label(first)) == nullptr &&
           window(own_window_label(second)) == nullptr;
  }));
  EXPECT_EQ(slow->closes.load(), 1);
  EXPECT_NE(window(own_window_label(third)), nullptr);
  EXPECT_TRUE(recorded(registry.get_entry(third)->opened));
  EXPECT_EQ(kViewDetachTimedOut, "plugin view detach timed out on the GUI main thread");
  // Reset so later closes using this log are not delayed.
  slow->close_delay_ms = 0;
}

// A 500 ms create delay keeps the open inside its view creation when the mark runs. The mark waits
// for the open to finish, and by then the open has recorded its editor, which
// close_views_for_retirement then closes. Later opens are refused as retiring.
TEST_F(RetirementTest, MarkingWaitsForAnOpenInProgressThenClosesItsEditor) {
  const std::uint64_t id = add("inst-racing");
  log->create_delay_ms = 500;
  auto opening = std::async(std::launch::async, [&] { return registry.open_window(app, id); });
  // Its window is built: the open holds the gate while its view is being made.
  ASSERT_TRUE(pump_until([&] { return window(own_window_label(id)) != nullptr; }));
  std::atomic<bool> opened_first{false};
  auto retiring = std::async(std::launch::async, [&] {
    auto marked = mark_view_retiring(id, *registry.get_entry(id));
    // The open recorded its editor before it let the gate go.
    {
      auto opened = registry.get_entry(id)->opened.lock();
      opened_first = opened && (*opened)->has_value();
    }
    if (!marked) return false;
    return close_views_for_retirement(app, list_of({id})).has_value();
  });
  // Both futures are polled while the GTK loop is pumped, since the open and the close both need
  // the main thread.
  ASSERT_TRUE(pump_until([&] {
    return opening.wait_for(0ms) == std::future_status::ready &&
           retiring.wait_for(0ms) == std::future_status::ready;
  }, 20s));
  EXPECT_TRUE(opening.get());
  EXPECT_TRUE(retiring.get());
  EXPECT_TRUE(opened_first);
  EXPECT_TRUE(pump_until([&] { return window(own_window_label(id)) == nullptr; }));
  EXPECT_EQ(log->closes.load(), 1);
  EXPECT_EQ(events_named(kPluginWindowClosedEvent).size(), 1u);
  EXPECT_EQ(open(id).error().to_string(), "audio io error: plugin runtime is retiring");
}

}  // namespace
}  // namespace korvanel::infra::plugin
