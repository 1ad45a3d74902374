/*
 * Tests attaching a plugin view inline over a rectangle of the main window, using the RegistryTest
 * fixture's registry, app, main window, fake factories and view log. attach and detach make the
 * registry calls through from_worker, off the GTK thread, while this thread keeps the loop
 * running; settles then polls the inline window's root rectangle. Rectangles are in main-window
 * client coordinates, and the fixture's client area starts at root (40, 30), so a rectangle at
 * (10, 20) lands at root (50, 50). The tests cover window flags, reuse of one window across
 * attaches, fixed-size centring and clipping, refusals, replacement by the plugin's own window,
 * and an outside close.
 */
#include "registry_fixture.h"

#include "korvanel/infra/plugin/plugin_host_window.h"
#include "korvanel/infra/plugin/plugin_inline_editor.h"

namespace korvanel::infra::plugin {
namespace {

using namespace korvanel::testing;
using Rect = PluginWindowRegistry::InlineRect;

class InlineEditorTest : public RegistryTest {
 protected:
  // Run through from_worker so the registry call happens off the GTK thread while the loop keeps
  // turning.
  WindowStatus attach(std::uint64_t id, Rect rect) {
    return from_worker([&] { return registry.attach_inline(app, id, rect); });
  }
  WindowStatus detach(std::uint64_t id) {
    return from_worker([&] { return registry.detach_inline(app, id); });
  }
  // Waits until the inline window lies at (x, y) with the size given, on the screen.
  bool settles(std::uint64_t id, RootRect expected) {
    // Resolves the inline window's X id on every poll, because the window may not exist yet (0),
    // may be rebuilt, or may be gone. The limit is 5 s.
    return pump_until([&] {
      const std::uint64_t window_id = xid(inline_window_label(id));
      if (window_id == 0) return false;
      const RootRect got = root_rect(window_id);
      return got.x == expected.x && got.y == expected.y && got.width == expected.width &&
             got.height == expected.height;
    }, 5s);
  }
  // True only when the entry's inline_view slot locks and its optional record holds a value. The
  // id must be registered, because get_entry's result is dereferenced.
  bool inline_recorded(std::uint64_t id) {
    auto held = registry.get_entry(id)->inline_view.lock();
    return held && (*held)->has_value();
  }
};

// The main window's client area starts at (40, 30) on the screen (scale 1).
TEST_F(InlineEditorTest, AttachPlacesAFramelessOwnedWindowOverTheRectangle) {
  const std::uint64_t id = add("inst-inline");
  ASSERT_TRUE(attach(id, {10, 20, 400, 300}));
  const std::string label = inline_window_label(id);
  GtkWindow* inline_window = window(label);
  ASSERT_NE(inline_window, nullptr);
  // The inline window is owned by the main window, is frameless and not resizable, does not take
  // focus, and is kept off the taskbar.
  EXPECT_STREQ(gtk_window_get_title(inline_window), "inst-inline (inline)");
  EXPECT_FALSE(gtk_window_get_decorated(inline_window));
  EXPECT_FALSE(gtk_window_get_resizable(inline_window));
  EXPECT_FALSE(gtk_window_get_accept_focus(inline_window));
  EXPECT_FALSE(gtk_window_get_focus_on_map(inline_window));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(inline_window));
  EXPECT_EQ(gtk_window_get_transient_for(inline_window), GTK_WINDOW(main_window));
  // (10, 20) plus the client origin (40, 30) gives (50, 50).
  EXPECT_TRUE(settles(id, {50, 50, 400, 300}));
  // The view straight in the window, filling it; no header, no poll.
  EXPECT_EQ(factories[id]->last_parent, xid(label));
  EXPECT_EQ(log->last_width.load(), 400);
  EXPECT_EQ(log->last_height.load(), 300);
  EXPECT_FALSE(plugin_host_container("inst-inline").has_value());
  EXPECT_EQ(running_resize_polls(), 0);

  // Again with other rectangles: the same window and view, moved and resized.
  const std::uint64_t first = xid(label);
  // The last rectangle has a negative x and a fractional y. Position is rounded, giving x = 40 +
  // lround(-20) = 20 and y = 30 + lround(5.4) = 35, while width and height are truncated to int.
  // The 24x24 rectangle is accepted.
  for (const Rect& rect : {Rect{100, 120, 500, 350}, Rect{0, 0, 24, 24}, Rect{-20, 5.4, 60, 80}}) {
    ASSERT_TRUE(attach(id, rect));
    const RootRect expected{40 + static_cast<int>(std::lround(rect.x)),
                            30 + static_cast<int>(std::lround(rect.y)),
                            static_cast<int>(rect.width), static_cast<int>(rect.height)};
    EXPECT_TRUE(settles(id, expected)) << rect.x;
    EXPECT_EQ(log->last_width.load(), static_cast<int>(rect.width));
  }
  // Four attaches reused one X window and made one view.
  EXPECT_EQ(xid(label), first);
  EXPECT_EQ(log->creates.load(), 1);

  // The main window moved: the next attach follows it.
  gtk_window_move(GTK_WINDOW(main_window), 140, 90);
  // After the move the client origin is root (140, 90). The next attach reads the current
  // position, so (10, 20) lands at (150, 110).
  ASSERT_TRUE(pump_until([&] { return root_rect(window_xid(main_window)).x == 140; }));
  ASSERT_TRUE(attach(id, {10, 20, 400, 300}));
  EXPECT_TRUE(settles(id, {150, 110, 400, 300}));

  // Detach destroys the window, closes the view once and clears the record, but sends no event to
  // the page.
  ASSERT_TRUE(detach(id));
  EXPECT_TRUE(pump_until([&] { return window(label) == nullptr; }));
  EXPECT_EQ(log->closes.load(), 1);
  EXPECT_FALSE(inline_recorded(id));
  EXPECT_TRUE(process_page()->events().empty());
  // Detaching what is not attached, or not registered, succeeds.
  EXPECT_TRUE(detach(id));
  // Id 4242 is never registered.
  EXPECT_TRUE(detach(4242));
}

// A non-resizable 300x200 view in a 400x300 rectangle is offset by ((400-300)/2, (300-200)/2) =
// (50, 50), giving root (100, 100).
TEST_F(InlineEditorTest, AFixedSizeViewIsCentredInTheRectangle) {
  log->resizable = false;
  log->width = 300;
  log->height = 200;
  const std::uint64_t id = add("inst-fixed-inline");
  ASSERT_TRUE(attach(id, {10, 20, 400, 300}));
  EXPECT_TRUE(settles(id, {40 + 10 + 50, 30 + 20 + 50, 300, 200}));
  // The view is given its own size.
  EXPECT_EQ(log->last_width.load(), 300);
  EXPECT_EQ(log->last_height.load(), 200);
  // Smaller than the view: the window is clipped to the rectangle.
  ASSERT_TRUE(attach(id, {0, 0, 120, 100}));
  EXPECT_TRUE(settles(id, {40, 30, 120, 100}));
}

TEST_F(InlineEditorTest, RefusalsLeaveNoInlineWindow) {
  const std::uint64_t id = add("inst-refusals");
  const std::uint64_t no_gui = add("inst-no-gui-inline", false);
  // Each case lists the target, the rectangle and the text expected after the "audio io error: "
  // prefix. Because 24x24 was accepted above, 23.9 is just under the size limit.
  const std::vector<std::tuple<std::uint64_t, Rect, std::string>> cases = {
      {id, {0, 0, 23.9, 100}, "inline rect is too small: 23.9x100"},
      {id, {0, 0, 100, std::numeric_limits<double>::infinity()},
       "inline rect contains non-finite value"},
      {no_gui, {0, 0, 100, 100}, "plugin has no GUI (detach_view_factory returned None)"},
      {4242, {0, 0, 100, 100}, "plugin not registered: AudioSourceId(4242)"},
  };
  // A refused attach leaves no inline window for that target.
  for (const auto& [target, rect, text] : cases) {
    const auto refused = attach(target, rect);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error().to_string(), "audio io error: " + text);
    EXPECT_EQ(window(inline_window_label(target)), nullptr);
  }
  // When the view fails to open, the window may already exist, so the test waits for it to go. The
  // record must stay empty.
  log->fail_create = true;
  const auto refused = attach(id, {0, 0, 100, 100});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "audio io error: ViewFailed: attach refused");
  EXPECT_TRUE(pump_until([&] { return window(inline_window_label(id)) == nullptr; }));
  EXPECT_FALSE(inline_recorded(id));
  log->fail_create = false;
  // Without a main window.
  gtk_widget_destroy(main_window);
  main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const auto no_main = attach(id, {0, 0, 100, 100});
  ASSERT_FALSE(no_main);
  EXPECT_EQ(no_main.error().to_string(), "audio io error: main window not found");
}

// Inline and own windows replace each other. creates ends at 3 (own, inline, own again) and closes
// at 2 (one per replaced view).
TEST_F(InlineEditorTest, InlineAndOwnWindowReplaceEachOther) {
  const std::uint64_t id = add("inst-both");
  ASSERT_TRUE(open(id));
  ASSERT_NE(window(own_window_label(id)), nullptr);
  // Attaching closes the own window as a user's close would.
  ASSERT_TRUE(attach(id, {10, 20, 400, 300}));
  EXPECT_TRUE(pump_until([&] { return window(own_window_label(id)) == nullptr; }));
  EXPECT_EQ(events_named(kPluginWindowClosedEvent),
            (std::vector<PageEvent>{{"plugin:window-closed", R"({"instanceId":"inst-both"})"}}));
  EXPECT_TRUE(prefs->get("inst-both").has_value());
  EXPECT_TRUE(settles(id, {50, 50, 400, 300}));
  EXPECT_EQ(log->closes.load(), 1);

  // Opening the own window closes the inline one.
  ASSERT_TRUE(open(id));
  EXPECT_TRUE(pump_until([&] { return window(inline_window_label(id)) == nullptr; }));
  EXPECT_FALSE(inline_recorded(id));
  EXPECT_NE(window(own_window_label(id)), nullptr);
  EXPECT_EQ(log->closes.load(), 2);
  EXPECT_EQ(log->creates.load(), 3);
}

// A window-manager delete on the inline window clears the record and closes the view. Unlike an
// own window, it sends no page event.
TEST_F(InlineEditorTest, AnOutsideCloseClearsTheRecordSilently) {
  const std::uint64_t id = add("inst-outside");
  ASSERT_TRUE(attach(id, {10, 20, 400, 300}));
  const std::uint64_t first = xid(inline_window_label(id));
  send_wm_delete(first);
  ASSERT_TRUE(pump_until([&] { return window(inline_window_label(id)) == nullptr; }));
  EXPECT_FALSE(inline_recorded(id));
  EXPECT_EQ(log->closes.load(), 1);
  EXPECT_TRUE(process_page()->events().empty());
  // The next attach builds a new window.
  ASSERT_TRUE(attach(id, {30, 40, 200, 100}));
  // (30, 40) plus (40, 30) gives (70, 70). A second create shows the old window was not reused.
  EXPECT_TRUE(settles(id, {70, 70, 200, 100}));
  EXPECT_EQ(log->creates.load(), 2);
}

}  // namespace
}  // namespace korvanel::infra::plugin
