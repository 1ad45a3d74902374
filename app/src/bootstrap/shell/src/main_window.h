#pragma once

// The main window "main": a GTK window of the configured size and minimum, holding the
// WebKitGTK view that shows the page from the embedded assets on the application scheme.
// Navigation away from that scheme is refused, and so is every new window.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "korvanel/bootstrap/app_context.h"

namespace korvanel::bootstrap {

class PageBridge;

struct MainWindow {
  GtkWindow* window = nullptr;
  GtkBox* layout = nullptr;  // vertical: the native menu bar, then the view
  WebKitWebView* view = nullptr;
};

// Registers the application scheme on a new web context serving `context.assets`, builds the
// window with its view, attaches `bridge`, shows the window and loads the page. Without an
// application (tests) the window is a plain top-level one.
MainWindow open_main_window(GtkApplication* application, const ApplicationContext& context,
                            PageBridge& bridge);

}  // namespace korvanel::bootstrap
