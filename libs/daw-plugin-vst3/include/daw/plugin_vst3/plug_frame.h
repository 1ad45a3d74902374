#pragma once

// The plug frame of an open editor. resizeView only records the size the plug-in asks for;
// the window code takes the request later. The frame also offers IRunLoop, through which a
// Linux editor has its file descriptors watched and its timers run on the GLib main loop;
// whatever it registered is removed when the frame goes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "daw/plugin_vst3/host_object.h"

namespace daw::vst3 {

// Shared by the frame and the open view. Single words: one store, one exchange.
class PlugFrameState {
 public:
  // Replaces a request not taken yet; ignored while suppressed or when a side is not positive.
  void request(int32 width, int32 height);
  // The pending request as (width, height), or none; clears it.
  bool take_request(std::uint32_t& width, std::uint32_t& height);
  void set_suppressed(bool suppressed) { suppressed_.store(suppressed, std::memory_order_release); }
  bool suppressed() const { return suppressed_.load(std::memory_order_acquire); }

 private:
  // Width in the upper 32 bits, height in the lower; 0 is no request.
  std::atomic<std::uint64_t> requested_{0};
  std::atomic<bool> suppressed_{false};
};

class PlugFrame final : public HostObject<IPlugFrame, IRunLoop> {
 public:
  explicit PlugFrame(std::shared_ptr<PlugFrameState> state);

  tresult resizeView(IPlugView* view, ViewRect* newSize) noexcept override;

  tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) noexcept override;
  tresult unregisterEventHandler(IEventHandler* handler) noexcept override;
  tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) noexcept override;
  tresult unregisterTimer(ITimerHandler* handler) noexcept override;

  const std::shared_ptr<PlugFrameState>& state() const { return state_; }
  // Registrations still in place.
  std::size_t registrations();

 protected:
  ~PlugFrame() override;

 private:
  struct Registration {
    FUnknown* handler;  // the handler as registered; the source holds a reference
    void* source;       // the GLib source, one reference of ours
  };
  tresult unregister(FUnknown* handler);

  std::shared_ptr<PlugFrameState> state_;
  std::mutex mutex_;
  std::vector<Registration> registrations_;
};

}  // namespace daw::vst3
