/*
 * Implements a test editor whose lifetime the host drives through IPlugView calls. setFrame keeps
 * the frame and, when the frame also answers IRunLoop, that run loop. attached then opens an X
 * connection and maps a child window of the given parent. Only if a run loop was found does
 * attached also register the timer and a pipe whose read end already holds one byte. onSize
 * applies a new size to both the stored width and height and the live window. removed undoes
 * attached, and the destructor drops the references setFrame took.
 */
#pragma once

// The gain effect's editor: an X11 child window filled with one colour (kGainViewColour), a
// 20 ms timer and a descriptor watch registered through the frame's run loop, as a Linux
// editor does. The first timer tick asks the frame for 400 by 300 with resizeView. Calls are
// journaled as "GainView:<Interface>::<method>". At removal the view unregisters the
// descriptor watch (it closes the descriptor) but leaves the timer to the host.
//
// Behaviours: view-no-x11 (isPlatformTypeSupported refuses), view-attach-fails,
// view-zero-size (getSize gives 0 by 300), view-fixed-size (canResize refuses).

#include <X11/Xlib.h>
#include <unistd.h>

#include "bundle_support.h"

namespace kvl {

// Passed as the background pixel of the child window, so the editor area shows as one solid fill.
inline constexpr unsigned long kGainViewColour = 0x3366CC;

class GainView final : public IPlugView,
                       public IPlugViewContentScaleSupport,
                       public ITimerHandler,
                       public IEventHandler {
 public:
  KVL_REFCOUNT(GainView);

  tresult queryInterface(const TUID interface_id, void** obj) override {
    return query<IPlugView, IPlugViewContentScaleSupport, ITimerHandler, IEventHandler>(
        this, interface_id, obj);
  }

  tresult isPlatformTypeSupported(FIDString type) override {
    if (behaviour("view-no-x11")) return kResultFalse;
    return std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultOk : kResultFalse;
  }

  tresult attached(void* parent, FIDString type) override {
    journal("GainView:IPlugView::attached");
    if (behaviour("view-attach-fails") || std::strcmp(type, kPlatformTypeX11EmbedWindowID) != 0)
      return kResultFalse;
    // Opens a connection of the view's own rather than sharing the host's; if it fails, attached
    // refuses and nothing is registered.
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return kResultFalse;
    // The parent pointer carries the X11 window id as an integer value.
    const auto parent_window = static_cast<Window>(reinterpret_cast<std::uintptr_t>(parent));
    window_ = XCreateSimpleWindow(display_, parent_window, 0, 0, unsigned(width_),
                                  unsigned(height_), 0, 0, kGainViewColour);
    XMapWindow(display_, window_);
    XFlush(display_);
    // The timer and descriptor watch exist only when setFrame ran before attached and found a run
    // loop. The byte written here makes the read end readable at once, so the host's loop calls
    // onFDIsSet.
    if (run_loop_ != nullptr && pipe(pipe_) == 0) {
      run_loop_->registerTimer(this, 20);
      run_loop_->registerEventHandler(this, pipe_[0]);
      const char byte = 1;
      static_cast<void>(write(pipe_[1], &byte, 1));
    }
    return kResultOk;
  }

  tresult removed() override {
    journal("GainView:IPlugView::removed");
    // Unregisters before the descriptors are closed below, so the run loop never watches a closed
    // descriptor.
    if (run_loop_ != nullptr) run_loop_->unregisterEventHandler(this);
    // Resetting each end to -1 makes a repeated removed, or one after a failed pipe, close nothing
    // twice.
    for (int& fd : pipe_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
    if (display_ != nullptr) {
      XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
      display_ = nullptr;
    }
    return kResultOk;
  }

  tresult onWheel(float) override { return kResultFalse; }
  tresult onKeyDown(char16, int16, int16) override { return kResultFalse; }
  tresult onKeyUp(char16, int16, int16) override { return kResultFalse; }

  tresult getSize(ViewRect* size) override {
    if (size == nullptr) return kInvalidArgument;
    // Otherwise reports the current stored size at the origin, initially 320 by 300-free defaults
    // of 320 by 200.
    const bool zero = behaviour("view-zero-size");
    *size = {0, 0, zero ? 0 : width_, zero ? 300 : height_};
    return kResultOk;
  }

  // rect must be non-null. Without a window only the stored size changes, and the next attached
  // creates the window at that size.
  tresult onSize(ViewRect* rect) override {
    journal("GainView:IPlugView::onSize " + std::to_string(rect->right - rect->left) + "x" +
            std::to_string(rect->bottom - rect->top));
    width_ = rect->right - rect->left;
    height_ = rect->bottom - rect->top;
    if (display_ != nullptr) {
      XResizeWindow(display_, window_, unsigned(width_), unsigned(height_));
      XFlush(display_);
    }
    return kResultOk;
  }

  tresult onFocus(TBool) override { return kResultOk; }

  // Drops the old run loop and frame before taking the new ones, so setFrame(null) leaves no
  // references. The run loop comes from queryInterface, whose reference is released in the same
  // way.
  tresult setFrame(IPlugFrame* frame) override {
    journal(frame == nullptr ? "GainView:IPlugView::setFrame(null)"
                             : "GainView:IPlugView::setFrame");
    if (run_loop_ != nullptr) run_loop_->release();
    run_loop_ = nullptr;
    if (frame_ != nullptr) frame_->release();
    frame_ = frame;
    if (frame_ != nullptr) {
      frame_->addRef();
      void* found = nullptr;
      if (frame_->queryInterface(IRunLoop::iid.tuid(), &found) == kResultOk)
        run_loop_ = static_cast<IRunLoop*>(found);
    }
    return kResultOk;
  }

  tresult canResize() override { return behaviour("view-fixed-size") ? kResultFalse : kResultOk; }

  tresult checkSizeConstraint(ViewRect* rect) override {
    journal("GainView:IPlugView::checkSizeConstraint");
    // Widens to at least 100 pixels and keeps left and height; for example left 40, right 90
    // becomes right 140.
    if (rect->right - rect->left < 100) rect->right = rect->left + 100;
    return kResultOk;
  }

  tresult setContentScaleFactor(ScaleFactor) override {
    journal("GainView:IPlugViewContentScaleSupport::setContentScaleFactor");
    return kResultOk;
  }

  void onTimer() override {
    journal("GainView:ITimerHandler::onTimer");
    // ticks_ is incremented even when there is no frame, so the 400 by 300 request is made only on
    // the first tick, or never.
    if (ticks_++ == 0 && frame_ != nullptr) {
      ViewRect wanted{0, 0, 400, 300};
      frame_->resizeView(this, &wanted);
    }
  }

  void onFDIsSet(FileDescriptor fd) override {
    journal("GainView:IEventHandler::onFDIsSet");
    char byte = 0;
    // Drains the single byte written in attached, so the descriptor stops being readable.
    static_cast<void>(read(fd, &byte, 1));
  }

 private:
  ~GainView() {
    if (run_loop_ != nullptr) run_loop_->release();
    if (frame_ != nullptr) frame_->release();
  }
  friend class RefCounted<GainView>;

  IPlugFrame* frame_ = nullptr;
  IRunLoop* run_loop_ = nullptr;
  Display* display_ = nullptr;
  Window window_ = 0;
  // -1 marks an end that is not open.
  int pipe_[2] = {-1, -1};
  int32 width_ = 320;
  int32 height_ = 200;
  int ticks_ = 0;
};

}  // namespace kvl
