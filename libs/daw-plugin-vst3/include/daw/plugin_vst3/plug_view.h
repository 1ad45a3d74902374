#pragma once

// A plug-in's editor in a window of ours. The factory is taken once from an instance and can
// open the editor whenever a window wants it; a view is one open editor, embedded into the
// parent's X11 window. Everything here runs on the UI main thread, except taking a pending
// resize request from the frame state, which any thread may do.
//
// Failures (ViewFailed): "IEditController::createView returned null (plugin has no editor
// view)", "an X11 window id was expected on Linux", "plugin does not support
// X11EmbedWindowID (tresult=<n>)", "IPlugView::attached failed (tresult=<n>)",
// "plug_view already closed", "IPlugView::onSize failed (tresult=<n>)".

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "daw/core/expected.h"
#include "daw/plugin_api/plugin_error.h"
#include "daw/plugin_api/plugin_instance.h"
#include "daw/plugin_api/plugin_view.h"
#include "daw/plugin_vst3/plug_frame.h"
#include "daw/plugin_vst3/vst3_ptr.h"

namespace daw::vst3 {

class Vst3Module;
class HostApplication;
class ComponentHandler;

// The parent of an editor: an X11 window id, 0 for none.
struct X11ParentWindow {
  std::uint64_t window = 0;
};

// Size used when the plug-in cannot tell its own.
inline constexpr std::int32_t kFallbackViewWidth = 800;
inline constexpr std::int32_t kFallbackViewHeight = 600;

class Vst3PluginView {
 public:
  // Closes the view, then lets go of the frame and, last, the module.
  ~Vst3PluginView();
  Vst3PluginView(const Vst3PluginView&) = delete;
  Vst3PluginView& operator=(const Vst3PluginView&) = delete;

  // As recorded at attach; resize does not change it.
  std::pair<std::int32_t, std::int32_t> size() const { return {width_, height_}; }
  // False without any plug-in call when the plug-in cannot resize.
  Expected<bool, plugin::PluginError> resize(std::uint32_t width, std::uint32_t height);
  bool can_resize() const { return can_resize_; }
  // False when closed or when the plug-in does not scale its content.
  bool set_content_scale(float factor);
  // Shared with the frame; take_request there is the resize poll's side.
  std::shared_ptr<PlugFrameState> frame_handle() const { return state_; }
  // While set, the plug-in's own resizeView records nothing (the window is resizing it).
  void set_resize_suppressed(bool suppressed) { state_->set_suppressed(suppressed); }
  // Detaches the plug-in's view now and lets go of its frame; a second call does nothing.
  void close();
  bool closed() const { return !view_; }

  // The frame the plug-in was given, for tests; null once closed.
  PlugFrame* frame() const { return frame_.get(); }

 private:
  friend Expected<std::unique_ptr<Vst3PluginView>, plugin::PluginError> attach_vst3_view(
      Vst3Ptr<IPlugView> view, X11ParentWindow parent, std::shared_ptr<Vst3Module> module);
  Vst3PluginView() = default;

  // Declared first, released last: the view's code lives in it.
  std::shared_ptr<Vst3Module> module_;
  Vst3Ptr<PlugFrame> frame_;
  std::shared_ptr<PlugFrameState> state_;
  Vst3Ptr<IPlugView> view_;
  std::int32_t width_ = kFallbackViewWidth;
  std::int32_t height_ = kFallbackViewHeight;
  bool can_resize_ = false;
};

// Embeds `view` into `parent`; on failure the view is released.
Expected<std::unique_ptr<Vst3PluginView>, plugin::PluginError> attach_vst3_view(
    Vst3Ptr<IPlugView> view, X11ParentWindow parent, std::shared_ptr<Vst3Module> module);

class Vst3PluginViewFactory final : public plugin::PluginViewFactory {
 public:
  Vst3PluginViewFactory(Vst3Ptr<IEditController> controller, Vst3Ptr<HostApplication> host,
                        Vst3Ptr<ComponentHandler> handler, std::shared_ptr<Vst3Module> module);
  ~Vst3PluginViewFactory() override;

  // One new editor per call, attached to `parent`.
  Expected<std::unique_ptr<Vst3PluginView>, plugin::PluginError> create_view(
      X11ParentWindow parent);
  // The same editor behind the host's generic view interface (the editor windows use it).
  Expected<std::unique_ptr<plugin::PluginView>, plugin::PluginError> create_view(
      plugin::PluginParentWindow parent) override;

 private:
  std::shared_ptr<Vst3Module> module_;
  Vst3Ptr<HostApplication> host_;
  Vst3Ptr<ComponentHandler> handler_;
  Vst3Ptr<IEditController> controller_;
};

}  // namespace daw::vst3
