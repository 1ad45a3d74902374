// The shell's own operations from the page through the real bridge and WebKit engine, on a
// small desktop (support/with_desktop.sh under tests/support/with_xvfb.sh): window state
// read back with xprop, a message dialog answered with a click, the file manager reached
// over a private session bus, links opened through the default handler of a temporary
// mimeapps.list, and a document of another origin refused.

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "korvanel/bootstrap/app_context.h"
#include "korvanel/interface/menu/menu_state.h"
#include "korvanel/bootstrap/native_menu.h"
#include "korvanel/bootstrap/shell_operations.h"
#include "main_window.h"
#include "page_bridge.h"
#include "recording_app_handle.h"

// Last: X11 defines macros (None, Status, Bool) that clash with the names above.
#include <gdk/gdkx.h>
#include <signal.h>
#include <unistd.h>
#undef None
#undef Status
#undef Bool

// The page assets that the window serves. Their bridgeCase(name, args) is the script function that
// start() calls.
extern const korvanel::bootstrap::PageAssetTable kvl_bridge_case_page_assets;

namespace korvanel::bootstrap {
namespace {

using interface::dispatch::Invocation;
using interface::dispatch::Reply;
using Clock = std::chrono::steady_clock;

// Runs the main loop until `done` holds or `seconds` pass.
bool pump_until(const std::function<bool()>& done, int seconds = 15) {
  // The deadline is checked only while done() is false, so a condition that already holds returns
  // true at once. Each round drains every pending event without blocking and then sleeps 10 ms,
  // which gives the X server, the child processes and the files time to change between checks. The
  // result is false only when the limit passes with done() still false.
  const auto limit = Clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (Clock::now() > limit) return false;
    while (g_main_context_pending(nullptr))
      g_main_context_iteration(nullptr, FALSE);
    if (done()) return true;
    g_usleep(10000);
  }
  return true;
}

// Only standard output is captured. The exit status and any spawn error are ignored, so a command
// that cannot be started yields an empty string.
std::string run_tool(const std::string& command) {
  gchar* out = nullptr;
  gint status = 0;
  g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, nullptr);
  std::string text = out == nullptr ? "" : out;
  g_free(out);
  return text;
}

// A file that cannot be opened reads as an empty string. The tests rely on this to treat a log
// that has not been written yet as empty.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether someone owns `name` on the session bus of the test's desktop.
bool session_bus_name_owned(const char* name) {
  // A missing bus connection, or a NameHasOwner call that fails, both read as "not owned".
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
  // Releases this function's reference to the session connection.
  g_object_unref(bus);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// Shared between the script callback and the waiting test. done is set last, after text holds
// either the JSON outcome or a "script failed: ..." message.
struct Outcome {
  bool done = false;
  std::string text;
};

// Built once per suite. The bridge's only command handler rejects everything as "not found", so
// each command that resolves was answered by the ShellOperations served on the bridge. The
// context's permissions decide what the page may call.
class ShellOperationsX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    // The desktop root that with_desktop.sh exports. The data folders, songs, reveal work area and
    // opened.log all live under it.
    desktop_ = std::getenv("KVL_TEST_DESKTOP") != nullptr ? std::getenv("KVL_TEST_DESKTOP") : "";
    ASSERT_FALSE(desktop_.empty()) << "run under with_desktop.sh";
    bridge_ = new PageBridge([](Invocation invocation) {
      invocation.responder.answer(Reply::rejection("Command " + invocation.name + " not found"));
    });
    context_ =
        new ApplicationContext(generate_context(EmbeddedAssetSet(kvl_bridge_case_page_assets)));
    window_ = open_main_window(nullptr, *context_, *bridge_);
    // The host values come back through the page: the app name and version are checked in
    // PathsAppAndEventsAnswer, and resolve_directory is expected to land under the data folder
    // given to desktop_base_folders.
    ShellOperationHost host;
    host.window = window_.window;
    host.view = window_.view;
    host.emit = [](std::string_view name, std::string_view payload) {
      bridge_->emit(name, payload);
    };
    host.product_name = "korvanel";
    host.version = "0.2.4";
    host.identifier = "com.korvanel.daw";
    host.folders = desktop_base_folders("com.korvanel.daw", desktop_ + "/data/com.korvanel.daw",
                                        desktop_ + "/data/com.korvanel.daw", "/opt/korvanel");
    // Created once and never released during the suite, so the bridge can keep using it for every
    // test.
    operations_ = new ShellOperations(std::move(host));
    // Commands the context's permissions do not allow are refused with "not allowed by ACL", as
    // WindowQueries expects for set_title.
    bridge_->serve_shell_operations(&context_->permissions, operations_);
    // Waits first for the page to load, for up to 60 s, and then for the window to be mapped.
    // Later tests read the window's X id and state, which need a realized, mapped window.
    ASSERT_TRUE(pump_until([] { return !webkit_web_view_is_loading(window_.view); }, 60));
    ASSERT_TRUE(pump_until([] { return gtk_widget_get_mapped(GTK_WIDGET(window_.window)); }));
  }

  // Starts window.korvanel.invoke(name, args) in the page; the outcome is
  // {"resolved":bool,"value":...} as JSON text.
  static std::shared_ptr<Outcome> start(const std::string& name, const std::string& args) {
    // The callback receives its own heap copy of the shared_ptr and deletes it after setting done.
    // The Outcome therefore stays valid whether or not the caller is still waiting.
    auto outcome = std::make_shared<Outcome>();
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "args", g_variant_new_string(args.c_str()));
    // args is parsed with JSON.parse in the page, so it must be valid JSON text; call() passes
    // "{}" by default.
    webkit_web_view_call_async_javascript_function(
        window_.view, "return await window.bridgeCase(name, JSON.parse(args));", -1,
        g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer raw) {
          auto* holder = static_cast<std::shared_ptr<Outcome>*>(raw);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), result, &error);
          if (value != nullptr) {
            char* text = jsc_value_to_string(value);
            (*holder)->text = text;
            g_free(text);
            g_object_unref(value);
          } else {
            (*holder)->text = std::string("script failed: ") + (error ? error->message : "?");
            g_clear_error(&error);
          }
          (*holder)->done = true;
          delete holder;
        },
        new std::shared_ptr<Outcome>(outcome));
    return outcome;
  }

  static std::string call(const std::string& name, const std::string& args = "{}") {
    auto outcome = start(name, args);
    // A call that has not finished within 30 s returns "timed out", which puts the command's
    // failure in the EXPECT message.
    if (!pump_until([&] { return outcome->done; }, 30)) return "timed out";
    return outcome->text;
  }

  // Gives the X window id of the GTK window as a decimal string, the form that "xprop -id" takes.
  // This needs the window to be realized, which setup ensured by waiting for it to be mapped.
  static std::string xid() {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.window));
    return std::to_string(gdk_x11_window_get_xid(gdk));
  }

  // Reads the window manager's own list of state atoms for the window, independently of GTK.
  static std::string wm_state() { return run_tool("xprop -id " + xid() + " _NET_WM_STATE"); }

  static inline std::string desktop_;
  static inline PageBridge* bridge_ = nullptr;
  static inline ApplicationContext* context_ = nullptr;
  static inline ShellOperations* operations_ = nullptr;
  static inline MainWindow window_;
};

// Each query answers for the single "main" window and view. Other labels are reported as not
// found, and a setter that the permissions leave out is refused.
TEST_F(ShellOperationsX11, WindowQueries) {
  EXPECT_EQ(call("plugin:window|title"), R"({"resolved":true,"value":"korvanel"})");
  EXPECT_EQ(call("plugin:window|get_all_windows"), R"({"resolved":true,"value":["main"]})");
  EXPECT_EQ(call("plugin:window|scale_factor"), R"({"resolved":true,"value":1})");
  EXPECT_EQ(call("plugin:window|is_resizable"), R"({"resolved":true,"value":true})");
  EXPECT_EQ(call("plugin:window|is_decorated"), R"({"resolved":true,"value":true})");
  EXPECT_EQ(call("plugin:window|is_visible"), R"({"resolved":true,"value":true})");
  EXPECT_EQ(call("plugin:webview|get_all_webviews"),
            R"({"resolved":true,"value":[{"label":"main","windowLabel":"main"}]})");
  const std::string monitors = call("plugin:window|available_monitors");
  // Only the size fragment is searched for, so other monitor fields may vary.
  EXPECT_NE(monitors.find(R"("size":{"width":1280,"height":800})"), std::string::npos) << monitors;
  int width = 0;
  int height = 0;
  // The expected inner size is whatever size GTK reports right now, so the check holds whatever
  // size the window manager gave the window.
  gtk_window_get_size(window_.window, &width, &height);
  EXPECT_EQ(call("plugin:window|inner_size"), R"({"resolved":true,"value":{"width":)" +
                                                  std::to_string(width) + R"(,"height":)" +
                                                  std::to_string(height) + "}}");
  // The menu bar sits above the view, so the view is shorter than the window.
  const std::string view = call("plugin:webview|webview_size");
  // Only the width is compared; the height is left out because the menu bar takes part of it.
  EXPECT_NE(view.find(R"("width":)" + std::to_string(width)), std::string::npos) << view;
  EXPECT_EQ(call("plugin:window|is_maximized", R"({"label":"other"})"),
            R"({"resolved":false,"value":"window not found"})");
  EXPECT_EQ(call("plugin:window|set_title", R"({"title":"x"})"),
            R"({"resolved":false,"value":"Command plugin:window|set_title not allowed by ACL"})");
}

// Each change is checked in three places: the window manager's atoms read with xprop, GTK's own
// window state, and the command's answer. Each is awaited separately, so a slower update in one
// does not fail the test.
TEST_F(ShellOperationsX11, MaximizeAndMinimizeShowInTheWindowManagersState) {
  ASSERT_EQ(call("plugin:window|toggle_maximize"), R"({"resolved":true,"value":null})");
  EXPECT_TRUE(pump_until([] {
    const std::string state = wm_state();
    return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
           state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
  })) << wm_state();
  EXPECT_TRUE(pump_until([] { return gtk_window_is_maximized(window_.window) != FALSE; }));
  EXPECT_EQ(call("plugin:window|is_maximized"), R"({"resolved":true,"value":true})");

  ASSERT_EQ(call("plugin:window|toggle_maximize"), R"({"resolved":true,"value":null})");
  EXPECT_TRUE(pump_until([] {
    // The substring matches both the VERT and the HORZ atom, so this waits until neither is left.
    return wm_state().find("_NET_WM_STATE_MAXIMIZED") == std::string::npos;
  })) << wm_state();
  EXPECT_TRUE(pump_until([] { return gtk_window_is_maximized(window_.window) == FALSE; }));
  EXPECT_EQ(call("plugin:window|is_maximized"), R"({"resolved":true,"value":false})");

  ASSERT_EQ(call("plugin:window|minimize"), R"({"resolved":true,"value":null})");
  EXPECT_TRUE(pump_until([] {
    return wm_state().find("_NET_WM_STATE_HIDDEN") != std::string::npos;
  })) << wm_state();
  // Also checks the older WM_STATE property, which must report the window as iconified.
  EXPECT_NE(run_tool("xprop -id " + xid() + " WM_STATE").find("Iconic"), std::string::npos);
  EXPECT_TRUE(pump_until([] {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.window));
    return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }));
  EXPECT_EQ(call("plugin:window|is_minimized"), R"({"resolved":true,"value":true})");

  // Restores the window and waits until HIDDEN clears, so the tests after this one find a visible
  // window.
  gtk_window_present(window_.window);
  EXPECT_TRUE(pump_until([] {
    return wm_state().find("_NET_WM_STATE_HIDDEN") == std::string::npos;
  })) << wm_state();
}

// Uses start() rather than call(), because the command only answers once the dialog is closed.
TEST_F(ShellOperationsX11, AMessageDialogIsShownAndItsAnswerComesBack) {
  auto outcome =
      start("plugin:dialog|message",
            R"({"message":"Replace the project?","title":"Question","buttons":"YesNo"})");
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(pump_until([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node != nullptr; node = node->next) {
      // Keeps the last mapped message dialog found among the toplevels.
      if (GTK_IS_MESSAGE_DIALOG(node->data) && gtk_widget_get_mapped(GTK_WIDGET(node->data))) {
        dialog = GTK_WIDGET(node->data);
      }
    }
    g_list_free(windows);
    return dialog != nullptr;
  }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Question");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window_.window);
  // The answer must still be pending while the dialog is open.
  EXPECT_FALSE(outcome->done);

  // Click "No" where the X server shows it.
  GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
  ASSERT_NE(no, nullptr);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(no) != FALSE; }));
  // Waits 200 ms and drains the event queue so the dialog has settled before the button's
  // allocation is read.
  g_usleep(200000);
  while (g_main_context_pending(nullptr))
    g_main_context_iteration(nullptr, FALSE);
  GtkAllocation box{};
  gtk_widget_get_allocation(no, &box);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(no), &x, &y);
  // The allocation is taken relative to the button's GdkWindow and added to that window's screen
  // origin to give the button's centre. For example, an origin of (400, 300) with an allocation at
  // (120, 80) of size 90 by 30 gives a click at (565, 395).
  const int click_x = x + box.x + box.width / 2;
  const int click_y = y + box.y + box.height / 2;
  run_tool("xdotool mousemove " + std::to_string(click_x) + " " + std::to_string(click_y) +
           " click 1");
  ASSERT_TRUE(pump_until([&] { return outcome->done; }));
  // The answer is the name of the button that was clicked.
  EXPECT_EQ(outcome->text, R"({"resolved":true,"value":"No"})");
}

// The chooser is the desktop's own; without a portal GTK shows its file chooser dialog,
// which the test answers directly.
TEST_F(ShellOperationsX11, TheSaveDialogAnswersThePathOrNull) {
  const std::filesystem::path folder = desktop_ + "/songs";
  std::filesystem::create_directories(folder);
  // Opens a save dialog with a default path, finds the mapped file chooser, and ends it with the
  // given response. An accepted dialog is expected to answer the default path; a cancelled one
  // answers null.
  const auto answer = [&](gint response) {
    auto outcome = start("plugin:dialog|save", "{\"title\":\"Save song\",\"defaultPath\":\"" +
                                                   (folder / "new song.korvanel").string() +
                                                   "\",\"filters\":[{\"name\":\"Songs\","
                                                   "\"extensions\":[\"korvanel\"]}]}");
    GtkWidget* chooser = nullptr;
    EXPECT_TRUE(pump_until([&] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* node = windows; node != nullptr; node = node->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(node->data) &&
            gtk_widget_get_mapped(GTK_WIDGET(node->data))) {
          chooser = GTK_WIDGET(node->data);
        }
      }
      g_list_free(windows);
      return chooser != nullptr;
    }));
    // Returning "no chooser" lets the comparison fail with a message instead of the test touching
    // a null widget.
    if (chooser == nullptr) return std::string("no chooser");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Save song");
    gtk_dialog_response(GTK_DIALOG(chooser), response);
    EXPECT_TRUE(pump_until([&] { return outcome->done; }));
    return outcome->text;
  };
  EXPECT_EQ(answer(GTK_RESPONSE_ACCEPT),
            R"({"resolved":true,"value":")" + (folder / "new song.korvanel").string() + "\"}");
  EXPECT_EQ(answer(GTK_RESPONSE_CANCEL), R"({"resolved":true,"value":null})");
}

TEST_F(ShellOperationsX11, RevealReachesTheFileManagerWithExactUris) {
  const std::filesystem::path work = desktop_ + "/reveal";
  const std::filesystem::path folder = work / "with space";
  // A run before this one in the same process left its file manager's log here.
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(folder);
  const std::filesystem::path odd = folder / "it's \"quoted\" \u00fc.korvanel";
  const std::filesystem::path dash = work / "-rf";
  std::ofstream(odd) << "x";
  std::ofstream(dash) << "x";
  const std::filesystem::path log = work / "file-manager.log";

  // The stand-in file manager on this test's own session bus.
  gchar* argv[] = {const_cast<gchar*>(KVL_TEST_FILE_MANAGER), const_cast<gchar*>(log.c_str()),
                   nullptr};
  GPid pid = 0;
  gint out_fd = -1;
  ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                       &pid, nullptr, &out_fd, nullptr, nullptr));
  // The read blocks until the program prints "ready", which ensures it owns its bus name before
  // the first reveal. Reading at most 15 bytes keeps the buffer NUL-terminated for the string
  // compare.
  char ready[16] = {};
  ASSERT_GT(read(out_fd, ready, sizeof ready - 1), 0);
  EXPECT_STREQ(ready, "ready\n");

  // The quote is escaped for both C++ and JSON, so the path holds a plain double quote. The file
  // manager is expected to receive it percent-encoded: a space as %20, a quote as %22 and the
  // u-umlaut as its UTF-8 bytes %C3%BC.
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir",
                 "{\"path\":" + std::string("\"") + work.string() +
                     "/with space/it's \\\"quoted\\\" \u00fc.korvanel\"}"),
            R"({"resolved":true,"value":null})");
  // A relative "-rf" from the working folder: a name, never an option.
  const std::filesystem::path before = std::filesystem::current_path();
  // With the working folder set to the work area, the relative "-rf" resolves to work/-rf, which
  // is the URI the log is expected to show. The previous folder is restored right after.
  std::filesystem::current_path(work);
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", R"({"paths":["-rf"]})"),
            R"({"resolved":true,"value":null})");
  std::filesystem::current_path(before);
  // Each ShowItems call is logged as the method, the URI and then a "startup:" line. The wait ends
  // when the log holds both calls and ends with the second call's "startup:" line.
  ASSERT_TRUE(pump_until([&] {
    return read_file(log).find("startup:\nShowItems\n") != std::string::npos &&
           read_file(log).ends_with("startup:\n");
  })) << read_file(log);
  const std::string base = "file://" + work.string();
  EXPECT_EQ(read_file(log), "ShowItems\n" + base +
                                "/with%20space/it's%20%22quoted%22%20%C3%BC.korvanel\n"
                                "startup:\nShowItems\n" +
                                base + "/-rf\nstartup:\n");

  // Without a file manager on the bus the parent folder opens with the default handler. The
  // bus lets the name go once it sees the stand-in's connection close.
  kill(pid, SIGTERM);
  // Reaps the terminated child and closes the pipe, so the process no longer holds its end of the
  // connection.
  g_spawn_close_pid(pid);
  close(out_fd);
  // Waits until the bus reports no owner for FileManager1, so the next reveal must take the path
  // without a file manager.
  ASSERT_TRUE(pump_until([] { return !session_bus_name_owned("org.freedesktop.FileManager1"); }))
      << "the stand-in file manager still owns its name";
  // Removes the handler's log so that any text read afterwards comes from this open alone.
  std::filesystem::remove(std::filesystem::path(desktop_) / "opened.log");
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", "{\"path\":\"" + dash.string() + "\"}"),
            R"({"resolved":true,"value":null})");
  ASSERT_TRUE(pump_until([&] {
    return !read_file(std::filesystem::path(desktop_) / "opened.log").empty();
  })) << "the folder was not opened";
  // The handler's own Exec line decides the form (GIO hands a local folder over as its path);
  // an absolute path never starts with "-".
  EXPECT_EQ(read_file(std::filesystem::path(desktop_) / "opened.log"), work.string() + "\n");
}

// Four schemes are allowed and four are refused. The refusal message names the URL exactly as it
// was given.
TEST_F(ShellOperationsX11, OpenUrlReachesTheDefaultHandlerOnlyWithinItsScope) {
  const std::filesystem::path opened = std::filesystem::path(desktop_) / "opened.log";
  std::filesystem::remove(opened);
  for (const char* url : {"https://example.org/a?b=c&d=%20e#f", "mailto:someone@example.org",
                          "tel:+81-3-1234-5678", "http://example.org/"}) {
    EXPECT_EQ(call("plugin:opener|open_url", std::string(R"({"url":")") + url + "\"}"),
              R"({"resolved":true,"value":null})")
        << url;
  }
  ASSERT_TRUE(pump_until([&] {
    const std::string text = read_file(opened);
    // Waits for at least four lines, one for each allowed URL.
    return std::count(text.begin(), text.end(), '\n') >= 4;
  })) << read_file(opened);
  // Each launch is its own process; they may finish in any order.
  const std::string text = read_file(opened);
  for (const char* url : {"https://example.org/a?b=c&d=%20e#f\n", "mailto:someone@example.org\n",
                          "tel:+81-3-1234-5678\n", "http://example.org/\n"}) {
    EXPECT_NE(text.find(url), std::string::npos) << url << " in " << text;
  }
  for (const char* url :
       {"file:///etc/passwd", "data:text/html,hi", "javascript:alert(1)", "ftp://example.org/"}) {
    EXPECT_EQ(call("plugin:opener|open_url", std::string(R"({"url":")") + url + "\"}"),
              std::string(R"({"resolved":false,"value":"Not allowed to open url )") + url + "\"}")
        << url;
  }
  // After a 300 ms pause, the log must be unchanged, which shows that none of the refused URLs
  // started a handler.
  g_usleep(300000);
  EXPECT_EQ(read_file(opened), text);
}

// Checks app metadata, path joining and resolving, event name validation, and the life cycle of a
// resource id, from the image it creates to the close that releases it.
TEST_F(ShellOperationsX11, PathsAppAndEventsAnswer) {
  EXPECT_EQ(call("plugin:app|name"), R"({"resolved":true,"value":"korvanel"})");
  EXPECT_EQ(call("plugin:app|version"), R"({"resolved":true,"value":"0.2.4"})");
  EXPECT_EQ(call("plugin:path|join", R"({"paths":["/a","b/../c","d.mid"]})"),
            R"({"resolved":true,"value":"/a/c/d.mid"})");
  // The expected path sits under the data folder that the host's folders were built with in setup.
  EXPECT_EQ(call("plugin:path|resolve_directory", R"({"directory":14,"path":"audio"})"),
            R"({"resolved":true,"value":")" + desktop_ + R"(/data/com.korvanel.daw/audio"})");
  EXPECT_EQ(call("plugin:tray|set_tooltip", R"({"tooltip":"x"})"),
            R"({"resolved":false,"value":"tray is not supported on this platform"})");
  EXPECT_EQ(call("plugin:event|emit", R"({"event":"bad name!"})"),
            "{\"resolved\":false,\"value\":\"invalid args `event` for command `emit`: Event name "
            "must include only alphanumeric characters, `-`, `/`, `:` and `_`.\"}");
  EXPECT_EQ(call("plugin:event|emit", R"({"event":"case:once","payload":{"a":[1,2]}})"),
            R"({"resolved":true,"value":null})");
  EXPECT_EQ(call("plugin:resources|close", R"({"rid":99})"),
            R"({"resolved":false,"value":"resource id 99 is invalid"})");
  const std::string image =
      call("plugin:image|new", R"({"rgba":[1,2,3,4,5,6,7,8],"width":2,"height":1})");
  ASSERT_EQ(image.substr(0, 25), R"({"resolved":true,"value":)") << image;
  // Drops the 25-character prefix {"resolved":true,"value": and the closing brace. For example,
  // {"resolved":true,"value":7} has 27 characters, so substr(25, 1) gives "7".
  const std::string rid = image.substr(25, image.size() - 26);
  EXPECT_EQ(call("plugin:image|size", "{\"rid\":" + rid + "}"),
            R"({"resolved":true,"value":{"width":2,"height":1}})");
  EXPECT_EQ(call("plugin:image|rgba", "{\"rid\":" + rid + "}"),
            R"({"resolved":true,"value":[1,2,3,4,5,6,7,8]})");
  // Closing the id that was just created answers null, unlike the unknown id 99 at the start of
  // this test.
  EXPECT_EQ(call("plugin:resources|close", "{\"rid\":" + rid + "}"),
            R"({"resolved":true,"value":null})");
}

// The labels a GTK menu shows, separators as "-", insensitive items marked "(off)".
std::vector<std::string> labels_of(GtkWidget* shell) {
  std::vector<std::string> labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* node = children; node != nullptr; node = node->next) {
    GtkWidget* item = GTK_WIDGET(node->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      labels.emplace_back("-");
      continue;
    }
    std::string label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    if (!gtk_widget_get_sensitive(item)) label += " (off)";
    labels.push_back(std::move(label));
  }
  g_list_free(children);
  return labels;
}

// The widget pointer stays usable after the list is freed, because the container still holds the
// child. An index past the end gives null.
GtkWidget* child_at(GtkWidget* shell, std::size_t index) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  GtkWidget* child = GTK_WIDGET(g_list_nth_data(children, static_cast<guint>(index)));
  g_list_free(children);
  return child;
}

GtkWidget* submenu_at(GtkWidget* shell, std::size_t index) {
  return gtk_menu_item_get_submenu(GTK_MENU_ITEM(child_at(shell, index)));
}

// Installs a separate menu on the test window with its own registry and a RecordingAppHandle. Menu
// activations are therefore recorded in app.events() instead of reaching the page.
TEST_F(ShellOperationsX11, TheNativeMenuBarFollowsItsState) {
  testing::RecordingAppHandle app;
  interface::dispatch::StateRegistry registry;
  ASSERT_TRUE(install_native_menu(app, registry, platform::build_main_thread_dispatcher(),
                                  NativeMenuHost{window_.window, window_.layout, window_.view},
                                  "korvanel"));
  interface::menu::MenuState* state = registry.find<interface::menu::MenuState>();
  ASSERT_NE(state, nullptr);
  // The menu bar is expected as the layout's first child, placed above the view.
  GtkWidget* bar = child_at(GTK_WIDGET(window_.layout), 0);
  ASSERT_TRUE(GTK_IS_MENU_BAR(bar));
  EXPECT_EQ(labels_of(bar),
            (std::vector<std::string>{"korvanel", "File", "Edit", "View", "Window"}));
  // The File menu's fourth item opens the recent-projects submenu, which starts with a single
  // insensitive placeholder.
  EXPECT_EQ(labels_of(submenu_at(submenu_at(bar, 1), 3)),
            (std::vector<std::string>{"No Recent Projects (off)"}));
  EXPECT_EQ(
      labels_of(submenu_at(bar, 2)),
      (std::vector<std::string>{"Undo", "Redo", "-", "Cu_t", "_Copy", "_Paste", "Select All"}));

  // From another thread, as the commands do: the rebuild waits for the main thread.
  auto rebuilt = std::async(std::launch::async, [state] {
    return state->set_recent_projects({{"/songs/a::b.korvanel", "A"}, {"", "empty"}});
  });
  ASSERT_TRUE(pump_until(
      [&] { return rebuilt.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  ASSERT_TRUE(rebuilt.get());
  bar = child_at(GTK_WIDGET(window_.layout), 0);
  ASSERT_TRUE(GTK_IS_MENU_BAR(bar));
  EXPECT_TRUE(GTK_IS_WIDGET(child_at(GTK_WIDGET(window_.layout), 1)));  // one bar, then the view
  GtkWidget* recent = submenu_at(submenu_at(bar, 1), 3);
  // Both titles appear as given, including the one whose path is empty. They are followed by a
  // separator and Clear Recent.
  EXPECT_EQ(labels_of(recent), (std::vector<std::string>{"A", "empty", "-", "Clear Recent"}));

  // Activates the first two projects and Clear Recent, skipping the separator at index 2. Then
  // About, which records nothing, and the first entry of File's tenth item, which is expected to
  // emit the export event. The recorded events must appear in exactly this order.
  gtk_menu_item_activate(GTK_MENU_ITEM(child_at(recent, 0)));
  gtk_menu_item_activate(GTK_MENU_ITEM(child_at(recent, 1)));
  gtk_menu_item_activate(GTK_MENU_ITEM(child_at(recent, 3)));
  gtk_menu_item_activate(GTK_MENU_ITEM(child_at(submenu_at(bar, 0), 0)));  // About: nothing
  gtk_menu_item_activate(GTK_MENU_ITEM(child_at(submenu_at(submenu_at(bar, 1), 9), 0)));
  EXPECT_EQ(app.events(),
            (std::vector<testing::RecordedEvent>{{"menu:open-recent", R"("/songs/a::b.korvanel")"},
                                                 {"menu:open-recent", R"("")"},
                                                 {"menu:clear-recent", "null"},
                                                 {"menu:file-export-dawproject", "null"}}));

  // Changing the language uses the same cross-thread wait as the recent list. The expected labels
  // change, while the Window menu keeps its mnemonic entries and Close unchanged.
  auto japanese = std::async(std::launch::async, [state] { return state->set_language("ja"); });
  ASSERT_TRUE(pump_until(
      [&] { return japanese.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  ASSERT_TRUE(japanese.get());
  bar = child_at(GTK_WIDGET(window_.layout), 0);
  EXPECT_EQ(labels_of(bar),
            (std::vector<std::string>{"korvanel", "ファイル", "編集", "表示", "ウインドウ"}));
  EXPECT_EQ(
      labels_of(submenu_at(bar, 0)),
      (std::vector<std::string>{"korvanel について", "-", "環境設定…", "-", "korvanel を終了"}));
  EXPECT_EQ(labels_of(submenu_at(bar, 4)),
            (std::vector<std::string>{"_Minimize", "Ma_ximize", "-",
                                      "デタッチしたピアノロールを初期化", "-", "Close"}));
}

// Last: it leaves the view on a document of another origin.
TEST_F(ShellOperationsX11, ADocumentOfAnotherOriginIsRefused) {
  // Loading HTML with the base URI about:blank puts the view on another origin than the served
  // page. This is why the test has to run last.
  webkit_web_view_load_html(window_.view, "<html><body>elsewhere</body></html>", "about:blank");
  ASSERT_TRUE(pump_until([] { return !webkit_web_view_is_loading(window_.view); }, 30));
  auto outcome = std::make_shared<Outcome>();
  // Posts straight to the message handler, because the loaded document has no bridgeCase function.
  // Errors are not collected here, so a failing script leaves text empty.
  webkit_web_view_call_async_javascript_function(
      window_.view,
      "try { await window.webkit.messageHandlers.korvanel.postMessage("
      "{cmd: 'plugin:window|minimize', args: '{}'}); return 'resolved'; }"
      " catch (e) { return String(e.message); }",
      -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer raw) {
        auto* holder = static_cast<std::shared_ptr<Outcome>*>(raw);
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, nullptr);
        if (value != nullptr) {
          char* text = jsc_value_to_string(value);
          (*holder)->text = text;
          g_free(text);
          g_object_unref(value);
        }
        (*holder)->done = true;
        delete holder;
      },
      new std::shared_ptr<Outcome>(outcome));
  ASSERT_TRUE(pump_until([&] { return outcome->done; }));
  // The rejection's value travels as JSON text.
  EXPECT_EQ(outcome->text, R"("Command plugin:window|minimize not allowed by ACL")");
  // The refused minimize must leave the window without the HIDDEN state.
  EXPECT_EQ(wm_state().find("_NET_WM_STATE_HIDDEN"), std::string::npos);
}

}  // namespace
}  // namespace korvanel::bootstrap
