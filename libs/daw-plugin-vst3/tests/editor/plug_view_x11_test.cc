// Editors embedded into a plain GTK 3 window on an X server (the suite runs under
// tests/support/with_xvfb.sh): attach, size, resize, content scale, the run loop's timers and
// descriptor watches, the plug-in's own resize requests, and detach.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "daw/plugin_vst3/bundle_scan.h"
#include "daw/plugin_vst3/plug_view.h"
#include "daw/plugin_vst3/vst3_plugin_instance.h"
#include "vst3_test_support.h"

// Last: Xlib's macros (Status, None, Bool) would rename words in the headers above.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace daw::vst3 {
namespace {

using plugin::PluginErrorKind;
using testing::identifier;
using testing::Journal;
using testing::kGainCid;
using testing::ScopedBehaviour;
using testing::test_bundle;

// The colour the test editor fills its window with.
constexpr std::uint32_t kGainViewColour = 0x3366CC;

// Runs the default main context (the one the frame's run loop uses) for a while.
void run_loop_for(std::chrono::milliseconds span) {
  // The deadline is fixed before the loop, so the function runs for at least span no matter how
  // much each pass dispatches.
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    // A non-blocking iteration drains every ready source (timers, descriptor watches, X events)
    // and then falls through. A blocking call could wait past the deadline when nothing is
    // pending.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // The short sleep keeps the outer loop from busy-spinning while no source is ready.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A shown GTK top-level window whose X id is the parent of each editor. The constructor maps it
// and the destructor tears it down, each followed by a run of the loop so the X server and GTK
// catch up.
class HostWindow {
 public:
  HostWindow() : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 480);
    gtk_widget_show_all(window_);
    // Running the loop after showing the window lets GTK realize and map it, so parent() finds a
    // GdkWindow with an X id.
    run_loop_for(std::chrono::milliseconds(100));
  }
  ~HostWindow() {
    gtk_widget_destroy(window_);
    run_loop_for(std::chrono::milliseconds(20));
  }
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  // This is only meaningful once the constructor has realized the window. It wraps the X id for
  // create_view.
  X11ParentWindow parent() const {
    return {gdk_x11_window_get_xid(gtk_widget_get_window(window_))};
  }
  void resize(int width, int height) {
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    // gtk_window_resize takes effect asynchronously, so the pause lets the new size land before a
    // caller captures pixels.
    run_loop_for(std::chrono::milliseconds(100));
  }

  // Colours found in the top-left width by height of the window, as 0xRRGGBB.
  std::set<std::uint32_t> colours(int width, int height) const {
    std::set<std::uint32_t> found;
    // The capture may be smaller than asked or null if the window is not viewable. The loops below
    // use the capture's own width and height.
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gtk_widget_get_window(window_), 0, 0, width, height);
    if (shot == nullptr) return found;
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    // Every second pixel in each direction is sampled. A 320 by 200 area gives 160 × 100 = 16,000
    // samples, which is plenty to find a fill colour.
    for (int y = 0; y < gdk_pixbuf_get_height(shot); y += 2) {
      for (int x = 0; x < gdk_pixbuf_get_width(shot); x += 2) {
        const guchar* p = pixels + y * stride + x * channels;
        // The first three channels are packed as 0xRRGGBB. With four channels the alpha byte is
        // skipped by the step of channels per pixel.
        found.insert((std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]);
      }
    }
    g_object_unref(shot);
    return found;
  }

 private:
  GtkWidget* window_;
};

// A creation failure is recorded through gtest instead of aborting, and null is returned so the
// caller's later assertions stop the test.
std::unique_ptr<Vst3PluginInstance> create(const plugin::PluginIdentifier& id) {
  auto made = create_vst3_instance(ModuleCache::process(), nullptr, id);
  if (!made) ADD_FAILURE() << made.error().detail();
  return made ? std::move(*made) : nullptr;
}

// The detached generic factory is narrowed to the VST3 one. Ownership moves to the returned
// pointer only when the cast succeeds; otherwise factory deletes the object on return and null
// comes back.
std::unique_ptr<Vst3PluginViewFactory> factory_of(Vst3PluginInstance& instance) {
  std::unique_ptr<plugin::PluginViewFactory> factory = instance.detach_view_factory();
  auto* vst3 = dynamic_cast<Vst3PluginViewFactory*>(factory.get());
  if (vst3 == nullptr) return nullptr;
  // The release happens only after a successful cast, so exactly one unique_ptr owns the object at
  // any time.
  static_cast<void>(factory.release());
  return std::unique_ptr<Vst3PluginViewFactory>(vst3);
}

// Only exact matches are counted, so journal entries carrying arguments must be spelled in full,
// as with "onSize 100x400".
long count(const std::vector<std::string>& calls, const std::string& call) {
  return std::count(calls.begin(), calls.end(), call);
}

TEST(GainEditor, AttachesDrawsRunsItsLoopResizesAndDetaches) {
  const Journal journal;
  HostWindow window;
  auto instance = create(identifier(test_bundle("KvlGainEffect"), kGainCid));
  auto factory = factory_of(*instance);
  ASSERT_TRUE(factory);
  // A second detach yields null, so the view factory can be taken from an instance only once.
  EXPECT_EQ(instance->detach_view_factory(), nullptr);

  auto view = factory->create_view(window.parent());
  ASSERT_TRUE(view) << view.error().message;
  Vst3PluginView& editor = **view;
  EXPECT_EQ(editor.size(), std::make_pair(320, 200));
  EXPECT_TRUE(editor.can_resize());
  const auto handle = editor.frame_handle();

  // 200 ms of loop must give at least two onTimer calls and exactly one onFDIsSet, as the counts
  // below require.
  run_loop_for(std::chrono::milliseconds(200));
  auto calls = journal.calls();
  EXPECT_GE(count(calls, "GainView:ITimerHandler::onTimer"), 2);
  EXPECT_EQ(count(calls, "GainView:IEventHandler::onFDIsSet"), 1);
  // The editor's first tick asked for 400 by 300.
  std::uint32_t width = 0, height = 0;
  // take_request hands back the pending request once and clears it, so the immediate second call
  // returns false.
  ASSERT_TRUE(handle->take_request(width, height));
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(400u, 300u));
  EXPECT_FALSE(handle->take_request(width, height));

  // Only the editor's 320 by 200 area is sampled, so finding its fill colour shows the editor drew
  // into the embedded window.
  EXPECT_TRUE(window.colours(320, 200).contains(kGainViewColour));

  // With suppression on, any resizeView the editor makes during this resize is not recorded as a
  // request (see ResizeRequestsThroughTheFrame).
  editor.set_resize_suppressed(true);
  EXPECT_EQ(editor.resize(50, 400).value(), true);
  editor.set_resize_suppressed(false);
  EXPECT_EQ(editor.size(), std::make_pair(320, 200));
  EXPECT_TRUE(editor.set_content_scale(2.0f));
  calls = journal.calls();
  EXPECT_EQ(count(calls, "GainView:IPlugView::checkSizeConstraint"), 1);
  // The editor raised the narrow width to its minimum of 100 before onSize.
  EXPECT_EQ(count(calls, "GainView:IPlugView::onSize 100x400"), 1);
  EXPECT_EQ(count(calls, "GainView:IPlugViewContentScaleSupport::setContentScaleFactor"), 1);

  // Closing twice is expected to be harmless. The journal below counts removed and setFrame(null)
  // exactly once.
  editor.close();
  editor.close();
  // The tick count is taken after close, so the next 100 ms of loop can show that no further
  // onTimer arrives.
  const long ticks = count(journal.calls(), "GainView:ITimerHandler::onTimer");
  run_loop_for(std::chrono::milliseconds(100));
  calls = journal.calls();
  EXPECT_EQ(count(calls, "GainView:IPlugView::removed"), 1);
  EXPECT_EQ(count(calls, "GainView:IPlugView::setFrame(null)"), 1);
  // The timer the editor left registered went with its frame.
  EXPECT_EQ(count(calls, "GainView:ITimerHandler::onTimer"), ticks);
  EXPECT_TRUE(editor.closed());
  // After close, resize fails with an error, set_content_scale returns false and size() keeps the
  // last known value.
  EXPECT_EQ(editor.resize(10, 10).error().message, "plug_view already closed");
  EXPECT_FALSE(editor.set_content_scale(1.0f));
  EXPECT_EQ(editor.size(), std::make_pair(320, 200));
  view->reset();

  // The factory outlives the instance and still opens editors.
  ASSERT_TRUE(instance->destroy());
  instance.reset();
  // The factory opens a new editor even after the instance has been destroyed and released.
  auto later = factory->create_view(window.parent());
  ASSERT_TRUE(later) << later.error().message;
}

TEST(GainEditor, RefusalsAndOddAnswers) {
  HostWindow window;
  struct Case {
    const char* behaviour;
    std::string message;
  };
  // Each behaviour makes create_view fail at a different step. All are reported as ViewFailed,
  // with the plug-in's tresult in the message where one exists.
  const Case refusals[] = {
      {"no-view", "IEditController::createView returned null (plugin has no editor view)"},
      {"view-no-x11", "plugin does not support X11EmbedWindowID (tresult=1)"},
      {"view-attach-fails", "IPlugView::attached failed (tresult=1)"},
  };
  for (const Case& c : refusals) {
    // The behaviour is scoped to one iteration and is set before the instance is created.
    const ScopedBehaviour behaviour(c.behaviour);
    auto instance = create(identifier(test_bundle("KvlGainEffect"), kGainCid));
    auto view = factory_of(*instance)->create_view(window.parent());
    ASSERT_FALSE(view) << c.behaviour;
    EXPECT_EQ(view.error().message, c.message);
    EXPECT_EQ(view.error().kind, PluginErrorKind::ViewFailed);
  }
  {
    auto instance = create(identifier(test_bundle("KvlGainEffect"), kGainCid));
    // A zero window id is refused with its own message.
    auto view = factory_of(*instance)->create_view(X11ParentWindow{0});
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().message, "an X11 window id was expected on Linux");
  }
  {
    // The two behaviours are combined in one comma-separated string. With them, size() gives 800
    // by 600, and resize answers false without reaching checkSizeConstraint or onSize.
    const ScopedBehaviour behaviour("view-zero-size,view-fixed-size");
    const Journal journal;
    auto instance = create(identifier(test_bundle("KvlGainEffect"), kGainCid));
    auto view = factory_of(*instance)->create_view(window.parent());
    ASSERT_TRUE(view);
    EXPECT_EQ((*view)->size(), std::make_pair(800, 600));
    EXPECT_FALSE((*view)->can_resize());
    EXPECT_EQ((*view)->resize(640, 480).value(), false);
    const auto calls = journal.calls();
    EXPECT_EQ(count(calls, "GainView:IPlugView::checkSizeConstraint"), 0);
    EXPECT_EQ(count(calls, "GainView:IPlugView::onSize 640x480"), 0);
  }
}

TEST(GainEditor, ResizeRequestsThroughTheFrame) {
  HostWindow window;
  auto instance = create(identifier(test_bundle("KvlGainEffect"), kGainCid));
  auto view = factory_of(*instance)->create_view(window.parent());
  ASSERT_TRUE(view);
  Vst3PluginView& editor = **view;
  const auto handle = editor.frame_handle();
  std::uint32_t width = 0, height = 0;
  ViewRect wanted{0, 0, 640, 480};
  // This clears any request already pending, ignoring the result, so the checks below see only the
  // requests made here.
  static_cast<void>(handle->take_request(width, height));

  editor.set_resize_suppressed(true);
  // The frame is called directly, as the plug-in would call it.
  editor.frame()->resizeView(nullptr, &wanted);
  EXPECT_FALSE(handle->take_request(width, height));
  editor.set_resize_suppressed(false);
  editor.frame()->resizeView(nullptr, &wanted);
  ASSERT_TRUE(handle->take_request(width, height));
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(640u, 480u));
  EXPECT_FALSE(handle->take_request(width, height));

  // With two requests before one take, only the last is kept. Its size is right minus left and
  // bottom minus top: 510 − 10 = 500 by 410 − 10 = 400.
  ViewRect first{0, 0, 300, 200}, second{10, 10, 510, 410};
  editor.frame()->resizeView(nullptr, &first);
  editor.frame()->resizeView(nullptr, &second);
  ASSERT_TRUE(handle->take_request(width, height));
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(500u, 400u));
}

// The editor windows reach the same editor through the generic view interface.
TEST(GainEditor, TheGenericViewInterface) {
  HostWindow window;
  auto instance = create(identifier(test_bundle("KvlGainEffect"), kGainCid));
  std::unique_ptr<plugin::PluginViewFactory> factory = instance->detach_view_factory();
  ASSERT_TRUE(factory);
  // The generic parent window carries the same X id, taken from X11ParentWindow's window field.
  auto view = factory->create_view(plugin::PluginParentWindow{window.parent().window});
  ASSERT_TRUE(view) << view.error().message;
  plugin::PluginView& editor = **view;
  EXPECT_EQ(editor.size(), (plugin::PluginViewSize{320, 200}));
  EXPECT_TRUE(editor.resize(400, 300));
  ASSERT_TRUE(editor.frame_handle());
  editor.close();
  // After close, the generic interface reports the same ViewFailed error and message as the VST3
  // one.
  const auto closed = editor.resize(400, 300);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, plugin::PluginErrorKind::ViewFailed);
  EXPECT_EQ(closed.error().message, "plug_view already closed");
}

// A real third-party editor (OpenGL on X11) in the same kind of window.
TEST(ZamEditor, AttachesDrawsAndDetaches) {
  // This depends on a bundle installed in the system VST3 directory. The scan must yield at least
  // one class, and the first one is used.
  auto classes = scan_vst3_bundle("/usr/lib/vst3/ZamComp.vst3");
  ASSERT_TRUE(classes && !classes->empty());
  HostWindow window;
  auto instance = create((*classes)[0].identifier);
  ASSERT_TRUE(instance);
  auto factory = factory_of(*instance);
  ASSERT_TRUE(factory);
  auto view = factory->create_view(window.parent());
  ASSERT_TRUE(view) << view.error().message;
  Vst3PluginView& editor = **view;
  const auto [width, height] = editor.size();
  EXPECT_GT(width, 100);
  EXPECT_GT(height, 100);
  // 800 by 600 is what size() gave for an editor reporting zero size in RefusalsAndOddAnswers. A
  // different size shows this editor reported its own.
  EXPECT_NE(std::make_pair(width, height), std::make_pair(800, 600));
  // The window is sized to the editor so that the capture covers the editor's whole area.
  window.resize(width, height);
  run_loop_for(std::chrono::milliseconds(500));
  const auto colours = window.colours(width, height);
  // More than eight distinct sampled colours is taken as evidence of drawn content rather than a
  // single fill.
  EXPECT_GT(colours.size(), 8u) << "the editor drew nothing";

  const auto resized = editor.resize(std::uint32_t(width), std::uint32_t(height));
  ASSERT_TRUE(resized) << resized.error().message;
  // Resizing to the current size succeeds, and the returned flag equals can_resize().
  EXPECT_EQ(*resized, editor.can_resize());
  editor.close();
  run_loop_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(editor.closed());
  view->reset();
  EXPECT_TRUE(instance->destroy());
}

}  // namespace
}  // namespace daw::vst3

int main(int argc, char** argv) {
  // The editors embed into X11 windows, whatever the session offers.
  setenv("GDK_BACKEND", "x11", 1);
  // gtk_init_check returns false when there is no display instead of exiting, so the message can
  // point at the Xvfb wrapper. It also strips GTK's own options from argv before gtest parses the
  // rest.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no X display: run under tests/support/with_xvfb.sh\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
