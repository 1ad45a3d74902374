/*
 * Keeps a registry of plug-in editor entries keyed by runtime id, opens and closes their editors
 * in host windows, and removes entries when they are retired. Each entry holds a shared
 * view-factory slot and two record slots: one for the editor in its own window and one for the
 * inline view. open_window builds the window from saved placement, installs the header strip, and
 * opens the view on the main thread. It then sizes the window to the view, stores the record,
 * starts a resize-poll thread and installs an event handler. A shared stop flag ties each record
 * to its poll thread and handler. Host steps are posted to the main thread either without waiting
 * or with a reply that can time out.
 */
#include "korvanel/infra/plugin/plugin_window_registry.h"

#include <pthread.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "daw/core/json/io.h"
#include "daw/core/log.h"
#include "daw/core/saturating.h"
#include "korvanel/infra/plugin/plugin_host_window.h"
#include "korvanel/infra/plugin/plugin_view_retirement.h"

namespace korvanel::infra::plugin {
namespace {

using daw::AudioEngineError;
using platform::MainThreadWaitFailure;

// Every failure this file returns as a WindowStatus is built here, as an io AudioEngineError
// carrying the given text.
daw::Unexpected<AudioEngineError> io_error(std::string text) {
  return daw::Unexpected(AudioEngineError::io(std::move(text)));
}

// Payload of the window-closed event; json_record below serializes it under the single key
// "instanceId".
struct WindowClosedPayload {
  std::string instanceId;
};
// The pointer parameter is never read: it only selects this overload by type.
constexpr auto json_record(WindowClosedPayload*) {
  return daw::json::record<WindowClosedPayload>(
      "WindowClosedPayload", daw::json::field("instanceId", &WindowClosedPayload::instanceId));
}

struct HeaderActionPayload {
  std::string instanceId;
  std::string action;
};
constexpr auto json_record(HeaderActionPayload*) {
  using daw::json::field;
  return daw::json::record<HeaderActionPayload>(
      "HeaderActionPayload", field("instanceId", &HeaderActionPayload::instanceId),
      field("action", &HeaderActionPayload::action));
}

// The closure keeps its own copy of app.windows rather than a reference to app, so it can be
// handed to main-thread tasks and the poll thread.
EditorWindowLookup window_lookup(const PluginWindowApp& app) {
  return [windows = app.windows](std::string_view label) { return windows->find(label); };
}

// The page handle of header actions: set by the first install, kept for the process.
std::shared_ptr<daw::PageEventEmitter>& header_events() {
  // A function-local static is created on first call. It stays empty until post_host_install
  // assigns it under call_once.
  static std::shared_ptr<daw::PageEventEmitter> events;
  return events;
}

// Counts resize-poll threads still running. It goes up before a thread is created and down when
// that thread's loop ends; running_resize_polls reads it.
std::atomic<int>& resize_poll_count() {
  static std::atomic<int> count{0};
  return count;
}

// The plug-in's own size requests, every 33 ms, until the view is closed.
void resize_poll(PluginWindowApp app, std::string label,
                 std::shared_ptr<daw::plugin::PluginFrameHandle> frame,
                 std::shared_ptr<ViewStopFlag> stop, std::shared_ptr<PluginViewHandle> view,
                 std::uint32_t header_height) {
  ::pthread_setname_np(::pthread_self(), std::string(kResizePollOsThreadName).c_str());
  // The flag is checked again after the sleep, so a stop that arrives during the 33 ms wait skips
  // the final take and resize.
  while (!*stop) {
    std::this_thread::sleep_for(kResizePollInterval);
    if (*stop) break;
    const auto request = frame->take_pending_resize();
    // A missing request, or one with a zero width or height, is skipped and leaves the window as
    // it is.
    if (!request || request->width == 0 || request->height == 0) continue;
    const auto width = daw::saturating_integer_cast<std::uint32_t>(request->width);
    const auto height = daw::saturating_integer_cast<std::uint32_t>(request->height);
    // The poll thread blocks until the main thread applies the size or the reply times out. Any
    // wait failure (post failed, reply dropped, timeout) ends the poll for good.
    auto applied = platform::post_and_wait<bool>(
        *app.main_thread,
        [windows = window_lookup(app), label, view, width, height,
         header_height](platform::MainThreadReply<bool> reply) {
          apply_plugin_resize(windows, label, *view, width, height, header_height);
          reply.send(true);
        },
        app.reply_timeout);
    if (!applied) {
      daw::log_line("[plugin-window] ", std::string(kResizePollThreadPrefix) + label +
                                            " ends: " + applied.error().text);
      break;
    }
  }
  // Every way out of the loop, whether stop or break, passes here, so the count matches the
  // threads still alive.
  --resize_poll_count();
}

struct PollStart {
  bool started = false;
  std::string error;
};

PollStart start_resize_poll(const PluginWindowApp& app, const std::string& label,
                            std::shared_ptr<daw::plugin::PluginFrameHandle> frame,
                            std::shared_ptr<ViewStopFlag> stop,
                            std::shared_ptr<PluginViewHandle> view, std::uint32_t header_height) {
  // The count goes up before the thread exists, so a thread that finishes at once can never drive
  // it below its true value. If std::thread throws, the increment is undone. The thread is
  // detached: only the stop flag ends it.
  try {
    ++resize_poll_count();
    std::thread(resize_poll, app, label, std::move(frame), std::move(stop), std::move(view),
                header_height)
        .detach();
    return {true, {}};
  } catch (const std::system_error& failure) {
    --resize_poll_count();
    return {false, failure.what()};
  }
}

// The own window's handler: runs on the main thread, never waits for a reply.
EditorWindowEventHandler own_window_handler(PluginWindowApp app, std::string label,
                                            std::shared_ptr<PluginWindowEntry> entry,
                                            std::shared_ptr<PluginViewHandle> view,
                                            std::shared_ptr<ViewStopFlag> stop,
                                            std::uint32_t header_height) {
  // Resized events relayout the header and resize the view. Every other event kind is handled as a
  // close.
  return [app = std::move(app), label = std::move(label), entry = std::move(entry),
          view = std::move(view), stop = std::move(stop),
          header_height](const EditorWindowEvent& event) {
    const std::string& instance_id = entry->instance_id;
    if (event.kind == EditorWindowEvent::Kind::resized) {
      post_host_relayout(app, instance_id, daw::saturating_integer_cast<std::int32_t>(event.width),
                         daw::saturating_integer_cast<std::int32_t>(event.height));
      // The view gets what is left below the header strip. For example, a height of 400 with a
      // header of 28 gives 372; a height at or below the header gives 0 instead of wrapping
      // around.
      const std::uint32_t view_height =
          event.height > header_height ? event.height - header_height : 0;
      (void)post_host_step(*app.main_thread,
                           [view, width = daw::saturating_integer_cast<std::int32_t>(event.width),
                            height = daw::saturating_integer_cast<std::int32_t>(view_height)] {
                             (void)resize_view(*view, width, height);
                           });
      return;
    }
    *stop = true;
    // Placement is saved only when prefs exist and both position and size answer. A missing scale
    // factor counts as 1.0.
    if (app.prefs) {
      const auto position = app.windows->outer_position(label);
      const auto size = app.windows->inner_size(label);
      const auto scale = app.windows->scale_factor(label);
      if (position && size) {
        // Kept in logical units: the window comes back where it was at any scale.
        app.prefs->save(instance_id,
                        logical_placement({position->x, position->y, size->width, size->height},
                                          scale ? *scale : 1.0));
      }
    }
    // When the slot's lock cannot be taken, the record is left untouched.
    if (auto opened = entry->opened.lock()) {
      // The record is taken out and put back if its label differs, so only this window's own
      // record is cleared.
      std::optional<EditorViewRecord> record = std::exchange(**opened, std::nullopt);
      // A newer window of the same instance keeps its record.
      if (record && record->label != label) **opened = std::move(record);
    }
    (void)dispatch_close_view(app, view, stop);
    post_host_uninstall(app, instance_id);
    // The closed event goes out only when the app has an event emitter. Emit errors are ignored.
    if (app.events) {
      (void)app.events->emit(kPluginWindowClosedEvent,
                             daw::json::to_compact(WindowClosedPayload{instance_id}));
    }
  };
}

}  // namespace

// The factory is wrapped in a shared slot so main-thread tasks and open_window can hold it beyond
// a single call.
PluginWindowEntry::PluginWindowEntry(std::string id, std::string track_id,
                                     std::unique_ptr<daw::plugin::PluginViewFactory> view_factory)
    : instance_id(std::move(id)),
      owner_track_id(std::move(track_id)),
      factory(std::make_shared<PluginViewFactorySlot>(std::move(view_factory))) {}

// For example, runtime id 7 gives "AudioSourceId(7)", the form used in the not-registered error.
std::string audio_source_id_text(std::uint64_t runtime_id) {
  return "AudioSourceId(" + std::to_string(runtime_id) + ")";
}

// For example, runtime id 7 gives "plugin-7". This is distinct from the inline label
// "plugin-inline-7" for the same id.
std::string own_window_label(std::uint64_t runtime_id) {
  return "plugin-" + std::to_string(runtime_id);
}

std::string inline_window_label(std::uint64_t runtime_id) {
  return "plugin-inline-" + std::to_string(runtime_id);
}

// open_window uses this same height for the view offset, so it matches the strip installed at that
// scale.
std::uint32_t header_height_for_scale(double scale) {
  return header_metrics(host_scale(scale)).header_height;
}

// The entry is built before the lock is taken. A registered id is replaced; a poisoned registry
// lock drops the new entry silently.
void PluginWindowRegistry::register_instance(
    std::uint64_t runtime_id, std::string instance_id, std::string owner_track_id,
    std::unique_ptr<daw::plugin::PluginViewFactory> factory) {
  auto entry = std::make_shared<PluginWindowEntry>(std::move(instance_id),
                                                   std::move(owner_track_id), std::move(factory));
  auto entries = entries_.lock();
  if (!entries) return;
  (**entries)[runtime_id] = std::move(entry);
}

// Returns null both for an unknown id and when the registry lock is poisoned.
std::shared_ptr<PluginWindowEntry> PluginWindowRegistry::get_entry(std::uint64_t runtime_id) {
  auto entries = entries_.lock();
  if (!entries) return nullptr;
  const auto found = (*entries)->find(runtime_id);
  return found == (*entries)->end() ? nullptr : found->second;
}

namespace {

// Whether the slot holds a view; none when its lock is poisoned.
std::optional<bool> holds_view(ViewRecordSlot& slot) {
  auto record = slot.lock();
  if (!record) return std::nullopt;
  return (*record)->has_value();
}

}  // namespace

// Removes the entry only when both record slots can be locked and are empty. A poisoned slot
// counts as holding a view, so the entry stays.
bool PluginWindowRegistry::remove_viewless_entry(std::uint64_t runtime_id) {
  // Locals are destroyed in reverse order, so the entry's last owner goes after the guard declared
  // below.
  std::shared_ptr<PluginWindowEntry> removed;  // released after the registry lock
  auto entries = entries_.lock();
  if (!entries) return false;
  const auto found = (*entries)->find(runtime_id);
  if (found == (*entries)->end()) return false;
  for (ViewRecordSlot* slot : {&found->second->opened, &found->second->inline_view}) {
    const std::optional<bool> open = holds_view(*slot);
    if (!open || *open) return false;
  }
  removed = std::move(found->second);
  (*entries)->erase(found);
  return true;
}

// Removes a pair only if the id still maps to the very same entry pointer. An id re-registered
// since marking keeps its new entry. Poison is ignored so retirement always proceeds.
std::vector<std::shared_ptr<PluginWindowEntry>> PluginWindowRegistry::remove_retired_entries(
    const std::vector<std::pair<std::uint64_t, std::shared_ptr<PluginWindowEntry>>>& retired) {
  std::vector<std::shared_ptr<PluginWindowEntry>> removed;
  auto entries = entries_.lock_ignoring_poison();
  for (const auto& [id, entry] : retired) {
    const auto found = entries->find(id);
    if (found == entries->end() || found->second != entry) continue;
    removed.push_back(std::move(found->second));
    entries->erase(found);
  }
  return removed;
}

// Ids come out in the map's iteration order. The retirement code relies on this being ascending.
std::vector<std::uint64_t> PluginWindowRegistry::runtime_ids() {
  std::vector<std::uint64_t> ids;
  auto entries = entries_.lock_ignoring_poison();
  ids.reserve(entries->size());
  for (const auto& [id, entry] : *entries) ids.push_back(id);
  return ids;
}

// Unknown ids are skipped. A repeated id yields repeated pairs, which is why
// mark_views_for_retirement deduplicates first.
std::vector<std::pair<std::uint64_t, std::shared_ptr<PluginWindowEntry>>>
PluginWindowRegistry::entries_of(const std::vector<std::uint64_t>& ids) {
  std::vector<std::pair<std::uint64_t, std::shared_ptr<PluginWindowEntry>>> found;
  auto entries = entries_.lock_ignoring_poison();
  for (const std::uint64_t id : ids) {
    if (const auto at = entries->find(id); at != entries->end()) found.emplace_back(id, at->second);
  }
  return found;
}

// For example, held {1,2} against a registry holding {1,2,3} gives true when exactly is false and
// false when it is true. A replaced entry pointer fails either way.
bool PluginWindowRegistry::holds_same_entries(
    const std::vector<std::pair<std::uint64_t, std::shared_ptr<PluginWindowEntry>>>& held,
    bool exactly) {
  auto entries = entries_.lock_ignoring_poison();
  if (exactly && entries->size() != held.size()) return false;
  for (const auto& [id, entry] : held) {
    const auto at = entries->find(id);
    if (at == entries->end() || at->second != entry) return false;
  }
  return true;
}

WindowStatus PluginWindowRegistry::open_window(const PluginWindowApp& app,
                                               std::uint64_t runtime_id) {
  // 1-2: the entry, and its gate held until the end.
  const std::shared_ptr<PluginWindowEntry> entry = get_entry(runtime_id);
  if (!entry) return io_error("plugin not registered: " + audio_source_id_text(runtime_id));
  // Any failure to enter the lifecycle gate is returned as is, before the window label is even
  // computed.
  auto gate = enter_view_lifecycle(*entry);
  if (!gate) return daw::Unexpected(gate.error());

  // 3: already open: only focus it.
  const std::string label = own_window_label(runtime_id);
  // An open window is only brought to front. The factory and the inline view are not touched, and
  // the call succeeds.
  if (app.windows->has_window(label)) {
    (void)app.windows->focus(label);
    return {};
  }

  // 4: an editor to show.
  {
    // The factory lock lasts only for this check, so it is not held across main-thread waits. A
    // poisoned slot and an empty factory give the same no-GUI error.
    auto slot = entry->factory->lock();
    if (!slot || !**slot) {
      return io_error("plugin has no GUI (detach_view_factory returned None)");
    }
  }

  // 5: never inline and in its own window at once.
  std::optional<EditorViewRecord> inline_record;
  {
    auto held = entry->inline_view.lock();
    if (!held) return io_error("inline mutex poisoned");
    // The inline record is taken out under its lock but closed only after that lock is released.
    inline_record = std::exchange(**held, std::nullopt);
  }
  if (inline_record) {
    // If the inline view does not close, the call stops here and its window is left open.
    auto closed = close_view_and_wait(app, inline_record->view, inline_record->stop);
    if (!closed) return closed;
    if (app.windows->has_window(inline_record->label)) {
      (void)app.windows->close(inline_record->label);
    }
  }

  // 6-7: the window, where it was last time.
  EditorWindowOptions options;
  options.label = label;
  // Every own window starts with the " (0)" suffix after the instance id.
  options.title = entry->instance_id + " (0)";
  options.kind = EditorWindowKind::own;
  if (app.prefs) {
    // The placement is the one the close handler saved in logical units.
    if (const auto placement = app.prefs->get(entry->instance_id)) {
      options.position = std::pair{double(placement->x), double(placement->y)};
      options.width = placement->width;
      options.height = placement->height;
    }
  }
  // The window is owned by the main window only when that window exists.
  if (app.windows->has_window(kMainWindowLabel)) options.owner = std::string(kMainWindowLabel);
  if (auto built = app.windows->build(options); !built) {
    // The message depends on whether the build error carries an owner.
    return io_error(
        (built.error().owner ? "set plugin window parent failed: " : "Window build failed: ") +
        built.error().text);
  }

  // 8-10: the header strip at the window's scale.
  const auto scale_answer = app.windows->scale_factor(label);
  // When the scale does not answer, 1.0 is used. Otherwise it is narrowed to float with
  // saturation.
  const float scale = scale_answer ? daw::saturating_narrow(*scale_answer) : 1.0f;
  // The header is installed before the view opens, so a failed open must uninstall it again below.
  post_host_install(app, label, entry->instance_id, scale);
  const std::uint32_t header_height = header_height_for_scale(scale);

  // 11: the view inside the host's container.
  auto opened = platform::post_and_wait<daw::Result<OpenedView>>(
      *app.main_thread,
      [windows = app.windows, label, factory = entry->factory, scale,
       instance_id = entry->instance_id](platform::MainThreadReply<daw::Result<OpenedView>> reply) {
        reply.send(open_view(windows->find(label), *factory, scale, instance_id));
      },
      app.reply_timeout);
  std::optional<std::string> open_failure;
  if (!opened) {
    // A failed post and any other wait failure get different prefixes. A view that opened with an
    // error reports that error text.
    open_failure = opened.error().failure == MainThreadWaitFailure::post_failed
                       ? "run_on_main_thread (open_view): " + opened.error().text
                       : "main thread reply channel closed: " + opened.error().text;
  } else if (!*opened) {
    open_failure = opened->error();
  }
  // On any open failure the header is uninstalled and the window closed, so nothing of this open
  // stays behind.
  if (open_failure) {
    post_host_uninstall(app, entry->instance_id);
    (void)app.windows->close(label);
    return io_error(*open_failure);
  }
  OpenedView view = std::move(**opened);

  // 12-13: the window fits the view and the strip above it.
  if (view.width != 0 && view.height != 0) {
    const auto width = daw::saturating_integer_cast<std::uint32_t>(view.width);
    // For example, a 600x372 view under a 28 strip gives an inner size of 600x400. The sum is
    // taken in 64 bits before the saturating cast.
    const auto height =
        daw::saturating_integer_cast<std::uint32_t>(std::int64_t{view.height} + header_height);
    (void)app.windows->set_inner_size_physical(label, width, height);
    post_host_relayout(app, entry->instance_id, view.width,
                       daw::saturating_integer_cast<std::int32_t>(height));
  }
  if (!view.resizable) (void)app.windows->set_resizable(label, false);

  // 14-15: recorded; a previous record's view is closed.
  auto handle = std::make_shared<PluginViewHandle>(std::move(view.view));
  auto stop = std::make_shared<ViewStopFlag>(false);
  const auto replaced = replace_view_record(entry->opened, EditorViewRecord{label, handle, stop});
  // An empty outer optional means the opened slot's lock is poisoned. The new view is closed and
  // the window torn down.
  if (!replaced) {
    auto closed = close_view_and_wait(app, handle, stop);
    if (!closed) return closed;
    post_host_uninstall(app, entry->instance_id);
    (void)app.windows->close(label);
    return io_error("opened mutex poisoned");
  }
  // A previous view that will not close is reported once the new window is complete (its
  // handler and poll in place), so that window is laid out and cleaned up like any other.
  WindowStatus previous_closed;
  // The earlier view is closed only after the new record is stored. Its failure is held and
  // returned at the end.
  if (const auto& previous = *replaced) {
    previous_closed = close_view_and_wait(app, previous->view, previous->stop);
  }

  // 16: the plug-in's own size requests.
  if (view.frame) {
    const PollStart poll = start_resize_poll(app, label, view.frame, stop, handle, header_height);
    // When the thread cannot start, every view of the entry is closed, including the one just
    // recorded, and the header is removed.
    if (!poll.started) {
      const EntryCloseResult closed = close_entry_views(app, *entry);
      post_host_uninstall(app, entry->instance_id);
      if (closed) return io_error("spawn resize poll thread: " + poll.error);
      if (closed.error().timed_out()) {
        // For example, a 5500 ms timeout shows as "5s", because duration_cast truncates.
        return io_error(
            "main thread close reply timed out after " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(app.reply_timeout).count()) +
            "s");
      }
      return io_error(closed.error().error->to_string());
    }
  }

  // 17: resizes and the close request.
  (void)app.windows->on_window_event(
      label, own_window_handler(app, label, entry, handle, stop, header_height));
  // Success, or the earlier view's close failure, once the new window is fully set up.
  return previous_closed;
}

// Closes the window only when it exists, and always reports success.
WindowStatus close_plugin_window_by_label(const PluginWindowApp& app, std::uint64_t runtime_id) {
  const std::string label = own_window_label(runtime_id);
  if (app.windows->has_window(label)) (void)app.windows->close(label);
  return {};
}

// Posts without waiting. A failed post is ignored.
void apply_header_state_on_main_thread(const PluginWindowApp& app, std::string instance_id,
                                       PluginHeaderState state) {
  (void)post_host_step(*app.main_thread,
                       [instance_id = std::move(instance_id), state = std::move(state)] {
                         set_state_host_step(instance_id, state);
                       });
}

// Does nothing until post_host_install has set the page emitter.
void emit_header_action(const std::string& instance_id, HeaderAction action) {
  const std::shared_ptr<daw::PageEventEmitter>& events = header_events();
  if (!events) return;
  (void)events->emit(kPluginWindowHeaderActionEvent,
                     daw::json::to_compact(HeaderActionPayload{
                         instance_id, std::string(header_action_text(action))}));
}

void post_host_install(const PluginWindowApp& app, std::string label, std::string instance_id,
                       double scale) {
  // The first call's app.events is kept for the whole process. Later calls with a different
  // emitter do not change it.
  static std::once_flag once;
  std::call_once(once, [&] {
    header_events() = app.events;
    set_header_action_handler(&emit_header_action);
  });
  (void)post_host_step(*app.main_thread, [windows = window_lookup(app), label = std::move(label),
                                          instance_id = std::move(instance_id), scale] {
    install_host_step(windows, label, instance_id, scale);
  });
}

void post_host_relayout(const PluginWindowApp& app, std::string instance_id, std::int32_t width,
                        std::int32_t height) {
  (void)post_host_step(*app.main_thread, [instance_id = std::move(instance_id), width, height] {
    relayout_host_step(instance_id, width, height);
  });
}

void post_host_uninstall(const PluginWindowApp& app, std::string instance_id) {
  (void)post_host_step(*app.main_thread, [instance_id = std::move(instance_id)] {
    uninstall_host_step(instance_id);
  });
}

// An empty outer optional means the slot's lock is poisoned. Otherwise it holds the previous
// record, which may itself be empty.
std::optional<std::optional<EditorViewRecord>> replace_view_record(ViewRecordSlot& slot,
                                                                   EditorViewRecord record) {
  auto held = slot.lock();
  if (!held) return std::nullopt;
  return std::exchange(**held, std::move(record));
}

WindowStatus close_view_and_wait(const PluginWindowApp& app,
                                 std::shared_ptr<PluginViewHandle> handle,
                                 std::shared_ptr<ViewStopFlag> stop) {
  *stop = true;
  const auto closed =
      post_close_view(*app.main_thread, std::move(handle), std::move(stop), app.reply_timeout);
  if (closed) return {};
  // Any failure other than a failed post, a timeout included, gets the reply-channel text.
  if (closed.error().failure == MainThreadWaitFailure::post_failed) {
    return io_error("run_on_main_thread (close plugin view): " + closed.error().text);
  }
  return io_error("main thread close reply channel closed: " + closed.error().text);
}

// Returns as soon as the close is queued. Only a failed post is reported.
WindowStatus dispatch_close_view(const PluginWindowApp& app,
                                 std::shared_ptr<PluginViewHandle> handle,
                                 std::shared_ptr<ViewStopFlag> stop) {
  *stop = true;
  auto posted = post_host_step(
      *app.main_thread,
      [handle = std::move(handle), stop = std::move(stop)] { close_view(*handle, *stop); });
  if (!posted) return io_error("run_on_main_thread (dispatch close view): " + posted.error());
  return {};
}

// Both records are taken out of their slots before anything is closed. One main-thread task then
// closes both views.
EntryCloseResult close_entry_views(const PluginWindowApp& app, PluginWindowEntry& entry) {
  const auto failed = [](std::string text) {
    return daw::Unexpected(EntryCloseFailure{AudioEngineError::io(std::move(text))});
  };
  std::optional<EditorViewRecord> own;
  {
    auto held = entry.opened.lock();
    // With the opened lock poisoned, nothing is closed and the inline slot is not touched.
    if (!held) return failed("opened mutex poisoned");
    own = std::exchange(**held, std::nullopt);
  }
  std::optional<EditorViewRecord> inline_record;
  bool inline_poisoned = false;
  {
    auto held = entry.inline_view.lock();
    if (held) {
      inline_record = std::exchange(**held, std::nullopt);
    } else {
      inline_poisoned = true;
    }
  }
  // With only the inline lock poisoned, the own view is still closed and waited for. The poison
  // error is returned afterwards.
  if (inline_poisoned) {
    if (own) {
      if (auto closed = close_view_and_wait(app, own->view, own->stop); !closed) {
        return daw::Unexpected(EntryCloseFailure{closed.error()});
      }
    }
    return failed("inline mutex poisoned");
  }
  // With neither view recorded, nothing is posted.
  if (!own && !inline_record) return {};
  const auto item =
      [](const std::optional<EditorViewRecord>& record) -> std::optional<ViewCloseItem> {
    if (!record) return std::nullopt;
    return ViewCloseItem{record->label, record->view, record->stop};
  };
  const auto closed = platform::post_and_wait<bool>(
      *app.main_thread,
      [windows = window_lookup(app), own = item(own),
       inline_item = item(inline_record)](platform::MainThreadReply<bool> reply) {
        close_views(windows, own, inline_item);
        reply.send(true);
      },
      app.reply_timeout);
  if (closed) return {};
  switch (closed.error().failure) {
    case MainThreadWaitFailure::timed_out:
      // A timeout carries no error. Callers test it with timed_out().
      return daw::Unexpected(EntryCloseFailure{std::nullopt});
    case MainThreadWaitFailure::reply_dropped:
      return failed("main thread close reply channel closed");
    case MainThreadWaitFailure::post_failed:
      break;
  }
  return failed("run_on_main_thread (close_view): " + closed.error().text);
}

// Number of resize-poll threads whose loop has not yet ended.
int running_resize_polls() {
  return resize_poll_count().load();
}

}  // namespace korvanel::infra::plugin
