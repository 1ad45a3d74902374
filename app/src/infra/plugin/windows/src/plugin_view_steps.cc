/*
 * Runs the steps that touch plug-in views and header strips, and wraps some of them in main-thread
 * posts that wait for a reply. A view lives in a PluginViewHandle, a lockable slot that close_view
 * empties. The steps that take a handle do nothing or report a default when it is empty. open_view
 * creates the view from a factory slot, under the X11 window of an editor window or of its
 * header's container. The header steps forward to the host-window functions and swallow
 * exceptions.
 */
#include "korvanel/infra/plugin/plugin_view_steps.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "daw/core/log.h"
#include "korvanel/infra/plugin/plugin_host_window.h"

// Xlib names a type Status by a macro.
#undef Status

namespace korvanel::infra::plugin {
namespace {

using platform::MainThreadReply;
using platform::post_and_wait;

// The host resizes the view: requests the plug-in raises meanwhile are dropped.
daw::Expected<void, daw::plugin::PluginError> resize_bracketed(daw::plugin::PluginView& view,
                                                               std::int32_t width,
                                                               std::int32_t height) {
  // The flag is reset whatever resize returns.
  view.set_host_resizing(true);
  auto resized = view.resize(width, height);
  view.set_host_resizing(false);
  return resized;
}

// Physical pixels to the window's own (logical) units.
gint logical(std::uint32_t physical, gint scale) {
  // Converts with integer division: 450 physical pixels at scale 2 give 225. A scale below 1
  // counts as 1, and the result is capped to gint.
  return static_cast<gint>(std::min<std::uint32_t>(physical / static_cast<std::uint32_t>(
                                                                  std::max(scale, 1)),
                                                   G_MAXINT));
}

}  // namespace

daw::Result<std::uint64_t> native_window_handle(GtkWindow* window) {
  if (window == nullptr) return daw::fail("window_handle: no window");
  // Realizing first makes sure a GdkWindow exists. Non-X11 windows are refused because the handle
  // is an XID.
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (native == nullptr || !GDK_IS_X11_WINDOW(native)) {
    return daw::fail("window_handle: not an X11 window");
  }
  return static_cast<std::uint64_t>(gdk_x11_window_get_xid(native));
}

daw::Result<OpenedView> open_view(GtkWindow* window, PluginViewFactorySlot& factory,
                                  float content_scale,
                                  const std::optional<std::string>& instance_id) {
  // The factory slot stays locked until the view has been created.
  auto slot = factory.lock();
  if (!slot) return daw::fail(slot.error());
  if (!**slot) return daw::fail("view factory is None (= already detached?)");
  const auto handle = native_window_handle(window);
  if (!handle) return daw::fail(handle.error());
  std::uint64_t parent = *handle;
  if (instance_id) {
    // When this instance has a registered header, the view goes under its container, below the
    // strip; otherwise it goes under the window itself.
    if (const auto container = plugin_host_container(*instance_id)) parent = *container;
  }
  auto created = (**slot)->create_view({parent});
  if (!created) return daw::fail(created.error().to_string());
  OpenedView opened;
  opened.view = std::move(*created);
  (void)opened.view->set_content_scale(content_scale);
  const daw::plugin::PluginViewSize size = opened.view->size();
  opened.width = size.width;
  opened.height = size.height;
  opened.resizable = opened.view->can_resize();
  // Size, resizability and frame handle are read once here; attach_inline drops the frame.
  opened.frame = opened.view->frame_handle();
  return opened;
}

daw::Status resize_view(PluginViewHandle& handle, std::int32_t width, std::int32_t height) {
  auto view = handle.lock();
  if (!view) return daw::fail(view.error());
  // A closed view makes resizing a no-op that succeeds.
  if (!**view) return {};
  auto resized = resize_bracketed(***view, width, height);
  if (!resized) return daw::fail(resized.error().to_string());
  return {};
}

daw::Result<ViewQuery> query_view(PluginViewHandle& handle) {
  auto view = handle.lock();
  if (!view) return daw::fail(view.error());
  // A closed view reads as 0 by 0 and resizable, which inline_geometry treats as filling the
  // rectangle.
  if (!**view) return ViewQuery{0, 0, true};
  const auto size = (**view)->size();
  return ViewQuery{size.width, size.height, (**view)->can_resize()};
}

void close_view(PluginViewHandle& handle, ViewStopFlag& stop) {
  stop = true;  // first, also when the lock turns out to be poisoned
  std::unique_ptr<daw::plugin::PluginView> taken;
  {
    auto view = handle.lock();
    if (!view) return;
    // The view leaves the handle under the lock and is closed after the lock is released. Later
    // calls find an empty slot and do nothing.
    taken = std::move(**view);
  }
  if (taken) {
    taken->close();
    taken.reset();
  }
}

void close_views(const EditorWindowLookup& windows, const std::optional<ViewCloseItem>& own,
                 const std::optional<ViewCloseItem>& inline_item) {
  // The own window is handled first, then the inline one; each view is closed before its window is
  // asked to close.
  for (const auto* item : {&own, &inline_item}) {
    if (!item->has_value()) continue;
    const ViewCloseItem& close = **item;
    // close_view needs a stop flag, so without one a local flag takes the write.
    ViewStopFlag ignored = false;
    close_view(*close.handle, close.stop ? *close.stop : ignored);
    if (GtkWindow* window = windows ? windows(close.label) : nullptr) gtk_window_close(window);
  }
}

void apply_plugin_resize(const EditorWindowLookup& windows, std::string_view label,
                         PluginViewHandle& handle, std::uint32_t width, std::uint32_t height,
                         std::uint32_t header_height) {
  auto view = handle.lock();
  // Skipped on a poisoned lock or a closed view. Otherwise the view lock is held across the window
  // resize.
  if (!view || !**view) return;
  (**view)->set_host_resizing(true);
  if (GtkWindow* window = windows ? windows(label) : nullptr) {
    const gint scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    // The window holds both view and strip: an 800 by 600 pixel view with a 42-pixel strip at
    // scale 2 asks for 400 by 321. The sum is taken in 64 bits and capped at UINT32_MAX, and each
    // side is at least 1.
    const std::uint64_t total = std::uint64_t{height} + header_height;
    gtk_window_resize(window, std::max(logical(width, scale), 1),
                      std::max(logical(static_cast<std::uint32_t>(
                                           std::min<std::uint64_t>(total, UINT32_MAX)),
                                       scale),
                               1));
  }
  (**view)->set_host_resizing(false);
}

void run_guarded_host_step(std::string_view step, const std::function<void()>& body) {
  // Any exception from a header step is logged with the step's name and swallowed, so the editor
  // carries on without its header.
  try {
    body();
  } catch (...) {
    daw::log_line("[plugin-header] ",
                  std::string(step) + ": panic を捕捉しました (ヘッダなしで継続)");
  }
}

void install_host_step(const EditorWindowLookup& windows, std::string_view label,
                       std::string_view instance_id, double scale) {
  run_guarded_host_step("install", [&] {
    GtkWindow* window = windows ? windows(label) : nullptr;
    // No host is installed without a window that has an X11 handle.
    if (window == nullptr || !native_window_handle(window)) return;
    create_plugin_host(window, instance_id, scale);
  });
}

void relayout_host_step(std::string_view instance_id, std::int32_t width, std::int32_t height) {
  run_guarded_host_step("relayout", [&] { relayout_plugin_host(instance_id, width, height); });
}

void set_state_host_step(std::string_view instance_id, const PluginHeaderState& state) {
  run_guarded_host_step("set_state", [&] { set_plugin_header_state(instance_id, state); });
}

void uninstall_host_step(std::string_view instance_id) {
  run_guarded_host_step("uninstall", [&] { destroy_plugin_host(instance_id); });
}

StepAnswer<daw::Result<OpenedView>> post_open_view(
    platform::MainThreadDispatcher& dispatcher, GtkWindow* window,
    std::shared_ptr<PluginViewFactorySlot> factory, float content_scale,
    std::optional<std::string> instance_id, std::chrono::milliseconds timeout) {
  // Runs open_view on the main thread and waits up to the timeout; the answer tells a failed post
  // apart from a closed reply channel.
  return post_and_wait<daw::Result<OpenedView>>(
      dispatcher,
      [window, factory = std::move(factory), content_scale,
       instance_id = std::move(instance_id)](MainThreadReply<daw::Result<OpenedView>> reply) {
        reply.send(open_view(window, *factory, content_scale, instance_id));
      },
      timeout);
}

StepAnswer<daw::Status> post_resize_view(platform::MainThreadDispatcher& dispatcher,
                                         std::shared_ptr<PluginViewHandle> handle,
                                         std::int32_t width, std::int32_t height,
                                         std::chrono::milliseconds timeout) {
  return post_and_wait<daw::Status>(
      dispatcher,
      [handle = std::move(handle), width, height](MainThreadReply<daw::Status> reply) {
        reply.send(resize_view(*handle, width, height));
      },
      timeout);
}

StepAnswer<daw::Result<ViewQuery>> post_query_view(platform::MainThreadDispatcher& dispatcher,
                                                   std::shared_ptr<PluginViewHandle> handle,
                                                   std::chrono::milliseconds timeout) {
  return post_and_wait<daw::Result<ViewQuery>>(
      dispatcher,
      [handle = std::move(handle)](MainThreadReply<daw::Result<ViewQuery>> reply) {
        reply.send(query_view(*handle));
      },
      timeout);
}

StepAnswer<bool> post_close_view(platform::MainThreadDispatcher& dispatcher,
                                 std::shared_ptr<PluginViewHandle> handle,
                                 std::shared_ptr<ViewStopFlag> stop,
                                 std::chrono::milliseconds timeout) {
  return post_and_wait<bool>(
      dispatcher,
      [handle = std::move(handle), stop = std::move(stop)](MainThreadReply<bool> reply) {
        close_view(*handle, *stop);
        // Always replies true once the close has run.
        reply.send(true);
      },
      timeout);
}

daw::Status post_host_step(platform::MainThreadDispatcher& dispatcher,
                           std::function<void()> step) {
  // Sends back no reply; the status returned is run_on_main_thread's own.
  return dispatcher.run_on_main_thread(platform::MainThreadTask(std::move(step)));
}

}  // namespace korvanel::infra::plugin
