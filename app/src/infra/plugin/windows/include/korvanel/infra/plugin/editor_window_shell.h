#pragma once

// The desktop shell's window operations as the plug-in editors need them: windows known by
// label, built as owned top-levels of another window, focused, closed as a user's close
// would, measured, moved and sized, and watched for size changes and close requests.
//
// Every operation may be called from any thread: it runs on the main thread (at once when
// called there) and its caller waits at most the main-thread reply bound. Positions and
// sizes named physical are device pixels (logical units times the window's scale factor).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/platform/main_thread_dispatcher.h"
#include "korvanel/platform/main_thread_reply.h"

typedef struct _GtkWindow GtkWindow;

namespace korvanel::infra::plugin {

inline constexpr std::string_view kMainWindowLabel = "main";

struct WindowPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const WindowPoint&) const = default;
};

struct WindowExtent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const WindowExtent&) const = default;
};

enum class EditorWindowKind : std::uint8_t {
  // Title bar and border, resizable, takes the focus when shown.
  own,
  // No frame, not resizable, never takes the focus, no task-bar or pager entry.
  inline_editor,
};

struct EditorWindowOptions {
  std::string label;
  std::string title;
  EditorWindowKind kind = EditorWindowKind::own;
  // Outer position in logical units; none leaves it to the desktop.
  std::optional<std::pair<double, double>> position;
  // Inner size in logical units.
  double width = 800;
  double height = 600;
  // Label of the window this one is transient for (stays above it, goes with it).
  std::optional<std::string> owner;
};

struct WindowBuildError {
  // The owner was named but could not be made the owner.
  bool owner = false;
  std::string text;
};

struct EditorWindowEvent {
  enum class Kind : std::uint8_t { resized, close_requested };
  Kind kind = Kind::resized;
  // Inner size in physical pixels (resized only).
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Runs on the main thread. A close request is never vetoed: the window goes afterwards.
using EditorWindowEventHandler = std::function<void(const EditorWindowEvent&)>;

class EditorWindowShell {
 public:
  explicit EditorWindowShell(
      std::shared_ptr<platform::MainThreadDispatcher> main_thread,
      std::chrono::milliseconds reply_timeout = platform::kMainThreadReplyTimeout);
  ~EditorWindowShell();
  EditorWindowShell(const EditorWindowShell&) = delete;
  EditorWindowShell& operator=(const EditorWindowShell&) = delete;

  const std::shared_ptr<platform::MainThreadDispatcher>& main_thread() const {
    return main_thread_;
  }

  // Main thread: makes a window built elsewhere (the main window) known by `label` until it
  // is destroyed.
  void adopt(std::string label, GtkWindow* window);
  // Main thread: the window of `label`, or null.
  GtkWindow* find(std::string_view label) const;

  bool has_window(std::string_view label);
  daw::Expected<void, WindowBuildError> build(const EditorWindowOptions& options);
  daw::Status focus(std::string_view label);
  // As the user's close: the close request handler runs, then the window is destroyed.
  daw::Status close(std::string_view label);
  daw::Result<double> scale_factor(std::string_view label);
  daw::Result<WindowPoint> outer_position(std::string_view label);
  // The screen position of the client area.
  daw::Result<WindowPoint> inner_position(std::string_view label);
  daw::Result<WindowExtent> inner_size(std::string_view label);
  daw::Status set_inner_size_physical(std::string_view label, std::uint32_t width,
                                      std::uint32_t height);
  daw::Status set_inner_size_logical(std::string_view label, double width, double height);
  daw::Status set_position_logical(std::string_view label, double x, double y);
  daw::Status set_resizable(std::string_view label, bool resizable);
  // Replaces the window's handler; fails when there is no such window.
  daw::Status on_window_event(std::string_view label, EditorWindowEventHandler handler);

  struct Slot;
  // Main thread, from the window's destruction: drops the record if it is still this one.
  void forget(std::string_view label, const Slot* slot);

 private:
  template <typename T, typename F>
  daw::Result<T> on_main(std::string_view what, F body);
  daw::Status on_main_status(std::string_view what, std::function<daw::Status(GtkWindow*)> body,
                             std::string_view label);

  std::shared_ptr<platform::MainThreadDispatcher> main_thread_;
  std::chrono::milliseconds reply_timeout_;
  // Main thread only.
  std::map<std::string, std::unique_ptr<Slot>, std::less<>> windows_;
};

}  // namespace korvanel::infra::plugin
