/*
 * Keeps a table of GTK top-level windows by label and runs every window operation as a closure
 * posted to the main thread through the dispatcher, waiting at most `reply_timeout` for its
 * answer. `build` creates a window and adopts it, connecting its destroy, delete and configure
 * signals to the window's `Slot`. Those signals report close requests and size changes to the
 * handler set by `on_window_event`, and a destroy removes the slot from the table. The public
 * calls take or give physical pixels or logical units and convert between them with the widget's
 * integer scale factor. The table is read and changed inside the posted closures and the GTK
 * signal handlers.
 */
#include "korvanel/infra/plugin/editor_window_shell.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "daw/core/saturating.h"

namespace korvanel::infra::plugin {

// A known window: the shell's record, handed to its GTK signals.
struct EditorWindowShell::Slot {
  // Back pointer through which `on_destroyed` removes this slot from its shell's table.
  EditorWindowShell* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  EditorWindowEventHandler handler;
  // Last size reported to the handler, in physical pixels; a configure event only reports a size
  // that differs from it.
  WindowExtent last_size;
  // Connection ids kept so the destructor can disconnect them; zero means not connected.
  gulong destroy_signal = 0;
  gulong delete_signal = 0;
  gulong configure_signal = 0;
};

namespace {

// Rounds to the nearest integer, halves away from zero, then saturates into gint: 99.5 gives 100.
gint logical_units(double value) {
  return daw::saturating_cast<gint>(std::round(value));
}

// Multiplies in 64 bits so a large logical size cannot overflow before saturating; a scale below 1
// counts as 1. For example, 800 logical at scale 2 gives 1600.
std::uint32_t physical(gint logical, gint scale) {
  return daw::saturating_integer_cast<std::uint32_t>(std::int64_t{logical} * std::max(scale, 1));
}

// Same conversion for positions, which may be negative.
std::int32_t physical_signed(gint logical, gint scale) {
  return daw::saturating_integer_cast<std::int32_t>(std::int64_t{logical} * std::max(scale, 1));
}

// Never below 1, so the division in `set_inner_size_physical` never divides by zero.
gint scale_of(GtkWindow* window) {
  return std::max(gtk_widget_get_scale_factor(GTK_WIDGET(window)), 1);
}

// A window that may not be resized by the user still takes the sizes the host gives it.
// The last size asked for: what a window made fixed keeps (GTK reports the new size only
// once the X server has answered).
constexpr const char* kAskedWidth = "korvanel-asked-width";
constexpr const char* kAskedHeight = "korvanel-asked-height";

// Clamps to at least 1 × 1 and records the asked size on the window itself before resizing, so
// `set_resizable` can use it while GTK still reports the old size.
void size_window(GtkWindow* window, gint width, gint height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  g_object_set_data(G_OBJECT(window), kAskedWidth, GINT_TO_POINTER(width));
  g_object_set_data(G_OBJECT(window), kAskedHeight, GINT_TO_POINTER(height));
  if (!gtk_window_get_resizable(window)) {
    gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
  }
  gtk_window_resize(window, width, height);
}

// Returning FALSE lets GTK go on to destroy the window, after which `on_destroyed` drops the slot.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* slot = static_cast<EditorWindowShell::Slot*>(data);
  // A copy: the handler may replace itself or make the window go.
  if (EditorWindowEventHandler handler = slot->handler) {
    handler(EditorWindowEvent{EditorWindowEvent::Kind::close_requested, 0, 0});
  }
  return FALSE;  // never vetoed
}

// Reads the size from the window rather than the event. A configure caused only by a move has an
// unchanged size and reports nothing.
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* slot = static_cast<EditorWindowShell::Slot*>(data);
  gint width = 0;
  gint height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  const gint scale = scale_of(GTK_WINDOW(widget));
  const WindowExtent size{physical(width, scale), physical(height, scale)};
  if (size != slot->last_size) {
    slot->last_size = size;
    // A copy for the same reason as in `on_delete`.
    if (EditorWindowEventHandler handler = slot->handler) {
      handler(EditorWindowEvent{EditorWindowEvent::Kind::resized, size.width, size.height});
    }
  }
  return FALSE;
}

// This is the slot's last use: `forget` frees it when it is still the table's slot for its label.
void on_destroyed(GtkWidget*, gpointer data) {
  auto* slot = static_cast<EditorWindowShell::Slot*>(data);
  slot->shell->forget(slot->label, slot);
}

}  // namespace

EditorWindowShell::EditorWindowShell(std::shared_ptr<platform::MainThreadDispatcher> main_thread,
                                     std::chrono::milliseconds reply_timeout)
    : main_thread_(std::move(main_thread)), reply_timeout_(reply_timeout) {}

// Disconnecting keeps a surviving window's signals from reaching freed slots; the windows
// themselves are not destroyed here.
EditorWindowShell::~EditorWindowShell() {
  // Windows may outlive the shell (the main window); they stop calling into it.
  for (auto& [label, slot] : windows_) {
    for (const gulong signal :
         {slot->destroy_signal, slot->delete_signal, slot->configure_signal}) {
      if (signal != 0) g_signal_handler_disconnect(slot->window, signal);
    }
  }
}

// Compares the slot pointer so that a destroyed window whose label has since been adopted by
// another window does not remove the newer entry.
void EditorWindowShell::forget(std::string_view label, const Slot* slot) {
  const auto found = windows_.find(label);
  if (found != windows_.end() && found->second.get() == slot) windows_.erase(found);
}

// A null window is ignored. The label is copied into the slot before it is moved into the key. The
// slot's address, given to the signals, stays the same after the unique_ptr moves into the table.
void EditorWindowShell::adopt(std::string label, GtkWindow* window) {
  if (window == nullptr) return;
  auto slot = std::make_unique<Slot>();
  slot->shell = this;
  slot->label = label;
  slot->window = window;
  slot->destroy_signal = g_signal_connect(window, "destroy", G_CALLBACK(on_destroyed), slot.get());
  slot->delete_signal = g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), slot.get());
  slot->configure_signal =
      g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), slot.get());
  windows_.insert_or_assign(std::move(label), std::move(slot));
}

// Null when the label is unknown or its window has been destroyed.
GtkWindow* EditorWindowShell::find(std::string_view label) const {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second->window;
}

// A failed post or a reply timeout becomes "<what>: " and the wait error's text; otherwise the
// body's own result is passed on unchanged.
template <typename T, typename F>
daw::Result<T> EditorWindowShell::on_main(std::string_view what, F body) {
  auto answer = platform::post_and_wait<daw::Result<T>>(
      *main_thread_,
      [body = std::move(body)](platform::MainThreadReply<daw::Result<T>> reply) mutable {
        reply.send(body());
      },
      reply_timeout_);
  if (!answer) return daw::fail(std::string(what) + ": " + answer.error().text);
  return std::move(*answer);
}

// The window is looked up when the step runs, so one destroyed between post and run fails with
// "window "<label>" not found".
daw::Status EditorWindowShell::on_main_status(std::string_view what,
                                              std::function<daw::Status(GtkWindow*)> body,
                                              std::string_view label) {
  auto done = on_main<bool>(
      what, [this, body = std::move(body), label = std::string(label)]() -> daw::Result<bool> {
        GtkWindow* window = find(label);
        if (window == nullptr) return daw::fail("window \"" + label + "\" not found");
        auto status = body(window);
        if (!status) return daw::fail(status.error());
        return true;
      });
  if (!done) return daw::fail(done.error());
  return {};
}

// Any failure to reach the main thread reads as no window.
bool EditorWindowShell::has_window(std::string_view label) {
  const auto found = on_main<bool>("find window", [this, label = std::string(label)] {
    return daw::Result<bool>(find(label) != nullptr);
  });
  return found && *found;
}

// Duplicate labels are refused, so `adopt` here never replaces a slot. A missing owner is marked
// by the "owner:" prefix inside the step and split out afterwards.
daw::Expected<void, WindowBuildError> EditorWindowShell::build(const EditorWindowOptions& options) {
  auto built = on_main<bool>("build window", [this, options]() -> daw::Result<bool> {
    if (find(options.label) != nullptr) {
      return daw::fail("a window labelled \"" + options.label + "\" already exists");
    }
    GtkWindow* owner = nullptr;
    if (options.owner) {
      owner = find(*options.owner);
      if (owner == nullptr) return daw::fail("owner:window \"" + *options.owner + "\" not found");
    }
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, options.title.c_str());
    if (owner != nullptr) gtk_window_set_transient_for(window, owner);
    // An inline editor is frameless, undeletable, kept off the taskbar and pager, never focused
    // and fixed in size; an own window is decorated, resizable and focusable.
    if (options.kind == EditorWindowKind::inline_editor) {
      gtk_window_set_decorated(window, FALSE);
      gtk_window_set_deletable(window, FALSE);
      gtk_window_set_skip_taskbar_hint(window, TRUE);
      gtk_window_set_skip_pager_hint(window, TRUE);
      gtk_window_set_accept_focus(window, FALSE);
      gtk_window_set_focus_on_map(window, FALSE);
      gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
      gtk_window_set_resizable(window, FALSE);
    } else {
      gtk_window_set_decorated(window, TRUE);
      gtk_window_set_resizable(window, TRUE);
      gtk_window_set_accept_focus(window, TRUE);
      gtk_window_set_focus_on_map(window, TRUE);
    }
    gtk_window_set_keep_above(window, FALSE);
    const gint width = std::max(logical_units(options.width), 1);
    const gint height = std::max(logical_units(options.height), 1);
    gtk_window_set_default_size(window, width, height);
    if (!gtk_window_get_resizable(window)) {
      gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
    }
    if (options.position) {
      gtk_window_move(window, logical_units(options.position->first),
                      logical_units(options.position->second));
    }
    // Adopted before it is shown, so the first configure event already reaches a slot.
    adopt(options.label, window);
    gtk_widget_show_all(GTK_WIDGET(window));
    if (options.kind == EditorWindowKind::own) gtk_window_present(window);
    return true;
  });
  if (!built) {
    // For example, "owner:window "main" not found" becomes a build error flagged true with the
    // text "window "main" not found".
    constexpr std::string_view kOwner = "owner:";
    if (built.error().starts_with(kOwner)) {
      return daw::Unexpected(WindowBuildError{true, built.error().substr(kOwner.size())});
    }
    return daw::Unexpected(WindowBuildError{false, built.error()});
  }
  return {};
}

daw::Status EditorWindowShell::focus(std::string_view label) {
  return on_main_status(
      "focus window",
      [](GtkWindow* window) -> daw::Status {
        gtk_window_present(window);
        return {};
      },
      label);
}

// Behaves like the user's close button: `delete-event` fires, so the handler sees
// `close_requested` before the window goes.
daw::Status EditorWindowShell::close(std::string_view label) {
  return on_main_status(
      "close window",
      [](GtkWindow* window) -> daw::Status {
        gtk_window_close(window);
        return {};
      },
      label);
}

// The window's integer scale, at least 1, as a double.
daw::Result<double> EditorWindowShell::scale_factor(std::string_view label) {
  return on_main<double>("scale factor",
                         [this, label = std::string(label)]() -> daw::Result<double> {
                           GtkWindow* window = find(label);
                           if (window == nullptr)
                             return daw::fail("window \"" + label + "\" not found");
                           return static_cast<double>(scale_of(window));
                         });
}

// The frame's position, converted from logical units to physical pixels.
daw::Result<WindowPoint> EditorWindowShell::outer_position(std::string_view label) {
  return on_main<WindowPoint>(
      "outer position", [this, label = std::string(label)]() -> daw::Result<WindowPoint> {
        GtkWindow* window = find(label);
        if (window == nullptr) return daw::fail("window \"" + label + "\" not found");
        gint x = 0;
        gint y = 0;
        gtk_window_get_position(window, &x, &y);
        const gint scale = scale_of(window);
        return WindowPoint{physical_signed(x, scale), physical_signed(y, scale)};
      });
}

// The client area's screen origin, which needs the native window; an unrealised window fails.
daw::Result<WindowPoint> EditorWindowShell::inner_position(std::string_view label) {
  return on_main<WindowPoint>(
      "inner position", [this, label = std::string(label)]() -> daw::Result<WindowPoint> {
        GtkWindow* window = find(label);
        if (window == nullptr) return daw::fail("window \"" + label + "\" not found");
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
        if (native == nullptr) return daw::fail("window \"" + label + "\" is not realised");
        gint x = 0;
        gint y = 0;
        gdk_window_get_origin(native, &x, &y);
        const gint scale = scale_of(window);
        return WindowPoint{physical_signed(x, scale), physical_signed(y, scale)};
      });
}

daw::Result<WindowExtent> EditorWindowShell::inner_size(std::string_view label) {
  return on_main<WindowExtent>(
      "inner size", [this, label = std::string(label)]() -> daw::Result<WindowExtent> {
        GtkWindow* window = find(label);
        if (window == nullptr) return daw::fail("window \"" + label + "\" not found");
        gint width = 0;
        gint height = 0;
        gtk_window_get_size(window, &width, &height);
        const gint scale = scale_of(window);
        return WindowExtent{physical(width, scale), physical(height, scale)};
      });
}

// Integer division truncates: 1601 × 900 at scale 2 asks for 800 × 450, and a width of 1 becomes
// 0, which `size_window` raises to 1.
daw::Status EditorWindowShell::set_inner_size_physical(std::string_view label, std::uint32_t width,
                                                       std::uint32_t height) {
  return on_main_status(
      "set inner size",
      [width, height](GtkWindow* window) -> daw::Status {
        const auto scale = static_cast<std::uint32_t>(scale_of(window));
        size_window(window, daw::saturating_integer_cast<gint>(width / scale),
                    daw::saturating_integer_cast<gint>(height / scale));
        return {};
      },
      label);
}

daw::Status EditorWindowShell::set_inner_size_logical(std::string_view label, double width,
                                                      double height) {
  return on_main_status(
      "set inner size",
      [width, height](GtkWindow* window) -> daw::Status {
        size_window(window, logical_units(width), logical_units(height));
        return {};
      },
      label);
}

daw::Status EditorWindowShell::set_position_logical(std::string_view label, double x, double y) {
  return on_main_status(
      "set position",
      [x, y](GtkWindow* window) -> daw::Status {
        gtk_window_move(window, logical_units(x), logical_units(y));
        return {};
      },
      label);
}

// Uses the last asked size when one was recorded (`size_window` stores at least 1, so the data is
// non-null), else the current size. Making the window resizable clears the size request with -1.
daw::Status EditorWindowShell::set_resizable(std::string_view label, bool resizable) {
  return on_main_status(
      "set resizable",
      [resizable](GtkWindow* window) -> daw::Status {
        gint width = 0;
        gint height = 0;
        gtk_window_get_size(window, &width, &height);
        if (g_object_get_data(G_OBJECT(window), kAskedWidth) != nullptr) {
          width = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), kAskedWidth));
          height = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), kAskedHeight));
        }
        gtk_window_set_resizable(window, resizable ? TRUE : FALSE);
        // Fixed at its present size (an editor's content asks for none of its own).
        gtk_widget_set_size_request(GTK_WIDGET(window), resizable ? -1 : width,
                                    resizable ? -1 : height);
        return {};
      },
      label);
}

// Replaces any earlier handler for the label. The signal callbacks copy the handler before calling
// it, so a handler may replace itself here.
daw::Status EditorWindowShell::on_window_event(std::string_view label,
                                               EditorWindowEventHandler handler) {
  auto done = on_main<bool>("window event handler",
                            [this, label = std::string(label),
                             handler = std::move(handler)]() mutable -> daw::Result<bool> {
                              const auto found = windows_.find(label);
                              if (found == windows_.end()) {
                                return daw::fail("window \"" + label + "\" not found");
                              }
                              found->second->handler = std::move(handler);
                              return true;
                            });
  if (!done) return daw::fail(done.error());
  return {};
}

}  // namespace korvanel::infra::plugin
