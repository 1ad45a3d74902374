/*
 * Places a plug-in's editor view in an inline window laid over a rectangle of the main window.
 * Sizes are in logical units, and a fixed-size view is centred. resolve_inline_rect validates the
 * rectangle and moves it into screen coordinates, and inline_geometry decides the window and view
 * sizes. place_inline_view applies them, querying and resizing the view through the main-thread
 * dispatcher. attach_inline holds the entry's lifecycle gate throughout, closes any own window,
 * reuses or replaces the inline window, and records it with a close handler; detach_inline undoes
 * that.
 */
#include "korvanel/infra/plugin/plugin_inline_editor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "daw/core/number_text.h"
#include "daw/core/saturating.h"
#include "korvanel/infra/plugin/plugin_view_retirement.h"

namespace korvanel::infra::plugin {
namespace {

using platform::MainThreadWaitFailure;
using daw::AudioEngineError;

daw::Unexpected<AudioEngineError> io_error(std::string text) {
  return daw::Unexpected(AudioEngineError::io(std::move(text)));
}

// Rounded to the nearest, halves away from zero, within 1..4294967295.
std::uint32_t view_extent(double value) {
  return std::max(daw::saturating_cast<std::uint32_t>(std::round(value)), std::uint32_t{1});
}

// The inline window's handler: only its close request matters, and the page hears nothing.
EditorWindowEventHandler inline_window_handler(PluginWindowApp app, std::string label,
                                               std::shared_ptr<PluginWindowEntry> entry,
                                               std::shared_ptr<PluginViewHandle> view,
                                               std::shared_ptr<ViewStopFlag> stop) {
  return [app = std::move(app), label = std::move(label), entry = std::move(entry),
          view = std::move(view), stop = std::move(stop)](const EditorWindowEvent& event) {
    // Only a close request acts, and the stop flag is raised before the record is touched.
    if (event.kind != EditorWindowEvent::Kind::close_requested) return;
    *stop = true;
    if (auto held = entry->inline_view.lock()) {
      // The record is taken out and put back if it names another window. A stale window's close
      // therefore leaves a newer inline view's record alone.
      std::optional<EditorViewRecord> record = std::exchange(**held, std::nullopt);
      if (record && record->label != label) **held = std::move(record);
    }
    (void)dispatch_close_view(app, view, stop);
  };
}

}  // namespace

daw::Expected<ResolvedInlineRect, AudioEngineError> resolve_inline_rect(
    const PluginWindowRegistry::InlineRect& rect, std::optional<double> main_scale,
    const daw::Result<WindowPoint>& inner_position) {
  // Checks run in a fixed order: non-finite values, then too small a size, then the main window's
  // position, so the rectangle's own errors are reported first.
  if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) ||
      !std::isfinite(rect.height)) {
    return io_error("inline rect contains non-finite value");
  }
  if (rect.width < kMinInlineExtent || rect.height < kMinInlineExtent) {
    return io_error("inline rect is too small: " + daw::number_text(rect.width) + "x" +
                    daw::number_text(rect.height));
  }
  double scale = 1.0;
  // A missing or NaN scale gives 1, and scales below 1 are raised to 1.
  if (main_scale && !std::isnan(*main_scale)) scale = std::max(*main_scale, 1.0);
  if (!inner_position) return io_error("main window inner_position: " + inner_position.error());
  // The main window's inner position is divided by the scale to turn pixels into logical units.
  // For example, rect.x 10 with an inner x of 200 at scale 2 gives 110.
  return ResolvedInlineRect{rect.x + inner_position->x / scale, rect.y + inner_position->y / scale,
                            rect.width, rect.height, scale};
}

InlineGeometry inline_geometry(const ResolvedInlineRect& placed, const ViewQuery& view) {
  InlineGeometry geometry;
  // A resizable view, or one reporting no size (as a closed view does in query_view), takes the
  // whole rectangle. For example, 300 by 200 at scale 1.5 gives a 450 by 300 pixel view.
  if (view.resizable || view.width == 0 || view.height == 0) {
    geometry.window_width = placed.width;
    geometry.window_height = placed.height;
    geometry.view_width = view_extent(placed.width * placed.scale);
    geometry.view_height = view_extent(placed.height * placed.scale);
  } else {
    // A fixed view keeps its pixel size. The window takes the view's logical size, capped by the
    // rectangle and at least 1: 200 view pixels at scale 2 in a 300-wide rect give a 100-wide
    // window.
    const auto fitted = [&](double extent, std::int32_t view_pixels) {
      return std::max(std::round(std::min(extent, std::max(view_pixels / placed.scale, 1.0))), 1.0);
    };
    geometry.window_width = fitted(placed.width, view.width);
    geometry.window_height = fitted(placed.height, view.height);
    geometry.view_width = daw::saturating_integer_cast<std::uint32_t>(view.width);
    geometry.view_height = daw::saturating_integer_cast<std::uint32_t>(view.height);
  }
  // Centring: that 100-wide window in a 300-wide rect starts 100 further right. The max covers a
  // window that is not narrower than the rect.
  geometry.x = placed.x + std::max((placed.width - geometry.window_width) * 0.5, 0.0);
  geometry.y = placed.y + std::max((placed.height - geometry.window_height) * 0.5, 0.0);
  return geometry;
}

daw::Expected<ResolvedInlineRect, AudioEngineError> resolve_inline_rect(
    EditorWindowShell& windows, const PluginWindowRegistry::InlineRect& rect) {
  // The rectangle is checked before the shell is asked anything.
  if (auto checked = resolve_inline_rect(rect, 1.0, WindowPoint{}); !checked) return checked;
  const auto scale = windows.scale_factor(kMainWindowLabel);
  // A failing scale lookup is passed on as no scale, which means 1; a failing position lookup is
  // an error.
  return resolve_inline_rect(rect, scale ? std::optional<double>(*scale) : std::nullopt,
                             windows.inner_position(kMainWindowLabel));
}

WindowStatus place_inline_view(const PluginWindowApp& app, const std::string& label,
                               std::shared_ptr<PluginViewHandle> view,
                               const PluginWindowRegistry::InlineRect& rect) {
  // Resolved afresh on every call, so the position follows the main window's current place.
  const auto placed = resolve_inline_rect(*app.windows, rect);
  if (!placed) return daw::Unexpected(placed.error());

  // The view's size and resizability are read on the main thread. A failed post and a closed reply
  // channel produce different messages.
  const auto queried = post_query_view(*app.main_thread, view, app.reply_timeout);
  if (!queried) {
    return io_error(queried.error().failure == MainThreadWaitFailure::post_failed
                        ? "run_on_main_thread (query plugin view): " + queried.error().text
                        : "main thread query reply channel closed: " + queried.error().text);
  }
  // The round trip worked, but the query itself failed.
  if (!*queried) return io_error(queried->error());
  const InlineGeometry geometry = inline_geometry(*placed, **queried);

  // The window is moved and sized before the view, so a failure here leaves the view's size
  // unchanged.
  if (auto moved = app.windows->set_position_logical(label, geometry.x, geometry.y); !moved) {
    return io_error("inline window set_position: " + moved.error());
  }
  if (auto sized =
          app.windows->set_inner_size_logical(label, geometry.window_width, geometry.window_height);
      !sized) {
    return io_error("inline window set_size: " + sized.error());
  }
  // The view is resized to the computed physical size, saturated into the int32 that the view
  // takes.
  const auto resized = post_resize_view(
      *app.main_thread, std::move(view),
      daw::saturating_integer_cast<std::int32_t>(geometry.view_width),
      daw::saturating_integer_cast<std::int32_t>(geometry.view_height), app.reply_timeout);
  if (!resized) {
    return io_error(resized.error().failure == MainThreadWaitFailure::post_failed
                        ? "run_on_main_thread (resize_view): " + resized.error().text
                        : "main thread reply channel closed: " + resized.error().text);
  }
  if (!*resized) return io_error(resized->error());
  return {};
}

WindowStatus PluginWindowRegistry::attach_inline(const PluginWindowApp& app,
                                                 std::uint64_t runtime_id, const InlineRect& rect) {
  // 1-3: the entry, its gate held until the end, the main window.
  const std::shared_ptr<PluginWindowEntry> entry = get_entry(runtime_id);
  if (!entry) return io_error("plugin not registered: " + audio_source_id_text(runtime_id));
  // The gate is the lifecycle lock itself, held until return, so a retirement mark waits until
  // this attach ends. A runtime that is already retiring is refused.
  auto gate = enter_view_lifecycle(*entry);
  if (!gate) return daw::Unexpected(gate.error());
  if (!app.windows->has_window(kMainWindowLabel)) return io_error("main window not found");
  const std::string label = inline_window_label(runtime_id);

  // 5: the own window goes first (its close handler stores, uninstalls and tells the page).
  std::optional<EditorViewRecord> own;
  {
    auto held = entry->opened.lock();
    if (!held) return io_error("opened mutex poisoned");
    // The record is taken out under the lock and its view closed outside it, because closing waits
    // on the main thread.
    own = std::exchange(**held, std::nullopt);
  }
  if (own) {
    // The view is closed and waited for before its window is closed. A failure stops the attach,
    // with the own record already removed.
    if (auto closed = close_view_and_wait(app, own->view, own->stop); !closed) return closed;
    (void)app.windows->close(own->label);
  }

  // 6: already inline: only move and resize.
  std::optional<EditorViewRecord> current;
  {
    auto held = entry->inline_view.lock();
    if (!held) return io_error("inline mutex poisoned");
    // This is a copy: the record stays in place while the window is repositioned.
    if (**held) current = **held;
  }
  if (current) {
    // If the window still exists, the call only moves and resizes it.
    if (app.windows->has_window(current->label)) {
      return place_inline_view(app, current->label, current->view, rect);
    }
    std::optional<EditorViewRecord> gone;
    {
      auto held = entry->inline_view.lock();
      if (!held) return io_error("inline mutex poisoned");
      // The window is gone but its record stayed, so the record is taken out and its view closed.
      // If the slot is already empty, nothing is closed.
      gone = std::exchange(**held, std::nullopt);
    }
    if (gone) {
      if (auto closed = close_view_and_wait(app, gone->view, gone->stop); !closed) return closed;
    }
  }

  // 7-9: a new inline window over the rectangle.
  {
    // The factory is only checked here and its lock released, so no window is built for a plug-in
    // without a GUI; open_view checks again under its own lock.
    auto slot = entry->factory->lock();
    if (!slot || !**slot) {
      return io_error("plugin has no GUI (detach_view_factory returned None)");
    }
  }
  const auto placed = resolve_inline_rect(*app.windows, rect);
  if (!placed) return daw::Unexpected(placed.error());
  EditorWindowOptions options;
  options.label = label;
  options.title = entry->instance_id + " (inline)";
  options.kind = EditorWindowKind::inline_editor;
  // The window starts at the rectangle's size; place_inline_view then shrinks and centres it for a
  // fixed-size view.
  options.position = std::pair{placed->x, placed->y};
  options.width = placed->width;
  options.height = placed->height;
  options.owner = std::string(kMainWindowLabel);
  if (auto built = app.windows->build(options); !built) {
    // The message tells whether the owner window or the build itself failed.
    return io_error(
        (built.error().owner ? "inline parent window: " : "Inline window build failed: ") +
        built.error().text);
  }

  // 10-11: the view straight in the window; its own size requests are not followed.
  const float scale = daw::saturating_narrow(placed->scale);
  auto opened = platform::post_and_wait<daw::Result<OpenedView>>(
      *app.main_thread,
      [windows = app.windows, label, factory = entry->factory,
       scale](platform::MainThreadReply<daw::Result<OpenedView>> reply) {
        // No instance id is given, so the view's parent is the inline window itself, with no
        // header strip.
        reply.send(open_view(windows->find(label), *factory, scale, std::nullopt));
      },
      app.reply_timeout);
  std::optional<std::string> open_failure;
  if (!opened) {
    open_failure = opened.error().failure == MainThreadWaitFailure::post_failed
                       ? "run_on_main_thread (open_view): " + opened.error().text
                       : "main thread reply channel closed: " + opened.error().text;
  } else if (!*opened) {
    open_failure = opened->error();
  }
  // Any failure to open closes the window just built.
  if (open_failure) {
    (void)app.windows->close(label);
    return io_error(*open_failure);
  }
  OpenedView view = std::move(**opened);
  view.frame.reset();
  // The handle is shared by the record, the close handler and the placement below; the stop flag
  // goes along with it.
  auto handle = std::make_shared<PluginViewHandle>(std::move(view.view));
  auto stop = std::make_shared<ViewStopFlag>(false);

  // 12: over the rectangle; on failure the new window goes again once its view is closed.
  if (auto placed_view = place_inline_view(app, label, handle, rect); !placed_view) {
    if (auto closed = close_view_and_wait(app, handle, stop); !closed) return closed;
    (void)app.windows->close(label);
    return placed_view;
  }

  // 13: recorded; an older record's view is closed.
  const auto replaced =
      replace_view_record(entry->inline_view, EditorViewRecord{label, handle, stop});
  // A poisoned record lock undoes everything done for this view.
  if (!replaced) {
    if (auto closed = close_view_and_wait(app, handle, stop); !closed) return closed;
    (void)app.windows->close(label);
    return io_error("inline mutex poisoned");
  }
  // As for own windows: the handler goes in before an older view's failure is reported.
  WindowStatus previous_closed;
  // An older record's view is closed; its failure is kept rather than returned at once.
  if (const auto& previous = *replaced) {
    previous_closed = close_view_and_wait(app, previous->view, previous->stop);
  }

  // 14.
  (void)app.windows->on_window_event(label, inline_window_handler(app, label, entry, handle, stop));
  // Succeeds unless closing the older view failed.
  return previous_closed;
}

WindowStatus PluginWindowRegistry::detach_inline(const PluginWindowApp& app,
                                                 std::uint64_t runtime_id) {
  const std::shared_ptr<PluginWindowEntry> entry = get_entry(runtime_id);
  // An unknown runtime, or no inline record, counts as success, so a second detach also succeeds.
  if (!entry) return {};
  std::optional<EditorViewRecord> record;
  {
    auto held = entry->inline_view.lock();
    if (!held) return io_error("inline mutex poisoned");
    record = std::exchange(**held, std::nullopt);
  }
  if (!record) return {};
  if (auto closed = close_view_and_wait(app, record->view, record->stop); !closed) return closed;
  // The window may already be gone, for example after its own close request.
  if (app.windows->has_window(record->label)) (void)app.windows->close(record->label);
  return {};
}

}  // namespace korvanel::infra::plugin
