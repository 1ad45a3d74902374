/*
 * Host side of a VST3 editor frame on Linux. PlugFrame takes resize requests and event and timer
 * registrations from the plug-in's view. Resize requests are packed into one atomic in
 * PlugFrameState for a poller to take. Descriptor and timer handlers become GLib sources on the
 * default context, and each source holds a reference to its handler until unregister or the
 * frame's destructor removes it.
 */
#include "daw/plugin_vst3/plug_frame.h"

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <utility>

namespace daw::vst3 {

void PlugFrameState::request(int32 width, int32 height) {
  // Zero, negative or suppressed requests are ignored, so 0 can serve as the "no request" value. A
  // newer request overwrites an untaken one.
  if (width <= 0 || height <= 0 || suppressed()) return;
  // Width goes in the high 32 bits and height in the low 32 bits; for example, 800x600 becomes
  // (800 << 32) | 600.
  requested_.store((std::uint64_t(std::uint32_t(width)) << 32) | std::uint32_t(height),
                   std::memory_order_release);
}

bool PlugFrameState::take_request(std::uint32_t& width, std::uint32_t& height) {
  // The exchange with 0 means each request is taken at most once.
  const std::uint64_t request = requested_.exchange(0, std::memory_order_acq_rel);
  if (request == 0) return false;
  width = static_cast<std::uint32_t>(request >> 32);
  height = static_cast<std::uint32_t>(request);
  return true;
}

namespace {

gboolean on_fd(gint fd, GIOCondition, gpointer handler) {
  static_cast<IEventHandler*>(handler)->onFDIsSet(fd);
  // Returning G_SOURCE_CONTINUE keeps the source firing until it is removed.
  return G_SOURCE_CONTINUE;
}

gboolean on_timer(gpointer handler) {
  static_cast<ITimerHandler*>(handler)->onTimer();
  return G_SOURCE_CONTINUE;
}

void release_handler(gpointer handler) {
  // Runs as the source's destroy notify and releases the reference taken in attach.
  static_cast<FUnknown*>(handler)->release();
}

// Attaches to the default context, the loop the UI main thread runs. The source keeps the
// handler referenced until it is destroyed.
GSource* attach(GSource* source, GSourceFunc callback, FUnknown* handler) {
  handler->addRef();
  g_source_set_callback(source, callback, handler, &release_handler);
  // A null context means the default main context.
  g_source_attach(source, nullptr);
  return source;
}

void remove(void* source) {
  // Destroy detaches the source from its context, and unref drops the reference kept since
  // creation, which lets GLib run release_handler.
  g_source_destroy(static_cast<GSource*>(source));
  g_source_unref(static_cast<GSource*>(source));
}

}  // namespace

PlugFrame::PlugFrame(std::shared_ptr<PlugFrameState> state) : state_(std::move(state)) {}

PlugFrame::~PlugFrame() {
  // Every registration still listed is removed, which releases its handler reference.
  for (const Registration& registration : registrations_)
    remove(registration.source);
}

tresult PlugFrame::resizeView(IPlugView*, ViewRect* newSize) noexcept {
  if (newSize == nullptr) return kInvalidArgument;
  // Widths are computed in 64 bits so that extreme coordinates cannot overflow the subtraction.
  int64 width = int64(newSize->right) - newSize->left;
  int64 height = int64(newSize->bottom) - newSize->top;
  if (width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX) {
    state_->request(static_cast<int32>(width), static_cast<int32>(height));
  }
  // Out-of-range or empty rectangles are ignored, but the plug-in is still told kResultOk.
  return kResultOk;
}

tresult PlugFrame::registerEventHandler(IEventHandler* handler, FileDescriptor fd) noexcept {
  if (handler == nullptr || fd < 0) return kInvalidArgument;
  GSource* source =
      g_unix_fd_source_new(fd, GIOCondition(G_IO_IN | G_IO_PRI | G_IO_HUP | G_IO_ERR));
  // A unix fd source calls back with the descriptor and condition (GUnixFDSourceFunc).
  const auto callback = reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&on_fd));
  GSource* attached = attach(source, callback, handler);
  const std::lock_guard lock(mutex_);
  registrations_.push_back({handler, attached});
  return kResultOk;
}

tresult PlugFrame::registerTimer(ITimerHandler* handler, TimerInterval milliseconds) noexcept {
  if (handler == nullptr) return kInvalidArgument;
  // Intervals larger than guint can hold are clamped to G_MAXUINT.
  const auto interval = static_cast<guint>(std::min<TimerInterval>(milliseconds, G_MAXUINT));
  GSource* attached = attach(g_timeout_source_new(interval), &on_timer, handler);
  const std::lock_guard lock(mutex_);
  registrations_.push_back({handler, attached});
  return kResultOk;
}

tresult PlugFrame::unregisterEventHandler(IEventHandler* handler) noexcept {
  return unregister(handler);
}

tresult PlugFrame::unregisterTimer(ITimerHandler* handler) noexcept {
  return unregister(handler);
}

// Removes every registration for the handler, so a handler registered twice loses both. GLib
// removal happens after the lock is released.
tresult PlugFrame::unregister(FUnknown* handler) {
  if (handler == nullptr) return kInvalidArgument;
  std::vector<void*> sources;
  {
    const std::lock_guard lock(mutex_);
    for (auto it = registrations_.begin(); it != registrations_.end();) {
      if (it->handler == handler) {
        sources.push_back(it->source);
        it = registrations_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // kResultFalse tells the plug-in the handler was not registered.
  if (sources.empty()) return kResultFalse;
  for (void* source : sources)
    remove(source);
  return kResultOk;
}

std::size_t PlugFrame::registrations() {
  // Counts live timer and descriptor registrations together.
  const std::lock_guard lock(mutex_);
  return registrations_.size();
}

}  // namespace daw::vst3
