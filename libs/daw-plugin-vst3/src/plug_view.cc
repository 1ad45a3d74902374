/*
 * Embeds a VST3 editor view in an X11 parent window and adapts it to the host's generic view
 * interface. attach_vst3_view checks platform support, gives the view a PlugFrame, attaches it,
 * and records its starting size and resizability. Vst3PluginView then resizes, scales and closes
 * it, and the frame's resize requests reach the host through FrameHandle polling PlugFrameState.
 * Vst3PluginInstance::detach_view_factory hands out a factory at most once per instance.
 */
#include "daw/plugin_vst3/plug_view.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "daw/plugin_vst3/component_handler.h"
#include "daw/plugin_vst3/host_application.h"
#include "daw/plugin_vst3/vst3_module.h"
#include "daw/plugin_vst3/vst3_plugin_instance.h"

namespace daw::vst3 {

using plugin::PluginError;
using plugin::PluginErrorKind;

namespace {

Unexpected<PluginError> view_failed(std::string message) {
  return Unexpected(PluginError{std::move(message), PluginErrorKind::ViewFailed});
}

std::string code_text(tresult result) {
  return "(tresult=" + std::to_string(result) + ")";
}

}  // namespace

Expected<std::unique_ptr<Vst3PluginView>, PluginError> attach_vst3_view(
    Vst3Ptr<IPlugView> view, X11ParentWindow parent, std::shared_ptr<Vst3Module> module) {
  // A zero window id is rejected before any plug-in call.
  if (parent.window == 0) return view_failed("an X11 window id was expected on Linux");
  if (const tresult supported = view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID);
      supported != kResultOk) {
    return view_failed("plugin does not support X11EmbedWindowID " + code_text(supported));
  }
  auto state = std::make_shared<PlugFrameState>();
  auto frame = make_host_object<PlugFrame>(state);
  // The frame is set before attached so the editor can resize or register handlers as soon as it
  // attaches.
  static_cast<void>(view->setFrame(frame.get()));

  // The X11 window id travels as the pointer-sized parent value.
  void* parent_value = reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent.window));
  if (const tresult attached = view->attached(parent_value, kPlatformTypeX11EmbedWindowID);
      attached != kResultOk) {
    // The plug-in may still hold the frame it was given; only our reference goes.
    return view_failed("IPlugView::attached failed " + code_text(attached));
  }

  std::unique_ptr<Vst3PluginView> opened(new Vst3PluginView());
  ViewRect rect{};
  const tresult sized = view->getSize(&rect);
  const std::int64_t width = std::int64_t(rect.right) - rect.left;
  const std::int64_t height = std::int64_t(rect.bottom) - rect.top;
  // kResultFalse is also accepted. A size is kept only if it is positive and fits int32; otherwise
  // the view keeps its default size.
  if ((sized == kResultOk || sized == kResultFalse) && width > 0 && height > 0 &&
      width <= INT32_MAX && height <= INT32_MAX) {
    opened->width_ = static_cast<std::int32_t>(width);
    opened->height_ = static_cast<std::int32_t>(height);
  }
  opened->can_resize_ = view->canResize() == kResultOk;
  // The view holds the module reference so the plug-in's code stays referenced while the view
  // lives.
  opened->module_ = std::move(module);
  opened->frame_ = std::move(frame);
  opened->state_ = std::move(state);
  opened->view_ = std::move(view);
  return opened;
}

Vst3PluginView::~Vst3PluginView() {
  // Closing first detaches the editor and ends the frame before the shared resize state is
  // dropped.
  close();
  state_.reset();
}

Expected<bool, PluginError> Vst3PluginView::resize(std::uint32_t width, std::uint32_t height) {
  if (!view_) return view_failed("plug_view already closed");
  // A view that cannot resize reports false rather than an error.
  if (!can_resize_) return false;
  // Sizes are clamped to the int32 range the VST3 rectangle holds.
  ViewRect rect{0, 0, static_cast<int32>(std::min<std::uint32_t>(width, INT32_MAX)),
                static_cast<int32>(std::min<std::uint32_t>(height, INT32_MAX))};
  // The plug-in may adjust the rectangle to what it can do; its answer does not matter.
  static_cast<void>(view_->checkSizeConstraint(&rect));
  if (const tresult result = view_->onSize(&rect); result != kResultOk) {
    return view_failed("IPlugView::onSize failed " + code_text(result));
  }
  return true;
}

bool Vst3PluginView::set_content_scale(float factor) {
  if (!view_) return false;
  const auto scaling = query_interface<IPlugViewContentScaleSupport>(view_.get());
  // A view without content-scale support reports false.
  if (!scaling) return false;
  return scaling->setContentScaleFactor(factor) == kResultOk;
}

void Vst3PluginView::close() {
  // Moving view_ out makes a second close, including the one in the destructor, do nothing.
  Vst3Ptr<IPlugView> view = std::move(view_);
  if (!view) return;
  // removed comes before setFrame(nullptr), and both results are ignored because teardown goes on
  // regardless.
  static_cast<void>(view->removed());
  static_cast<void>(view->setFrame(nullptr));
  view.reset();
  // With the plug-in's reference gone, this ends the frame and every timer and descriptor
  // watch the editor left registered in its run loop.
  frame_.reset();
}

Vst3PluginViewFactory::Vst3PluginViewFactory(Vst3Ptr<IEditController> controller,
                                             Vst3Ptr<HostApplication> host,
                                             Vst3Ptr<ComponentHandler> handler,
                                             std::shared_ptr<Vst3Module> module)
    : module_(std::move(module)),
      host_(std::move(host)),
      handler_(std::move(handler)),
      controller_(std::move(controller)) {}

Vst3PluginViewFactory::~Vst3PluginViewFactory() {
  // Only these three are reset explicitly; module_ is released afterwards with the other members,
  // once the destructor body has run.
  controller_.reset();
  handler_.reset();
  host_.reset();
}

Expected<std::unique_ptr<Vst3PluginView>, PluginError> Vst3PluginViewFactory::create_view(
    X11ParentWindow parent) {
  // createView's returned reference is handed to Vst3Ptr through adopt.
  IPlugView* created = controller_->createView(kEditorViewType);
  if (created == nullptr) {
    return view_failed("IEditController::createView returned null (plugin has no editor view)");
  }
  return attach_vst3_view(Vst3Ptr<IPlugView>::adopt(created), parent, module_);
}

namespace {

// The frame's resize requests as the host's resize poll takes them.
class FrameHandle final : public plugin::PluginFrameHandle {
 public:
  explicit FrameHandle(std::shared_ptr<PlugFrameState> state) : state_(std::move(state)) {}
  std::optional<plugin::PluginViewSize> take_pending_resize() override {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Nothing pending gives nullopt; a taken request is cleared and clamped to int32.
    if (!state_->take_request(width, height)) return std::nullopt;
    return plugin::PluginViewSize{static_cast<std::int32_t>(std::min<std::uint32_t>(width, INT32_MAX)),
                                  static_cast<std::int32_t>(std::min<std::uint32_t>(height, INT32_MAX))};
  }

 private:
  std::shared_ptr<PlugFrameState> state_;
};

// A VST3 editor behind the generic view interface.
class GenericView final : public plugin::PluginView {
 public:
  explicit GenericView(std::unique_ptr<Vst3PluginView> view)
      : view_(std::move(view)), frame_(std::make_shared<FrameHandle>(view_->frame_handle())) {}

  plugin::PluginViewSize size() const override {
    const auto [width, height] = view_->size();
    return {width, height};
  }
  Expected<void, PluginError> resize(std::int32_t width, std::int32_t height) override {
    // Negative sizes become 0 before reaching the VST3 view.
    auto resized = view_->resize(static_cast<std::uint32_t>(std::max(width, 0)),
                                 static_cast<std::uint32_t>(std::max(height, 0)));
    // A false result (view not resizable) still counts as success here.
    if (!resized) return Unexpected(std::move(resized).error());
    return {};
  }
  bool can_resize() const override { return view_->can_resize(); }
  bool set_content_scale(float factor) override { return view_->set_content_scale(factor); }
  std::shared_ptr<plugin::PluginFrameHandle> frame_handle() const override { return frame_; }
  // While the host resizes, the plug-in's own resize requests are dropped by
  // PlugFrameState::request.
  void set_host_resizing(bool resizing) override { view_->set_resize_suppressed(resizing); }
  void close() override { view_->close(); }

 private:
  std::unique_ptr<Vst3PluginView> view_;
  std::shared_ptr<FrameHandle> frame_;
};

}  // namespace

Expected<std::unique_ptr<plugin::PluginView>, PluginError> Vst3PluginViewFactory::create_view(
    plugin::PluginParentWindow parent) {
  // The generic parent passes only its X11 window id on.
  auto view = create_view(X11ParentWindow{parent.x11_window});
  if (!view) return Unexpected(std::move(view).error());
  return std::unique_ptr<plugin::PluginView>(std::make_unique<GenericView>(std::move(*view)));
}

std::unique_ptr<plugin::PluginViewFactory> Vst3PluginInstance::detach_view_factory() {
  // Returns null on a second call or when there is no controller, so at most one factory shares
  // the controller.
  if (view_factory_taken_ || !controller_) return nullptr;
  view_factory_taken_ = true;
  return std::make_unique<Vst3PluginViewFactory>(controller_, host_application_, handler_, module_);
}

}  // namespace daw::vst3
