#pragma once

// The native menu on GTK: the model of menu_model.h rendered as a GtkMenuBar at the top of
// the main window, with its accelerators in one accelerator group. Each rebuild makes a new
// bar and swaps it in; the old one goes only once the new one stands.
//
// Choosing an item sends its "menu:" event to the page; Quit asks every window that holds a
// web view to close (never a plug-in editor window), which ends the program through its
// normal exit path; the standard items act on the main window and its web view directly.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/platform/main_thread_dispatcher.h"
#include "korvanel/interface/dispatch/app_handle.h"
#include "korvanel/interface/dispatch/state_registry.h"

namespace korvanel::bootstrap {

// Where the bar goes: the main window, the vertical box that holds its web view (the bar is
// packed first), and the view for the editing commands.
struct NativeMenuHost {
  GtkWindow* window = nullptr;
  GtkBox* layout = nullptr;
  WebKitWebView* view = nullptr;
};

// On the main thread, once, when the event loop is ready: registers MenuState (English, no
// recent items) as managed state and installs the first menu. An error stops start-up.
daw::Status install_native_menu(interface::dispatch::AppHandle& app,
                                interface::dispatch::StateRegistry& registry,
                                std::shared_ptr<platform::MainThreadDispatcher> main_thread,
                                const NativeMenuHost& host, std::string app_name);

// What choosing the item `id` does (on the main thread): its event to the page, or Quit.
void handle_menu_event(interface::dispatch::AppHandle& app, std::string_view id);

// Sends the close request to every top-level window that holds a web view.
void close_web_view_windows();

}  // namespace korvanel::bootstrap
