#include "korvanel/infra/plugin/plugin_view_steps.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "daw/core/log.h"
#include "korvanel/infra/plugin/plugin_host_window.h"
#include "fake_plugin_view.h"
#include "x11_harness.h"

namespace korvanel::infra::plugin {
namespace {

using namespace korvanel::testing;
using namespace std::chrono_literals;

// Runs `work` on a worker thread while this (the GTK) thread runs the loop.
template <typename F>
auto from_worker(F work) {
  auto answer = std::async(std::launch::async, std::move(work));
  EXPECT_TRUE(pump_until(
      [&] { return answer.wait_for(0ms) == std::future_status::ready; }, 20s));
  return answer.get();
}

struct Editor {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::string label;
  explicit Editor(std::string l, int x, int y) : label(std::move(l)) {
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_move(GTK_WINDOW(window), x, y);
    gtk_window_set_default_size(GTK_WINDOW(window), 500, 300);
    gtk_widget_show_all(window);
    EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window) == TRUE; }));
  }
  ~Editor() { gtk_widget_destroy(window); }
  EditorWindowLookup lookup() const {
    return [this](std::string_view wanted) {
      return wanted == label ? GTK_WINDOW(window) : nullptr;
    };
  }
};

class PluginViewStepsTest : public ::testing::Test {
 protected:
  platform::GlibMainThreadDispatcher dispatcher;  // built on the GTK thread
  std::shared_ptr<FakeViewLog> log = std::make_shared<FakeViewLog>();
  FakeViewFactory* factory = nullptr;
  std::shared_ptr<PluginViewFactorySlot> slot = [this] {
    auto made = std::make_unique<FakeViewFactory>(0x2E8B57, log);
    factory = made.get();
    return std::make_shared<PluginViewFactorySlot>(std::move(made));
  }();
};

TEST_F(PluginViewStepsTest, StepsPostedFromAWorkerRunOnTheMainThreadAndReply) {
  Editor editor("editor-1", 60, 60);
  const auto windows = editor.lookup();
  // install, then the view inside the host's container.
  ASSERT_TRUE(from_worker([&] {
    return post_host_step(dispatcher, [windows] {
      install_host_step(windows, "editor-1", "inst-1", 1.0);
      relayout_host_step("inst-1", 500, 300);
    });
  }));
  ASSERT_TRUE(pump_until([] { return plugin_host_container("inst-1").has_value(); }));
  auto opened = from_worker([&] {
    return post_open_view(dispatcher, GTK_WINDOW(editor.window), slot, 1.5f, "inst-1");
  });
  ASSERT_TRUE(opened) << opened.error().text;
  ASSERT_TRUE(*opened) << opened->error();
  EXPECT_EQ(factory->last_parent, plugin_host_container("inst-1"));
  EXPECT_EQ(log->content_scale, 1.5f);
  EXPECT_EQ((*opened)->width, 320);
  EXPECT_EQ((*opened)->height, 200);
  EXPECT_TRUE((*opened)->resizable);
  ASSERT_TRUE((*opened)->frame);

  auto handle = std::make_shared<PluginViewHandle>(std::move((*opened)->view));
  auto stop = std::make_shared<ViewStopFlag>(false);
  const auto query = from_worker([&] { return post_query_view(dispatcher, handle); });
  ASSERT_TRUE(query && *query);
  EXPECT_EQ(**query, (ViewQuery{320, 200, true}));

  // A resize is bracketed by host resizing, also when the plug-in refuses it.
  const auto resized = from_worker([&] { return post_resize_view(dispatcher, handle, 400, 250); });
  ASSERT_TRUE(resized && *resized);
  log->fail_resize = true;
  const auto refused = from_worker([&] { return post_resize_view(dispatcher, handle, 1, 1); });
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error(), "ViewFailed: size refused");
  EXPECT_EQ(log->host_resizing_on.load(), 2);
  EXPECT_EQ(log->host_resizing_off.load(), 2);
  // The host's own resize left no request behind.
  EXPECT_EQ((*opened)->frame->take_pending_resize(), std::nullopt);

  // The plug-in asks for a size: the window grows by the header above the view.
  apply_plugin_resize(windows, "editor-1", *handle, 360, 240, 28);
  EXPECT_TRUE(pump_until([&] {
    return root_rect(window_xid(editor.window)).width == 360 &&
           root_rect(window_xid(editor.window)).height == 268;
  }));
  apply_plugin_resize(windows, "closed-meanwhile", *handle, 999, 999, 28);  // nothing to size

  const auto closed = from_worker([&] { return post_close_view(dispatcher, handle, stop); });
  ASSERT_TRUE(closed);
  EXPECT_TRUE(*stop);
  EXPECT_EQ(log->closes.load(), 1);
  EXPECT_FALSE(**handle->lock());
  // Empty handle: resize succeeds, query answers (0, 0, true).
  EXPECT_TRUE(resize_view(*handle, 10, 10));
  EXPECT_EQ(*query_view(*handle), (ViewQuery{0, 0, true}));
  close_views(windows, std::nullopt, std::nullopt);
  uninstall_host_step("inst-1");
}

TEST_F(PluginViewStepsTest, OpenFailuresAndViewsWithoutAHost) {
  Editor editor("editor-2", 620, 60);
  // No host for this instance: the view goes straight into the window.
  auto opened = open_view(GTK_WINDOW(editor.window), *slot, 1.0f, std::string("no-host"));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(factory->last_parent, window_xid(editor.window));
  opened->view->close();

  const auto no_window = open_view(nullptr, *slot, 1.0f, std::nullopt);
  ASSERT_FALSE(no_window);
  EXPECT_EQ(no_window.error(), "window_handle: no window");

  std::unique_ptr<daw::plugin::PluginViewFactory> taken = std::move(**slot->lock());
  const auto detached = open_view(GTK_WINDOW(editor.window), *slot, 1.0f, std::nullopt);
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error(), "view factory is None (= already detached?)");
}

TEST_F(PluginViewStepsTest, AWaitTimesOutWhenTheMainThreadIsBusy) {
  // The main thread does not run its loop while the worker waits.
  auto answer = std::async(std::launch::async, [&] {
    return post_query_view(dispatcher, std::make_shared<PluginViewHandle>(), 100ms);
  });
  const auto timed_out = answer.get();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().failure, platform::MainThreadWaitFailure::timed_out);
  pump_for(50ms);  // the late step runs; its reply is dropped
  // On the main thread the step runs at once.
  const auto at_once = post_query_view(dispatcher, std::make_shared<PluginViewHandle>(), 0ms);
  ASSERT_TRUE(at_once && *at_once);
}

TEST_F(PluginViewStepsTest, AFailingHostStepIsLoggedAndTheEditorGoesOnWithoutHeader) {
  Editor editor("editor-3", 620, 420);
  daw::LogCapture captured;
  ASSERT_TRUE(from_worker([&] {
    return post_host_step(dispatcher, [] {
      run_guarded_host_step("install", [] { throw std::runtime_error("no header today"); });
    });
  }));
  // Unanswered: the worker is back before the step has run.
  ASSERT_TRUE(pump_until([&] { return captured.lines().size() == 1; }));
  relayout_host_step("inst-3", 500, 300);  // no host: nothing
  run_guarded_host_step("relayout", [] { throw 7; });
  EXPECT_EQ(captured.lines(),
            (std::vector<std::string>{
                "[plugin-header] install: panic を捕捉しました (ヘッダなしで継続)",
                "[plugin-header] relayout: panic を捕捉しました (ヘッダなしで継続)"}));
  // The loop still runs and the view fills the window.
  auto opened = from_worker([&] {
    return post_open_view(dispatcher, GTK_WINDOW(editor.window), slot, 1.0f, "inst-3");
  });
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ(factory->last_parent, window_xid(editor.window));
  (*opened)->view->close();
}

}  // namespace
}  // namespace korvanel::infra::plugin
