/*
 * Answers the page's window|… commands against the single GTK window held in host_ and returns
 * JSON text built with the ops helpers. Monitor and cursor queries come first and need only the
 * default display. Every other command first checks that any label given names the main window and
 * that the weak window pointer is still set. Geometry is read in GTK's logical units and
 * multiplied by the widget's or monitor's scale factor; the cursor and point lookups pass GDK
 * coordinates unchanged. Unknown names fail with an empty message, which the dispatcher reports as
 * not found.
 */
#include <gtk/gtk.h>

#include "korvanel/bootstrap/shell_operations.h"
#include "operation_args.h"

namespace korvanel::bootstrap {
namespace {

// A null monitor yields JSON null, and name is the monitor model or null. Sizes and positions are
// scaled, so a 1920×1080 geometry at scale 2 reports 3840×2160.
std::string monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return "null";
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return "{\"name\":" + (model != nullptr ? ops::quoted(model) : std::string("null")) +
         ",\"size\":" + ops::size(geometry.width * scale, geometry.height * scale) +
         ",\"position\":" + ops::xy(geometry.x * scale, geometry.y * scale) +
         ",\"workArea\":{\"position\":" + ops::xy(work.x * scale, work.y * scale) +
         ",\"size\":" + ops::size(work.width * scale, work.height * scale) +
         "},\"scaleFactor\":" + std::to_string(scale) + "}";
}

// An unrealized window has no GdkWindow, so the state is empty and every state flag reads false.
GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk == nullptr ? GdkWindowState{} : gdk_window_get_state(gdk);
}

void toggle_maximize(GtkWindow* window) {
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

}  // namespace

OperationResult ShellOperations::window_operation(std::string_view name,
                                                  const daw::json::Value& raw) {
  const std::string operation(name);
  const ops::Args args(operation, raw);
  // Only the main window exists, so the list holds its label alone.
  if (name == "get_all_windows") return "[" + ops::quoted(host_.window_label) + "]";

  GdkDisplay* display = gdk_display_get_default();
  if (name == "available_monitors") {
    std::string out = "[";
    // With no display the answer is an empty list, not an error.
    const int count = display == nullptr ? 0 : gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      if (i > 0) out += ',';
      out += monitor_json(gdk_display_get_monitor(display, i));
    }
    return out + "]";
  }
  if (name == "primary_monitor") {
    GdkMonitor* primary = display == nullptr ? nullptr : gdk_display_get_primary_monitor(display);
    // When no primary monitor is set, the first monitor stands in. With no monitors the answer is
    // null.
    if (primary == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
      primary = gdk_display_get_monitor(display, 0);
    }
    return monitor_json(primary);
  }
  if (name == "monitor_from_point") {
    const std::optional<double> x = args.number("x");
    const std::optional<double> y = args.number("y");
    if (!x || !y) return args.fail(!x ? "x" : "y", "expected a number");
    if (display == nullptr) return std::string("null");
    // x and y are truncated to int and are not divided by any scale.
    return monitor_json(
        gdk_display_get_monitor_at_point(display, static_cast<int>(*x), static_cast<int>(*y)));
  }
  if (name == "cursor_position") {
    if (display == nullptr) return daw::fail("no display");
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
    if (pointer == nullptr) return daw::fail("no pointer device");
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return ops::xy(x, y);
  }

  // The rest act on the window itself; a label other than the main window's names none.
  if (auto label = args.optional_string("label"); label && *label != host_.window_label) {
    return daw::fail("window not found");
  }
  GtkWindow* window = host_.window;
  // host_.window is cleared through the weak pointer once the window is finalized.
  if (window == nullptr) return daw::fail("window not found");
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const int scale = gtk_widget_get_scale_factor(widget);

  if (name == "current_monitor") {
    if (display == nullptr || gdk == nullptr) return std::string("null");
    return monitor_json(gdk_display_get_monitor_at_window(display, gdk));
  }
  if (name == "inner_position") {
    int x = 0;
    int y = 0;
    // Until the window is realized there is no GdkWindow, and the position reads 0,0.
    if (gdk != nullptr) gdk_window_get_origin(gdk, &x, &y);
    return ops::xy(x * scale, y * scale);
  }
  if (name == "outer_position" || name == "outer_size") {
    GdkRectangle frame{};
    // Frame extents include the window decorations. An unrealized window reports an all-zero
    // rectangle.
    if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
    return name == "outer_position" ? ops::xy(frame.x * scale, frame.y * scale)
                                    : ops::size(frame.width * scale, frame.height * scale);
  }
  if (name == "inner_size") {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    return ops::size(width * scale, height * scale);
  }
  if (name == "scale_factor") return std::to_string(scale);
  if (name == "title") {
    const char* title = gtk_window_get_title(window);
    return ops::quoted(title == nullptr ? "" : title);
  }
  if (name == "theme") {
    gboolean dark = FALSE;
    gchar* theme = nullptr;
    // g_object_get hands back a newly allocated copy of the theme name, which is freed below.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                 "gtk-theme-name", &theme, nullptr);
    // The theme is dark when the application prefers a dark theme or the theme name ends in
    // "-dark" or ":dark".
    const bool is_dark = dark != FALSE ||
                         (theme != nullptr && g_str_has_suffix(theme, "-dark") != FALSE) ||
                         (theme != nullptr && g_str_has_suffix(theme, ":dark") != FALSE);
    g_free(theme);
    return ops::quoted(is_dark ? "dark" : "light");
  }
  // The state is read once here for the flag checks below; is_maximized uses GTK's own query
  // instead.
  const GdkWindowState state = window_state(window);
  if (name == "is_maximized") return ops::boolean(gtk_window_is_maximized(window) != FALSE);
  if (name == "is_minimized") return ops::boolean((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (name == "is_fullscreen") return ops::boolean((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (name == "is_always_on_top") return ops::boolean((state & GDK_WINDOW_STATE_ABOVE) != 0);
  if (name == "is_focused") return ops::boolean(gtk_window_is_active(window) != FALSE);
  if (name == "is_decorated") return ops::boolean(gtk_window_get_decorated(window) != FALSE);
  // is_maximizable follows resizability, and is_minimizable always answers true.
  if (name == "is_resizable" || name == "is_maximizable") {
    return ops::boolean(gtk_window_get_resizable(window) != FALSE);
  }
  if (name == "is_minimizable") return ops::boolean(true);
  if (name == "is_closable") return ops::boolean(gtk_window_get_deletable(window) != FALSE);
  if (name == "is_enabled") return ops::boolean(gtk_widget_get_sensitive(widget) != FALSE);
  if (name == "is_visible") return ops::boolean(gtk_widget_get_visible(widget) != FALSE);

  if (name == "minimize") {
    gtk_window_iconify(window);
    return std::string("null");
  }
  if (name == "toggle_maximize") {
    toggle_maximize(window);
    return std::string("null");
  }
  if (name == "internal_toggle_maximize") {
    // The title bar's double click: only a resizable window changes.
    if (gtk_window_get_resizable(window) != FALSE) toggle_maximize(window);
    return std::string("null");
  }
  if (name == "close") {
    gtk_window_close(window);
    return std::string("null");
  }
  if (name == "start_dragging") {
    if (display == nullptr) return daw::fail("no display");
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
    int x = 0;
    int y = 0;
    if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
    // Starts a move drag with button 1 at the pointer position GDK reports (0,0 if there is no
    // pointer), using the current event's time.
    gtk_window_begin_move_drag(window, 1, x, y, gtk_get_current_event_time());
    return std::string("null");
  }
  return daw::fail(std::string());
}

}  // namespace korvanel::bootstrap
