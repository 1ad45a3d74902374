#pragma once

// Everything that touches a plug-in's editor view or an editor window runs on the main
// thread as a step: a closure owning its inputs and, for the steps that answer, the sending
// half of a one-shot reply. The window registry posts them from its own threads (post_*
// below, through the shell's dispatcher) and waits at most 30 s for the answers.
//
// The holders are shared between the registry (which moves views in and out) and the steps
// (the only callers of the plug-in); their locks are held only for the plug-in calls.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/poison_mutex.h"
#include "daw/plugin_api/plugin_view.h"
#include "korvanel/platform/main_thread_reply.h"
#include "korvanel/infra/plugin/header_layout.h"

typedef struct _GtkWindow GtkWindow;

namespace korvanel::infra::plugin {

// "view factory mutex poisoned" once a holder failed inside.
class PluginViewFactorySlot
    : public daw::PoisonMutex<std::unique_ptr<daw::plugin::PluginViewFactory>> {
 public:
  explicit PluginViewFactorySlot(std::unique_ptr<daw::plugin::PluginViewFactory> factory = {})
      : PoisonMutex("view factory mutex", std::move(factory)) {}
};

// Empty while no view is open; "view handle mutex poisoned" once a holder failed inside.
class PluginViewHandle : public daw::PoisonMutex<std::unique_ptr<daw::plugin::PluginView>> {
 public:
  explicit PluginViewHandle(std::unique_ptr<daw::plugin::PluginView> view = {})
      : PoisonMutex("view handle mutex", std::move(view)) {}
};

// Set before a view is closed; the view's resize poll ends when it sees it.
using ViewStopFlag = std::atomic<bool>;

// The shell's windows by label, on the main thread; null when there is none.
using EditorWindowLookup = std::function<GtkWindow*(std::string_view label)>;

struct OpenedView {
  std::unique_ptr<daw::plugin::PluginView> view;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool resizable = false;
  std::shared_ptr<daw::plugin::PluginFrameHandle> frame;
};

struct ViewQuery {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool resizable = true;
  bool operator==(const ViewQuery&) const = default;
};

struct ViewCloseItem {
  std::string label;
  std::shared_ptr<PluginViewHandle> handle;
  std::shared_ptr<ViewStopFlag> stop;
};

// The X11 window of a shell window (realised on demand), or "window_handle: " and why not.
daw::Result<std::uint64_t> native_window_handle(GtkWindow* window);

// The step bodies, main thread only.
// A view inside the instance's host container when it has one, else in the window itself.
daw::Result<OpenedView> open_view(GtkWindow* window, PluginViewFactorySlot& factory,
                                  float content_scale,
                                  const std::optional<std::string>& instance_id);
daw::Status resize_view(PluginViewHandle& handle, std::int32_t width, std::int32_t height);
daw::Result<ViewQuery> query_view(PluginViewHandle& handle);
void close_view(PluginViewHandle& handle, ViewStopFlag& stop);
void close_views(const EditorWindowLookup& windows, const std::optional<ViewCloseItem>& own,
                 const std::optional<ViewCloseItem>& inline_item);
// The plug-in asked for width × height: the window grows by the header above it.
void apply_plugin_resize(const EditorWindowLookup& windows, std::string_view label,
                         PluginViewHandle& handle, std::uint32_t width, std::uint32_t height,
                         std::uint32_t header_height);

// The host window steps, each inside a guard: a failure is logged with the step's name and
// the main thread goes on (the editor then works without, or with a stale, header).
void install_host_step(const EditorWindowLookup& windows, std::string_view label,
                       std::string_view instance_id, double scale);
void relayout_host_step(std::string_view instance_id, std::int32_t width, std::int32_t height);
void set_state_host_step(std::string_view instance_id, const PluginHeaderState& state);
void uninstall_host_step(std::string_view instance_id);
// The guard itself: "install", "relayout", "set_state" or "uninstall" and the step's body.
void run_guarded_host_step(std::string_view step, const std::function<void()>& body);

// Posting from any thread. The answering steps wait at most `timeout` for their reply.
template <typename T>
using StepAnswer = daw::Expected<T, platform::MainThreadWaitError>;

StepAnswer<daw::Result<OpenedView>> post_open_view(
    platform::MainThreadDispatcher& dispatcher, GtkWindow* window,
    std::shared_ptr<PluginViewFactorySlot> factory, float content_scale,
    std::optional<std::string> instance_id,
    std::chrono::milliseconds timeout = platform::kMainThreadReplyTimeout);
StepAnswer<daw::Status> post_resize_view(
    platform::MainThreadDispatcher& dispatcher, std::shared_ptr<PluginViewHandle> handle,
    std::int32_t width, std::int32_t height,
    std::chrono::milliseconds timeout = platform::kMainThreadReplyTimeout);
StepAnswer<daw::Result<ViewQuery>> post_query_view(
    platform::MainThreadDispatcher& dispatcher, std::shared_ptr<PluginViewHandle> handle,
    std::chrono::milliseconds timeout = platform::kMainThreadReplyTimeout);
StepAnswer<bool> post_close_view(
    platform::MainThreadDispatcher& dispatcher, std::shared_ptr<PluginViewHandle> handle,
    std::shared_ptr<ViewStopFlag> stop,
    std::chrono::milliseconds timeout = platform::kMainThreadReplyTimeout);
// The unanswered ones: the dispatcher's error when the post itself failed.
daw::Status post_host_step(platform::MainThreadDispatcher& dispatcher,
                           std::function<void()> step);

}  // namespace korvanel::infra::plugin
