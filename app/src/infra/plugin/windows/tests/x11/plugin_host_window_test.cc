/*
 * Runs the plugin host window on a live X11 display. For each instance id it builds a host, which
 * is a header strip plus a container X window, inside a GTK editor window. The tests then check it
 * through root-window geometry, synthetic clicks and sampled screen colours. The fixture swaps the
 * process-wide header action handler for one that appends to clicks(), so each test can compare
 * the exact ordered (id, action) pairs. Mapping, layout and click delivery happen asynchronously,
 * so every check is preceded by pumping the GTK loop with pump_until or pump_for.
 */
#include "korvanel/infra/plugin/plugin_host_window.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "korvanel/infra/plugin/plugin_window_registry.h"

// The X11 headers last: Xlib names a type Status by a macro.
#include "fake_plugin_view.h"
#include "x11_harness.h"

namespace korvanel::infra::plugin {
namespace {

using namespace korvanel::testing;
using namespace std::chrono_literals;

// The colour the fake view paints. The screen_colour checks compare against the same digits
// written as a "#RRGGBB" string, so the two must change together.
constexpr unsigned long kViewColour = 0x2E8B57;

// An undecorated top-level that stands in for an editor window. It is realized at construction but
// shown only by show(), and its destructor destroys the widget, which the record-removal test
// relies on.
struct EditorWindow {
  GtkWidget* window = nullptr;
  EditorWindow(int x, int y, int width, int height) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_move(GTK_WINDOW(window), x, y);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    // Realizing gives the widget its X window before it is mapped; the tests create hosts on these
    // windows before calling show().
    gtk_widget_realize(window);
  }
  ~EditorWindow() { gtk_widget_destroy(window); }
  void show() {
    gtk_widget_show_all(window);
    // The extra fixed pump after mapping lets later geometry and pixel reads see the window where
    // it ends up, not only mapped.
    EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window) == TRUE; }));
    pump_for(200ms);
  }
  // Root-window rectangle of the editor's X window, used as the origin for every click and colour
  // sample.
  RootRect rect() const { return root_rect(window_xid(window)); }
};

// A function-local static, so the SetUp lambda can append to it without captures and it outlives
// any single test. SetUp clears it, so counts never carry over between tests.
std::vector<std::pair<std::string, HeaderAction>>& clicks() {
  static std::vector<std::pair<std::string, HeaderAction>> seen;
  return seen;
}

class PluginHostWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clicks().clear();
    // Every header click from any host lands here as (instance id, action), in delivery order.
    set_header_action_handler([](const std::string& id, HeaderAction action) {
      clicks().emplace_back(id, action);
    });
  }
  // The registry installs its handler once a process, at its first install: the tests of the
  // registry that run after these in the same process still need it.
  void TearDown() override { set_header_action_handler(&emit_header_action); }
};

// Waits until the container's X window has the rectangle the layout gave it.
bool container_settles(std::string_view id, const EditorWindow& editor, const LayoutRect& want) {
  // Polls until the container's root position equals the editor's root origin plus the layout
  // offset, and its size equals the layout size. For example, an editor at root (40, 40) with a
  // container laid out at (0, 28) must reach root (40, 68).
  return pump_until([&] {
    const auto xid = plugin_host_container(id);
    // No container yet means keep polling rather than fail.
    if (!xid) return false;
    const RootRect got = root_rect(*xid);
    const RootRect window = editor.rect();
    return got.x == window.x + want.x && got.y == window.y + want.y && got.width == want.width &&
           got.height == want.height;
  });
}

// Two hosts in two windows at different scales. The repeated create for "inst-a" at scale 2.0 must
// not replace the first host, which the scale 1.0 check below shows.
TEST_F(PluginHostWindowTest, HeaderClicksNameTheirInstanceAndTheViewSitsInTheContainer) {
  EditorWindow first(40, 40, 600, 400);
  EditorWindow second(40, 470, 500, 300);
  create_plugin_host(GTK_WINDOW(first.window), "inst-a", 1.0);
  create_plugin_host(GTK_WINDOW(second.window), "inst-b", 1.5);
  // A second create for the same id keeps the first host.
  create_plugin_host(GTK_WINDOW(second.window), "inst-a", 2.0);
  ASSERT_TRUE(plugin_host_container("inst-a"));
  ASSERT_TRUE(plugin_host_container("inst-b"));
  EXPECT_EQ(plugin_header_shown("inst-a")->scale, 1.0);
  first.show();
  second.show();
  relayout_plugin_host("inst-a", 600, 400);
  relayout_plugin_host("inst-b", 500, 300);
  // An unknown id is ignored by relayout; no host is created for it.
  relayout_plugin_host("nobody", 500, 300);  // no host: nothing happens
  const PluginHeaderState state{"Synth A", "Learn", "Clear", false, true};
  set_plugin_header_state("inst-a", state);
  set_plugin_header_state("inst-b", {"Synth B", "Learn", "Clear", true, true});
  // header_layout must get the same size and scale passed to relayout and create, otherwise
  // container_settles never matches and times out.
  ASSERT_TRUE(container_settles("inst-a", first, header_layout(600, 400, 1.0).container));
  ASSERT_TRUE(container_settles("inst-b", second, header_layout(500, 300, 1.5).container));

  auto log = std::make_shared<FakeViewLog>();
  FakeViewFactory factory(kViewColour, log);
  // The fake view is parented to the container's X window, so its pixels must appear inside the
  // container and not over the header.
  auto view = factory.create_view({*plugin_host_container("inst-a")});
  ASSERT_TRUE(view);
  pump_for(200ms);

  // Clicks in the middle of each button, learn rightmost.
  const RootRect a = first.rect();
  const HeaderLayout la = header_layout(600, 400, 1.0);
  // Target is the window origin plus the button's offset plus half its size. The order of click_at
  // calls fixes the order expected in clicks().
  click_at(a.x + la.learn.x + la.learn.width / 2, a.y + la.learn.y + la.learn.height / 2);
  click_at(a.x + la.clear.x + la.clear.width / 2, a.y + la.clear.y + la.clear.height / 2);
  const RootRect b = second.rect();
  const HeaderLayout lb = header_layout(500, 300, 1.5);
  click_at(b.x + lb.clear.x + lb.clear.width / 2, b.y + lb.clear.y + lb.clear.height / 2);
  // Clicks arrive asynchronously, so the test waits for all three before comparing.
  ASSERT_TRUE(pump_until([] { return clicks().size() == 3; }));
  const std::vector<std::pair<std::string, HeaderAction>> expected{
      {"inst-a", HeaderAction::learn}, {"inst-a", HeaderAction::clear},
      {"inst-b", HeaderAction::clear}};
  EXPECT_EQ(clicks(), expected);

  // The fake view's colour shows in the container, not in the header.
  const int cx = a.x + la.container.x + 100;
  const int cy = a.y + la.container.y + 100;
  EXPECT_EQ(screen_colour(cx, cy), "#2E8B57");
  // One pixel below the top edge and just right of the label's left edge lies in the header strip,
  // so it must not show the view's colour.
  EXPECT_NE(screen_colour(a.x + la.label.x + 2, a.y + 1), "#2E8B57");

  // A disabled clear button raises nothing.
  set_plugin_header_state("inst-a", {"Synth A", "Learn", "Clear", false, false});
  // Lets the disabled state reach the button before the click is sent.
  pump_for(100ms);
  click_at(a.x + la.clear.x + la.clear.width / 2, a.y + la.clear.y + la.clear.height / 2);
  // Gives a click that would be delivered time to arrive, so a count still at 3 means nothing was
  // raised.
  pump_for(300ms);
  EXPECT_EQ(clicks().size(), 3u);

  // Resized: relayout keeps the view's window inside the container.
  gtk_window_resize(GTK_WINDOW(first.window), 420, 300);
  // The window manager applies the resize asynchronously; relayout must not run against the old
  // size.
  ASSERT_TRUE(pump_until([&] { return first.rect().width == 420 && first.rect().height == 300; }));
  relayout_plugin_host("inst-a", 420, 300);
  const HeaderLayout resized = header_layout(420, 300, 1.0);
  ASSERT_TRUE(container_settles("inst-a", first, resized.container));
  // The view is sized to the new container explicitly before its window is measured.
  ASSERT_TRUE((*view)->resize(resized.container.width, resized.container.height));
  const RootRect container = root_rect(*plugin_host_container("inst-a"));
  const RootRect view_rect =
      root_rect(static_cast<FakeX11View*>(view->get())->window());
  EXPECT_TRUE(container.contains(view_rect))
      << view_rect.x << "," << view_rect.y << " " << view_rect.width << "x" << view_rect.height;
  EXPECT_EQ(view_rect.width, 420);
  // At scale 1.0 the header strip takes 28 pixels (header_height_for_scale(1.0) == 28), so a
  // 300-high window leaves 272 for the view.
  EXPECT_EQ(view_rect.height, 300 - 28);

  (*view)->close();
  destroy_plugin_host("inst-a");
  destroy_plugin_host("inst-b");
  // After destroy the container lookup is empty.
  EXPECT_FALSE(plugin_host_container("inst-a"));
  destroy_plugin_host("inst-b");  // twice: nothing
}

TEST_F(PluginHostWindowTest, HeaderStateShows) {
  EditorWindow editor(700, 40, 400, 300);
  create_plugin_host(GTK_WINDOW(editor.window), "inst-s", 1.0);
  editor.show();
  relayout_plugin_host("inst-s", 400, 300);
  // A fresh host shows empty texts, an enabled clear button and the scale it was created with.
  EXPECT_EQ(plugin_header_shown("inst-s"), (PluginHeaderShown{"", "", "", true, 1.0}));
  set_plugin_header_state("inst-s", {"Bass", "Learn", "Clear", true, false});
  EXPECT_EQ(plugin_header_shown("inst-s"),
            (PluginHeaderShown{"Bass", "\u25CF Learn", "Clear", false, 1.0}));
  set_plugin_header_state("inst-s", {"Bass 2", "", "Reset", true, true});
  EXPECT_EQ(plugin_header_shown("inst-s"),
            (PluginHeaderShown{"Bass 2", "\u25CF ", "Reset", true, 1.0}));
  // State for an id with no host is dropped and creates nothing, so plugin_header_shown stays
  // empty.
  set_plugin_header_state("nobody", {"x", "y", "z", false, false});
  EXPECT_FALSE(plugin_header_shown("nobody"));
  destroy_plugin_host("inst-s");
}

// Destroying the GTK window removes the host record with it, so the later destroy and relayout on
// that id have nothing to act on.
TEST_F(PluginHostWindowTest, AWindowDestroyedWithItsHostTakesTheRecordAlong) {
  auto editor = std::make_unique<EditorWindow>(700, 40, 300, 200);
  create_plugin_host(GTK_WINDOW(editor->window), "inst-d", 1.0);
  ASSERT_TRUE(plugin_host_container("inst-d"));
  // Resetting the pointer runs ~EditorWindow, which destroys the widget.
  editor.reset();
  EXPECT_FALSE(plugin_host_container("inst-d"));
  destroy_plugin_host("inst-d");  // nothing left to destroy
  relayout_plugin_host("inst-d", 300, 200);
}

// Once the host is destroyed, the window has no container, so a view parented to the window itself
// covers the former header area too, and the old learn button position raises no click.
TEST_F(PluginHostWindowTest, AfterUninstallTheViewFillsTheWindowAndOldButtonsAreDead) {
  EditorWindow editor(700, 400, 400, 300);
  create_plugin_host(GTK_WINDOW(editor.window), "inst-u", 1.0);
  editor.show();
  relayout_plugin_host("inst-u", 400, 300);
  set_plugin_header_state("inst-u", {"U", "Learn", "Clear", false, true});
  ASSERT_TRUE(container_settles("inst-u", editor, header_layout(400, 300, 1.0).container));
  // Position and layout are taken while the host still exists, so the late click below targets
  // where the learn button used to be.
  const RootRect w = editor.rect();
  const HeaderLayout layout = header_layout(400, 300, 1.0);

  destroy_plugin_host("inst-u");
  pump_for(200ms);
  // Without a host the view goes straight into the window and fills it, header area too.
  auto log = std::make_shared<FakeViewLog>();
  FakeViewFactory factory(kViewColour, log);
  // Parented to the editor's own X window, since there is no container any more.
  auto view = factory.create_view({window_xid(editor.window)});
  ASSERT_TRUE(view);
  ASSERT_TRUE((*view)->resize(400, 300));
  pump_for(200ms);
  // Samples near the top-left (inside the former header strip) and near the bottom-right corner of
  // the 400x300 window.
  EXPECT_EQ(screen_colour(w.x + 5, w.y + 5), "#2E8B57");
  EXPECT_EQ(screen_colour(w.x + 395, w.y + 295), "#2E8B57");
  // A late click where the learn button was raises nothing.
  click_at(w.x + layout.learn.x + 10, w.y + layout.learn.y + 10);
  pump_for(300ms);
  EXPECT_TRUE(clicks().empty());
  (*view)->close();
}

}  // namespace
}  // namespace korvanel::infra::plugin
