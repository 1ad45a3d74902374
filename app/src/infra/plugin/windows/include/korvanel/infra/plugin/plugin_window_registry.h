#pragma once

// The plug-in window registry: one entry per plug-in instance, keyed by the instance's
// runtime id, through which its editor is shown in a window of its own (under the header
// strip) or inline over a rectangle of the main window, closed again, and retired before the
// plug-in goes.
//
// Operations run on command threads and tasks; every touch of a view or a window is a step
// on the main thread, waited for at most 30 s. Lock order inside an entry: the lifecycle gate
// (held for a whole open or inline attach, waits included) before "opened", "inline" and the
// view factory slot, which are taken one at a time and never across a wait.
//
// Failures are io-variant AudioEngineError values: the page reads "audio io error: " and the
// message.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/audio_api/audio_engine_error.h"
#include "daw/core/expected.h"
#include "daw/core/page_event_emitter.h"
#include "daw/core/poison_mutex.h"
#include "korvanel/infra/plugin/editor_window_shell.h"
#include "korvanel/infra/plugin/header_layout.h"
#include "korvanel/infra/plugin/plugin_view_steps.h"
#include "korvanel/infra/plugin/window_prefs_store.h"

namespace korvanel::infra::plugin {

// What the registry reaches of the running application: the main thread, the windows, the
// page and, when it could be opened, the placement store. Copied into window handlers and
// resize polls, which keep it alive while they run.
struct PluginWindowApp {
  std::shared_ptr<platform::MainThreadDispatcher> main_thread;
  std::shared_ptr<EditorWindowShell> windows;
  std::shared_ptr<daw::PageEventEmitter> events;
  std::shared_ptr<PluginWindowPrefsStore> prefs;
  // How long a poster waits for a main-thread step's reply.
  std::chrono::milliseconds reply_timeout = platform::kMainThreadReplyTimeout;
};

using WindowStatus = daw::Expected<void, daw::AudioEngineError>;

inline constexpr std::string_view kPluginWindowClosedEvent = "plugin:window-closed";
inline constexpr std::string_view kPluginWindowHeaderActionEvent = "plugin:window-header-action";
inline constexpr std::string_view kResizePollThreadPrefix = "korvanel-plugin-resize-poll-";
// The thread's name as the system shows it (at most 15 characters there).
inline constexpr std::string_view kResizePollOsThreadName = "kvl-resizepoll";
inline constexpr std::chrono::milliseconds kResizePollInterval{33};

struct EditorViewRecord {
  std::string label;
  std::shared_ptr<PluginViewHandle> view;
  std::shared_ptr<ViewStopFlag> stop;
};

using ViewRecordSlot = daw::PoisonMutex<std::optional<EditorViewRecord>>;

class PluginWindowEntry {
 public:
  PluginWindowEntry(std::string instance_id, std::string owner_track_id,
                    std::unique_ptr<daw::plugin::PluginViewFactory> factory);

  // The page's id of the instance: the placement key, the host's key, the events' id.
  const std::string instance_id;
  // Kept for the command bodies; nothing here reads it.
  const std::string owner_track_id;
  // Emptied only by retirement, on the main thread.
  const std::shared_ptr<PluginViewFactorySlot> factory;
  // The editor in its own window, and the one shown inline.
  ViewRecordSlot opened{"opened mutex"};
  ViewRecordSlot inline_view{"inline mutex"};
  // "retiring": no editor may open while the instance's owner is being retired.
  daw::PoisonMutex<bool> lifecycle{"plugin view lifecycle", false};
};

std::string audio_source_id_text(std::uint64_t runtime_id);
// "plugin-4242" and "plugin-inline-4242".
std::string own_window_label(std::uint64_t runtime_id);
std::string inline_window_label(std::uint64_t runtime_id);
// The header's height in physical pixels at a window scale.
std::uint32_t header_height_for_scale(double scale);

class PluginWindowRegistry {
 public:
  using EntryMap = std::map<std::uint64_t, std::shared_ptr<PluginWindowEntry>>;

  // Done when an instance is created; an entry of the same id is replaced. A plug-in without
  // an editor gives no factory.
  void register_instance(std::uint64_t runtime_id, std::string instance_id,
                         std::string owner_track_id,
                         std::unique_ptr<daw::plugin::PluginViewFactory> factory);
  std::shared_ptr<PluginWindowEntry> get_entry(std::uint64_t runtime_id);
  // Forgets a removed instance's entry, but only while neither of its views is open; true
  // when it did. A poisoned registry or view lock answers false and keeps the entry.
  bool remove_viewless_entry(std::uint64_t runtime_id);
  // For a runtime change that retired these entries: takes each out of the registry when
  // the registry still holds that very entry under its id (a newer registration stays);
  // the removed ones go to the main thread for their release.
  std::vector<std::shared_ptr<PluginWindowEntry>> remove_retired_entries(
      const std::vector<std::pair<std::uint64_t, std::shared_ptr<PluginWindowEntry>>>& retired);
  // For the retirement runner, each under one registry lock (a poisoned one taken over):
  // every registered id in ascending order; the entries of `ids` in their order, an id
  // without an entry skipped; and whether the registry still holds each of `entries` as the
  // very same entry under its id (with `exactly`, and no others).
  std::vector<std::uint64_t> runtime_ids();
  std::vector<std::pair<std::uint64_t, std::shared_ptr<PluginWindowEntry>>> entries_of(
      const std::vector<std::uint64_t>& ids);
  bool holds_same_entries(
      const std::vector<std::pair<std::uint64_t, std::shared_ptr<PluginWindowEntry>>>& entries,
      bool exactly);

  // The editor in its own window; focuses the window when it is already open.
  WindowStatus open_window(const PluginWindowApp& app, std::uint64_t runtime_id);

  // Inline over (x, y, width, height) of the main window's client area, logical units.
  struct InlineRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
  };
  WindowStatus attach_inline(const PluginWindowApp& app, std::uint64_t runtime_id,
                             const InlineRect& rect);
  WindowStatus detach_inline(const PluginWindowApp& app, std::uint64_t runtime_id);

 private:
  friend struct PluginWindowRegistryTestAccess;
  daw::PoisonMutex<EntryMap> entries_{"plugin window registry"};
};

// Asks the shell to close the instance's own window as a user would; always succeeds.
WindowStatus close_plugin_window_by_label(const PluginWindowApp& app, std::uint64_t runtime_id);

// Posts the header state to the instance's host, if it has one when the step runs.
void apply_header_state_on_main_thread(const PluginWindowApp& app, std::string instance_id,
                                       PluginHeaderState state);

// A header click on the main thread: "plugin:window-header-action" through the page handle
// kept by the first install; nothing before that.
void emit_header_action(const std::string& instance_id, HeaderAction action);

// Posting the host steps; a failed post is dropped. The first install also keeps the page
// handle for header actions, for the life of the process.
void post_host_install(const PluginWindowApp& app, std::string label, std::string instance_id,
                       double scale);
void post_host_relayout(const PluginWindowApp& app, std::string instance_id, std::int32_t width,
                        std::int32_t height);
void post_host_uninstall(const PluginWindowApp& app, std::string instance_id);

// Puts `record` into the slot and gives back what it held; none when the slot is poisoned
// (then nothing is stored).
std::optional<std::optional<EditorViewRecord>> replace_view_record(ViewRecordSlot& slot,
                                                                   EditorViewRecord record);

// Sets the stop flag, closes the view on the main thread and waits for it.
WindowStatus close_view_and_wait(const PluginWindowApp& app,
                                 std::shared_ptr<PluginViewHandle> handle,
                                 std::shared_ptr<ViewStopFlag> stop);
// The same without waiting (the main thread's own window handlers).
WindowStatus dispatch_close_view(const PluginWindowApp& app,
                                 std::shared_ptr<PluginViewHandle> handle,
                                 std::shared_ptr<ViewStopFlag> stop);

// Closing both views of an entry (and their windows) in one step: done, timed out (no error),
// or failed.
struct EntryCloseFailure {
  std::optional<daw::AudioEngineError> error;  // none: no reply within the bound
  bool timed_out() const { return !error.has_value(); }
};
using EntryCloseResult = daw::Expected<void, EntryCloseFailure>;
EntryCloseResult close_entry_views(const PluginWindowApp& app, PluginWindowEntry& entry);

// How many resize polls are running, for diagnostics and tests.
int running_resize_polls();

}  // namespace korvanel::infra::plugin
