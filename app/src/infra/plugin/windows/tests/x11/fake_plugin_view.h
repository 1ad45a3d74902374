#pragma once

// A stand-in plug-in editor: its own X connection (as a plug-in has) and one X11 child
// window of the parent it is given, filled with a colour. Records what the host asks.

// Ours before Xlib, which names a type Status by a macro.
#include "daw/plugin_api/plugin_view.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>


namespace korvanel::testing {

class FakeFrame final : public daw::plugin::PluginFrameHandle {
 public:
  std::optional<daw::plugin::PluginViewSize> take_pending_resize() override {
    ++takes_begun;
    const std::lock_guard held(gate_);
    const std::lock_guard lock(mutex_);
    ++takes_done;
    return std::exchange(pending_, std::nullopt);
  }
  void request(std::int32_t width, std::int32_t height, bool host_resizing) {
    if (width <= 0 || height <= 0 || host_resizing) return;
    put(width, height);
  }
  // A size as it is, zeros included (a host frame refuses those; the poll must too).
  void put(std::int32_t width, std::int32_t height) {
    const std::lock_guard lock(mutex_);
    pending_ = daw::plugin::PluginViewSize{width, height};
  }
  bool pending() {
    const std::lock_guard lock(mutex_);
    return pending_.has_value();
  }
  // While held, a take waits (after counting itself begun): the poll stops inside a pass.
  void hold_takes() { gate_.lock(); }
  void release_takes() { gate_.unlock(); }

  std::atomic<int> takes_begun{0};
  std::atomic<int> takes_done{0};

 private:
  std::mutex gate_;
  std::mutex mutex_;
  std::optional<daw::plugin::PluginViewSize> pending_;
};

struct FakeViewLog {
  std::atomic<int> resizes{0};
  std::atomic<int> host_resizing_on{0};
  std::atomic<int> host_resizing_off{0};
  std::atomic<int> closes{0};
  std::atomic<bool> fail_resize{false};
  float content_scale = 0;
  // What the next views are like, and how slowly they open and close.
  std::atomic<std::int32_t> width{320};
  std::atomic<std::int32_t> height{200};
  std::atomic<bool> resizable{true};
  std::atomic<bool> fail_create{false};
  std::atomic<int> create_delay_ms{0};
  std::atomic<int> close_delay_ms{0};
  std::atomic<int> creates{0};
  std::atomic<int> last_width{0};
  std::atomic<int> last_height{0};
  std::atomic<int> factories_destroyed{0};
  std::atomic<bool> factory_destroyed_on_main{false};
};

class FakeX11View final : public daw::plugin::PluginView {
 public:
  FakeX11View(std::uint64_t parent, std::int32_t width, std::int32_t height, unsigned long colour,
              std::shared_ptr<FakeViewLog> log)
      : display_(XOpenDisplay(nullptr)),
        size_{width, height},
        log_(std::move(log)),
        resizable_(log_->resizable) {
    window_ = XCreateSimpleWindow(display_, static_cast<Window>(parent), 0, 0,
                                  static_cast<unsigned>(std::max(width, 1)),
                                  static_cast<unsigned>(std::max(height, 1)), 0, 0, colour);
    XMapWindow(display_, window_);
    XSync(display_, False);
  }
  ~FakeX11View() override { close(); }

  daw::plugin::PluginViewSize size() const override { return size_; }
  daw::Expected<void, daw::plugin::PluginError> resize(std::int32_t width,
                                                       std::int32_t height) override {
    if (display_ == nullptr) {
      return daw::Unexpected(daw::plugin::PluginError{
          "plug_view already closed", daw::plugin::PluginErrorKind::ViewFailed});
    }
    ++log_->resizes;
    log_->last_width = width;
    log_->last_height = height;
    if (log_->fail_resize) {
      return daw::Unexpected(daw::plugin::PluginError{
          "size refused", daw::plugin::PluginErrorKind::ViewFailed});
    }
    // A request raised by the plug-in while the host resizes it is dropped.
    frame_->request(width, height, host_resizing_);
    XResizeWindow(display_, window_, static_cast<unsigned>(std::max(width, 1)),
                  static_cast<unsigned>(std::max(height, 1)));
    XSync(display_, False);
    return {};
  }
  bool can_resize() const override { return resizable_; }
  bool set_content_scale(float factor) override {
    log_->content_scale = factor;
    return true;
  }
  std::shared_ptr<daw::plugin::PluginFrameHandle> frame_handle() const override { return frame_; }
  void set_host_resizing(bool resizing) override {
    host_resizing_ = resizing;
    ++(resizing ? log_->host_resizing_on : log_->host_resizing_off);
  }
  void close() override {
    if (display_ == nullptr) return;
    if (const int delay = log_->close_delay_ms; delay > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    ++log_->closes;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
    display_ = nullptr;
  }

  // The plug-in asks its frame for a size of its own.
  void request_resize(std::int32_t width, std::int32_t height) {
    frame_->request(width, height, host_resizing_);
  }
  std::uint64_t window() const { return window_; }
  const std::shared_ptr<FakeFrame>& frame() const { return frame_; }

 private:
  Display* display_;
  Window window_ = 0;
  daw::plugin::PluginViewSize size_;
  std::shared_ptr<FakeViewLog> log_;
  std::shared_ptr<FakeFrame> frame_ = std::make_shared<FakeFrame>();
  bool host_resizing_ = false;
  bool resizable_ = true;
};

class FakeViewFactory final : public daw::plugin::PluginViewFactory {
 public:
  FakeViewFactory(unsigned long colour, std::shared_ptr<FakeViewLog> log)
      : colour_(colour), log_(std::move(log)) {}
  ~FakeViewFactory() override {
    ++log_->factories_destroyed;
    log_->factory_destroyed_on_main = main_thread_id() == std::this_thread::get_id();
  }
  // The thread that runs the tests' GTK loop (main() asks first).
  static std::thread::id main_thread_id() {
    static const std::thread::id id = std::this_thread::get_id();
    return id;
  }
  daw::Expected<std::unique_ptr<daw::plugin::PluginView>, daw::plugin::PluginError> create_view(
      daw::plugin::PluginParentWindow parent) override {
    if (parent.x11_window == 0) {
      return daw::Unexpected(daw::plugin::PluginError{
          "no parent window", daw::plugin::PluginErrorKind::ViewFailed});
    }
    if (const int delay = log_->create_delay_ms; delay > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    if (log_->fail_create) {
      return daw::Unexpected(daw::plugin::PluginError{
          "attach refused", daw::plugin::PluginErrorKind::ViewFailed});
    }
    ++log_->creates;
    last_parent = parent.x11_window;
    auto view = std::make_unique<FakeX11View>(parent.x11_window, log_->width, log_->height,
                                              colour_, log_);
    last_view = view.get();
    return std::unique_ptr<daw::plugin::PluginView>(std::move(view));
  }
  std::uint64_t last_parent = 0;
  FakeX11View* last_view = nullptr;  // main thread only; gone once that view closes

 private:
  unsigned long colour_;
  std::shared_ptr<FakeViewLog> log_;
};

}  // namespace korvanel::testing
