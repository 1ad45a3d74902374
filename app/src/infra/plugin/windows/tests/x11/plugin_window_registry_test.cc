/*
 * Tests the plugin window registry's own editor windows end to end on X11. It checks naming
 * helpers, opening (reuse, header host, sizing, placement restore), closing by command or by
 * window-manager request (page events, stored placement, resize-poll threads), and the way view
 * and window resizes follow each other. It also covers header state and clicks, refusals, and
 * failures partway through an open. Calls that post to the GTK thread run through from_worker
 * while this thread pumps the loop. Window heights include the header strip: the fake 320x200 view
 * at scale 1.0 gives a 320x228 window.
 */
#include "registry_fixture.h"

#include "korvanel/infra/plugin/plugin_host_window.h"
#include "process_threads.h"

namespace korvanel::infra::plugin {
namespace {

using namespace korvanel::testing;

// Expected JSON payload of the window-closed page event for one instance.
std::string closed_payload(const std::string& instance_id) {
  return R"({"instanceId":")" + instance_id + R"("})";
}

// True only when the slot locks and its optional record holds a value.
bool record_present(ViewRecordSlot& slot) {
  auto held = slot.lock();
  return held && (*held)->has_value();
}

TEST(PluginWindowNames, LabelsTitlesAndHeaderHeights) {
  EXPECT_EQ(own_window_label(4242), "plugin-4242");
  EXPECT_EQ(inline_window_label(4242), "plugin-inline-4242");
  EXPECT_EQ(audio_source_id_text(4242), "AudioSourceId(4242)");
  EXPECT_EQ(std::string(kResizePollThreadPrefix) + own_window_label(4242),
            "korvanel-plugin-resize-poll-plugin-4242");
  // Linux thread names hold at most 15 bytes plus the terminator, so the OS-level poll thread name
  // must fit.
  EXPECT_LE(kResizePollOsThreadName.size(), 15u);
  // Height is 28 times the scale but never below 28, so 0.5 still gives 28 and 1.25 gives 35. An
  // infinite scale saturates at the largest uint32.
  for (const auto& [scale, height] : std::vector<std::pair<double, std::uint32_t>>{
           {0.5, 28}, {1.0, 28}, {1.25, 35}, {1.5, 42}, {2.0, 56}, {1.0 / 0.0, 4294967295u}}) {
    EXPECT_EQ(header_height_for_scale(scale), height) << scale;
  }
}

// The own window is owned by the main window. Its view is parented to the host's container below
// the header, and a second open only reuses the window.
TEST_F(RegistryTest, OpenFocusesAnOpenWindowAndClosesByCommand) {
  const std::uint64_t id = add("inst-a");
  const std::string label = own_window_label(id);
  ASSERT_TRUE(open(id));
  ASSERT_NE(window(label), nullptr);
  EXPECT_STREQ(gtk_window_get_title(window(label)), "inst-a (0)");
  EXPECT_EQ(gtk_window_get_transient_for(window(label)), GTK_WINDOW(main_window));
  // The view sits in the host's container, below the strip; the window fits both.
  ASSERT_TRUE(pump_until([&] { return plugin_host_container("inst-a").has_value(); }));
  EXPECT_EQ(factories[id]->last_parent, plugin_host_container("inst-a"));
  // 320 wide and 200 + 28 = 228 high: the view's size plus the header strip.
  ASSERT_TRUE(pump_until([&] {
    const RootRect rect = root_rect(xid(label));
    return rect.width == 320 && rect.height == 228;
  }));
  const std::uint64_t first_xid = xid(label);

  // Opened again: the same window, no second view.
  ASSERT_TRUE(open(id));
  EXPECT_EQ(xid(label), first_xid);
  EXPECT_EQ(log->creates.load(), 1);
  EXPECT_TRUE(events_named(kPluginWindowClosedEvent).empty());

  // Placement is read before the close so it can be compared with what the close stores.
  const RootRect placed = root_rect(first_xid);
  // Closing by command removes the window, closes the view, clears the record, uninstalls the
  // header, sends one window-closed event and saves the placement.
  ASSERT_TRUE(from_worker([&] { return close_plugin_window_by_label(app, id); }));
  ASSERT_TRUE(pump_until([&] { return window(label) == nullptr; }));
  // A short extra pump after the window disappears, before the counters are read.
  pump_for(20ms);
  EXPECT_EQ(log->closes.load(), 1);
  EXPECT_FALSE(record_present(registry.get_entry(id)->opened));
  EXPECT_FALSE(plugin_host_container("inst-a").has_value());  // uninstalled
  EXPECT_EQ(events_named(kPluginWindowClosedEvent),
            (std::vector<PageEvent>{{"plugin:window-closed", closed_payload("inst-a")}}));
  EXPECT_EQ(prefs->get("inst-a"), (PluginWindowPrefs{placed.x, placed.y, 320, 228}));

  // Closing what is not open, or was never registered, succeeds and does nothing.
  EXPECT_TRUE(from_worker([&] { return close_plugin_window_by_label(app, id); }));
  EXPECT_TRUE(from_worker([&] { return close_plugin_window_by_label(app, 99999); }));
  EXPECT_EQ(events_named(kPluginWindowClosedEvent).size(), 1u);
}

// A window-manager delete goes through the same close path as a command. It also stops the
// window's resize poll, both in the registry's count and as an OS thread named "kvl-resizepoll".
TEST_F(RegistryTest, TheWindowManagersCloseRequestClosesTheEditor) {
  const std::uint64_t id = add("inst-wm");
  const std::string label = own_window_label(id);
  ASSERT_TRUE(open(id));
  ASSERT_TRUE(pump_until([] { return running_resize_polls() == 1; }));
  EXPECT_TRUE(pump_until([] { return threads_named("kvl-resizepoll") == 1; }, 2s));
  send_wm_delete(xid(label));
  ASSERT_TRUE(pump_until([&] { return window(label) == nullptr; }));
  EXPECT_EQ(events_named(kPluginWindowClosedEvent),
            (std::vector<PageEvent>{{"plugin:window-closed", closed_payload("inst-wm")}}));
  EXPECT_EQ(log->closes.load(), 1);
  EXPECT_FALSE(record_present(registry.get_entry(id)->opened));
  // The view's poll sees the stop flag and ends.
  EXPECT_TRUE(pump_until([] { return running_resize_polls() == 0; }, 2s));
  EXPECT_TRUE(pump_until([] { return threads_named("kvl-resizepoll") == 0; }, 2s));
  // And the editor opens again, with a fresh header strip.
  ASSERT_TRUE(open(id));
  EXPECT_TRUE(pump_until([&] { return plugin_host_container("inst-wm").has_value(); }));
  EXPECT_EQ(log->creates.load(), 2);
}

TEST_F(RegistryTest, PlacementIsStoredAtCloseAndRestoredAtOpen) {
  // A 0x0 view leaves the window at its built size of 800x600.
  log->width = 0;  // a view without a size leaves the window as built
  log->height = 0;
  const std::uint64_t id = add("inst-place");
  const std::string label = own_window_label(id);
  ASSERT_TRUE(open(id));
  ASSERT_TRUE(pump_until([&] {
    const RootRect rect = root_rect(xid(label));
    return rect.width == 800 && rect.height == 600;
  }));
  gtk_window_move(window(label), 210, 160);
  gtk_window_resize(window(label), 640, 480);
  // The move and resize are applied by the window manager asynchronously; the close must see the
  // final placement.
  ASSERT_TRUE(pump_until([&] {
    const RootRect rect = root_rect(xid(label));
    return rect.x == 210 && rect.y == 160 && rect.width == 640 && rect.height == 480;
  }));
  ASSERT_TRUE(from_worker([&] { return close_plugin_window_by_label(app, id); }));
  ASSERT_TRUE(pump_until([&] { return window(label) == nullptr; }));
  EXPECT_EQ(prefs->get("inst-place"), (PluginWindowPrefs{210, 160, 640, 480}));
  // The store survives a restart.
  EXPECT_EQ(PluginWindowPrefsStore::open_file(prefs->path())->get("inst-place"),
            (PluginWindowPrefs{210, 160, 640, 480}));

  ASSERT_TRUE(open(id));
  EXPECT_TRUE(pump_until([&] {
    const RootRect rect = root_rect(xid(label));
    return rect.x == 210 && rect.y == 160 && rect.width == 640 && rect.height == 480;
  }));
  ASSERT_TRUE(from_worker([&] { return close_plugin_window_by_label(app, id); }));
  ASSERT_TRUE(pump_until([&] { return window(label) == nullptr; }));

  // A placement out of bounds is not used: 800 × 600 again.
  prefs->save("inst-place", {0, 0, 0, 600});
  ASSERT_TRUE(open(id));
  EXPECT_TRUE(pump_until([&] {
    const RootRect rect = root_rect(xid(label));
    return rect.width == 800 && rect.height == 600;
  }));
}

TEST_F(RegistryTest, ResizesOfViewAndWindowFollowEachOther) {
  const std::uint64_t id = add("inst-size");
  const std::string label = own_window_label(id);
  ASSERT_TRUE(open(id));
  // The plug-in asks for a size: the poll grows the window by the header.
  factories[id]->last_view->request_resize(400, 300);
  ASSERT_TRUE(pump_until([&] {
    const RootRect rect = root_rect(xid(label));
    return rect.width == 400 && rect.height == 328;
  }));
  // The user resizes the window: the strip is laid out again and the view follows.
  gtk_window_resize(window(label), 500, 420);
  // A user resize to 500x420 gives the view 500 by 420 - 28 = 392.
  ASSERT_TRUE(pump_until([&] { return log->last_width == 500 && log->last_height == 392; }));
  ASSERT_TRUE(pump_until([&] {
    return plugin_host_container("inst-size") &&
           root_rect(*plugin_host_container("inst-size")).width == 500;
  }));
  // Lower than the header: the view gets height 0.
  gtk_window_resize(window(label), 500, 20);
  ASSERT_TRUE(pump_until([&] { return log->last_height == 0; }));
}

TEST_F(RegistryTest, AFixedSizeViewMakesTheWindowFixed) {
  log->resizable = false;
  const std::uint64_t id = add("inst-fixed");
  ASSERT_TRUE(open(id));
  // A non-resizable view makes the window non-resizable, still sized to view plus header (228).
  EXPECT_FALSE(gtk_window_get_resizable(window(own_window_label(id))));
  EXPECT_TRUE(pump_until([&] { return root_rect(xid(own_window_label(id))).height == 228; }));
}

TEST_F(RegistryTest, HeaderStateAndHeaderClicksReachTheirEnds) {
  const std::uint64_t id = add("inst-head");
  const std::string label = own_window_label(id);
  ASSERT_TRUE(open(id));
  from_worker([&] {
    // Header state is applied from a worker; the state for an instance without a window is
    // dropped.
    apply_header_state_on_main_thread(app, "inst-head", {"Synth", "Learn", "Clear", true, true});
    apply_header_state_on_main_thread(app, "no-window", {"x", "y", "z", false, false});
    return true;
  });
  ASSERT_TRUE(pump_until([] {
    const auto shown = plugin_header_shown("inst-head");
    return shown && shown->label == "Synth";
  }));
  EXPECT_EQ(plugin_header_shown("inst-head")->learn, "\u25CF Learn");
  EXPECT_FALSE(plugin_header_shown("no-window").has_value());

  ASSERT_TRUE(pump_until([&] { return root_rect(xid(label)).height == 228; }));
  pump_for(100ms);
  const RootRect at = root_rect(xid(label));
  // Layout for the window's own 320x228 size at scale 1.0 gives the button positions to click.
  const HeaderLayout layout = header_layout(320, 228, 1.0);
  click_at(at.x + layout.learn.x + layout.learn.width / 2,
           at.y + layout.learn.y + layout.learn.height / 2);
  click_at(at.x + layout.clear.x + layout.clear.width / 2,
           at.y + layout.clear.y + layout.clear.height / 2);
  // Each click becomes a window-header-action page event with the instance id and action name, in
  // click order.
  ASSERT_TRUE(pump_until([&] { return events_named(kPluginWindowHeaderActionEvent).size() == 2; }));
  EXPECT_EQ(events_named(kPluginWindowHeaderActionEvent),
            (std::vector<PageEvent>{
                {"plugin:window-header-action", R"({"instanceId":"inst-head","action":"learn"})"},
                {"plugin:window-header-action", R"({"instanceId":"inst-head","action":"clear"})"}}));
}

// Each refused open builds no window. A second mark on an already-marked entry reports that
// retirement is in progress, and clearing the mark lets the open succeed.
TEST_F(RegistryTest, RefusalsBeforeAnythingIsBuilt) {
  const std::uint64_t no_editor = add("inst-no-gui", false);
  const std::uint64_t retiring = add("inst-retiring");
  ASSERT_TRUE(mark_view_retiring(retiring, *registry.get_entry(retiring)));
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {4242, "audio io error: plugin not registered: AudioSourceId(4242)"},
      {no_editor, "audio io error: plugin has no GUI (detach_view_factory returned None)"},
      {retiring, "audio io error: plugin runtime is retiring"},
  };
  for (const auto& [id, text] : cases) {
    const auto refused = open(id);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error().to_string(), text);
    EXPECT_EQ(window(own_window_label(id)), nullptr);
  }
  EXPECT_EQ(mark_view_retiring(retiring, *registry.get_entry(retiring)).error(),
            "plugin view retirement already in progress: " + audio_source_id_text(retiring));
  clear_view_retiring(*registry.get_entry(retiring));
  EXPECT_TRUE(open(retiring));
}

class RegistryFailureTest : public RegistryTest {
 protected:
  // A failed open leaves no window, no record, no header and no event.
  void expect_nothing_left(std::uint64_t id, const std::string& instance_id) {
    // The window may be destroyed asynchronously, so its absence is polled first; the short pump
    // then lets any late event or poll start show up.
    EXPECT_TRUE(pump_until([&] { return window(own_window_label(id)) == nullptr; }));
    pump_for(50ms);
    EXPECT_FALSE(record_present(registry.get_entry(id)->opened));
    EXPECT_FALSE(plugin_host_container(instance_id).has_value());
    EXPECT_TRUE(events_named(kPluginWindowClosedEvent).empty());
    EXPECT_EQ(running_resize_polls(), 0);
  }
};

TEST_F(RegistryFailureTest, AViewThatRefusesToOpen) {
  const std::uint64_t id = add("inst-refuse");
  // A failed view creation leaves nothing behind, and the same instance opens normally once
  // creation works.
  log->fail_create = true;
  const auto refused = open(id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "audio io error: ViewFailed: attach refused");
  expect_nothing_left(id, "inst-refuse");
  log->fail_create = false;
  ASSERT_TRUE(open(id));
  EXPECT_TRUE(pump_until([&] { return plugin_host_container("inst-refuse").has_value(); }));
}

TEST_F(RegistryFailureTest, AViewThatOpensTooLate) {
  const std::uint64_t id = add("inst-late");
  // With a 500 ms reply timeout and a 1500 ms create delay, the open times out. The step still
  // runs later, and the view it made is closed with the dropped reply, so closes catches up with
  // creates.
  app.reply_timeout = 500ms;
  log->create_delay_ms = 1500;
  const auto late = open(id);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(),
            "audio io error: main thread reply channel closed: timed out waiting on channel");
  expect_nothing_left(id, "inst-late");
  // The step still ran; the view it made went with its dropped reply.
  EXPECT_TRUE(pump_until([&] { return log->closes == log->creates; }));
}

TEST_F(RegistryFailureTest, APoisonedRecordClosesTheNewWindowAgain) {
  const std::uint64_t id = add("inst-poisoned");
  const auto entry = registry.get_entry(id);
  // The guard is destroyed during unwinding with the exception in flight, which leaves the opened
  // slot poisoned. The following open builds a window, fails to record it, closes the view and
  // window again, and sends no event.
  try {
    auto held = entry->opened.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  const auto refused = open(id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "audio io error: opened mutex poisoned");
  EXPECT_TRUE(pump_until([&] { return window(own_window_label(id)) == nullptr; }));
  EXPECT_EQ(log->closes.load(), 1);
  EXPECT_FALSE(plugin_host_container("inst-poisoned").has_value());
  EXPECT_TRUE(events_named(kPluginWindowClosedEvent).empty());
}

// The previous record's view will not close: the failure is reported, but the new window is
// complete (its poll runs, its close request is handled) rather than left half set up.
TEST_F(RegistryFailureTest, APreviousViewThatWillNotCloseLeavesACompleteWindow) {
  const std::uint64_t id = add("inst-stuck");
  const auto entry = registry.get_entry(id);
  GtkWidget* elsewhere = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(elsewhere), 200, 200);
  gtk_widget_show_all(elsewhere);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(elsewhere) == TRUE; }));
  // A view opened in a separate window is stored as the entry's record under a stale label, so the
  // next open must close it first.
  auto previous = open_view(GTK_WINDOW(elsewhere), *entry->factory, 1.0f, std::nullopt);
  ASSERT_TRUE(previous);
  **entry->opened.lock() = EditorViewRecord{"plugin-stale",
                                            std::make_shared<PluginViewHandle>(
                                                std::move(previous->view)),
                                            std::make_shared<ViewStopFlag>(false)};
  app.reply_timeout = 500ms;
  // The stale view's 1500 ms close delay exceeds the 500 ms reply timeout, so the open reports the
  // close timeout. The delay is reset right after, so the new view's own close is not delayed.
  log->close_delay_ms = 1500;
  const auto reported = open(id);
  log->close_delay_ms = 0;
  ASSERT_FALSE(reported);
  EXPECT_EQ(reported.error().to_string(),
            "audio io error: main thread close reply channel closed: timed out waiting on channel");
  const std::string label = own_window_label(id);
  ASSERT_NE(window(label), nullptr);
  {
    auto held = entry->opened.lock();
    ASSERT_TRUE((*held)->has_value());
    EXPECT_EQ((**held)->label, label);
  }
  EXPECT_EQ(running_resize_polls(), 1);
  // Cleaned up like any other editor window.
  send_wm_delete(xid(label));
  ASSERT_TRUE(pump_until([&] { return window(label) == nullptr; }));
  EXPECT_EQ(events_named(kPluginWindowClosedEvent),
            (std::vector<PageEvent>{{"plugin:window-closed", closed_payload("inst-stuck")}}));
  EXPECT_FALSE(record_present(entry->opened));
  EXPECT_TRUE(pump_until([] { return running_resize_polls() == 0; }));
  // Two closes: the stale view, which finished late, and the new window's view.
  EXPECT_EQ(log->closes.load(), 2);  // the stale view (late) and the new one
  gtk_widget_destroy(elsewhere);
}

}  // namespace
}  // namespace korvanel::infra::plugin
