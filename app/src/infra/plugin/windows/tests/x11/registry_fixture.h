#pragma once

// The window registry on a live display: a plain GTK window as "main", the GTK window shell,
// a placement store in a scratch folder, fake views, and the page's events recorded. The
// registry's operations wait for the main thread, so tests run them on a worker while this
// thread (the GTK one) runs the loop.

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "daw/core/runtime_id.h"
#include "korvanel/infra/plugin/plugin_view_retirement.h"
#include "korvanel/infra/plugin/plugin_window_registry.h"
#include "scratch_dir.h"

// The X11 headers last: Xlib names a type Status by a macro.
#include "fake_plugin_view.h"
#include "x11_harness.h"
#undef Status

namespace korvanel::testing {

using namespace std::chrono_literals;

struct PageEvent {
  std::string name;
  std::string payload;
  bool operator==(const PageEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const PageEvent& event) {
  return out << event.name << ' ' << event.payload;
}

class RecordingPage final : public daw::PageEventEmitter {
 public:
  daw::Status emit(std::string_view name, std::string_view payload_json) override {
    const std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::string(payload_json)});
    return {};
  }
  std::vector<PageEvent> events() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    const std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<PageEvent> events_;
};

// Header actions go to the page handle of the first install, for the whole process.
inline const std::shared_ptr<RecordingPage>& process_page() {
  static const auto page = std::make_shared<RecordingPage>();
  return page;
}

// Runs `work` on a worker thread while this (the GTK) thread runs the loop.
template <typename F>
auto from_worker(F work) {
  auto answer = std::async(std::launch::async, std::move(work));
  EXPECT_TRUE(pump_until(
      [&] { return answer.wait_for(0ms) == std::future_status::ready; }, 60s));
  return answer.get();
}

// What a window manager sends when the user clicks a window's close button.
inline void send_wm_delete(std::uint64_t xid) {
  Display* display = XOpenDisplay(nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(xid);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, static_cast<Window>(xid), False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    process_page()->clear();
    main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(main_window), FALSE);
    gtk_window_move(GTK_WINDOW(main_window), 40, 30);
    gtk_window_set_default_size(GTK_WINDOW(main_window), 1000, 700);
    gtk_widget_show_all(main_window);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(main_window) == TRUE; }));
    shell->adopt("main", GTK_WINDOW(main_window));
    scale = gtk_widget_get_scale_factor(main_window);
    ASSERT_TRUE(pump_until([&] { return root_rect(window_xid(main_window)).x == 40 * scale; }));
  }

  void TearDown() override {
    app.reply_timeout = platform::kMainThreadReplyTimeout;
    log->create_delay_ms = 0;
    log->close_delay_ms = 0;
    for (const std::uint64_t id : ids) {
      if (auto entry = registry.get_entry(id)) {
        (void)from_worker([&] { return close_entry_views(app, *entry); });
      }
    }
    pump_until([] { return infra::plugin::running_resize_polls() == 0; }, 5s);
    gtk_widget_destroy(main_window);
    pump_for(20ms);
  }

  // `views` records the instance's views apart from the others.
  std::uint64_t add(const std::string& instance_id, bool with_editor = true,
                    std::shared_ptr<FakeViewLog> views = nullptr) {
    const std::uint64_t id = daw::runtime_id_from_str(instance_id);
    std::unique_ptr<daw::plugin::PluginViewFactory> made;
    if (with_editor) {
      auto fake = std::make_unique<FakeViewFactory>(0x2E8B57, views ? views : log);
      factories[id] = fake.get();
      made = std::move(fake);
    }
    registry.register_instance(id, instance_id, "track-1", std::move(made));
    ids.push_back(id);
    return id;
  }

  infra::plugin::WindowStatus open(std::uint64_t id) {
    return from_worker([&] { return registry.open_window(app, id); });
  }

  // Main thread: the GTK window of a label and its X11 id.
  GtkWindow* window(const std::string& label) const { return shell->find(label); }
  std::uint64_t xid(const std::string& label) const {
    GtkWindow* found = window(label);
    return found == nullptr ? 0 : window_xid(GTK_WIDGET(found));
  }

  std::vector<PageEvent> events_named(std::string_view name) const {
    std::vector<PageEvent> out;
    for (auto& event : process_page()->events()) {
      if (event.name == name) out.push_back(event);
    }
    return out;
  }

  ScratchDir folder{"plugin-windows"};
  std::shared_ptr<platform::GlibMainThreadDispatcher> dispatcher =
      std::make_shared<platform::GlibMainThreadDispatcher>();
  std::shared_ptr<infra::plugin::EditorWindowShell> shell =
      std::make_shared<infra::plugin::EditorWindowShell>(dispatcher);
  std::shared_ptr<infra::plugin::PluginWindowPrefsStore> prefs =
      infra::plugin::PluginWindowPrefsStore::open_file(folder / "plugin_window_prefs.json");
  infra::plugin::PluginWindowApp app{dispatcher, shell, process_page(), prefs};
  infra::plugin::PluginWindowRegistry registry;
  std::shared_ptr<FakeViewLog> log = std::make_shared<FakeViewLog>();
  std::map<std::uint64_t, FakeViewFactory*> factories;
  std::vector<std::uint64_t> ids;
  GtkWidget* main_window = nullptr;
  int scale = 1;  // the display's (GDK_SCALE)
};

}  // namespace korvanel::testing
