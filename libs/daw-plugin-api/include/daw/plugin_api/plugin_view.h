#pragma once

// A plug-in's own editor view and the factory that makes it. Every call happens on the main
// thread (the one running the window event loop); the host's window code is the only caller.

#include <cstdint>
#include <memory>
#include <optional>

#include "daw/core/expected.h"
#include "daw/plugin_api/plugin_error.h"

namespace daw::plugin {

// The native window a view attaches to: an X11 window id (what GTK's container widget owns).
struct PluginParentWindow {
  std::uint64_t x11_window = 0;
};

struct PluginViewSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const PluginViewSize&) const = default;
};

// Where the plug-in's own resize requests arrive. Shared between the view (which records)
// and the host's resize poll (which takes), so every operation is safe from any thread.
class PluginFrameHandle {
 public:
  virtual ~PluginFrameHandle() = default;
  // The latest request (both sides positive), cleared in the same atomic step; none when
  // nothing is pending.
  virtual std::optional<PluginViewSize> take_pending_resize() = 0;
};

class PluginView {
 public:
  PluginView() = default;
  PluginView(const PluginView&) = delete;
  PluginView& operator=(const PluginView&) = delete;
  virtual ~PluginView() = default;

  // The size the plug-in reported when the view was attached.
  virtual PluginViewSize size() const = 0;
  // Asks the plug-in to take this size when it can resize; does nothing and succeeds when it
  // cannot. After close: ViewFailed "plug_view already closed".
  virtual Expected<void, PluginError> resize(std::int32_t width, std::int32_t height) = 0;
  // The plug-in's answer at attach.
  virtual bool can_resize() const = 0;
  // False when the plug-in has no content scaling or refuses the factor.
  virtual bool set_content_scale(float factor) = 0;
  virtual std::shared_ptr<PluginFrameHandle> frame_handle() const = 0;
  // While true, the plug-in's own resize requests are ignored (the host is resizing it).
  virtual void set_host_resizing(bool resizing) = 0;
  // Detaches the plug-in's view from its parent and releases it.
  virtual void close() = 0;
};

// The editor of an instance, handed out once by detach_view_factory; it can make further
// views after one is closed.
class PluginViewFactory {
 public:
  PluginViewFactory() = default;
  PluginViewFactory(const PluginViewFactory&) = delete;
  PluginViewFactory& operator=(const PluginViewFactory&) = delete;
  virtual ~PluginViewFactory() = default;

  // A view attached to `parent` and given the host's frame; ViewFailed when the plug-in has
  // no editor view or refuses the platform or the attach.
  virtual Expected<std::unique_ptr<PluginView>, PluginError> create_view(
      PluginParentWindow parent) = 0;
};

}  // namespace daw::plugin
