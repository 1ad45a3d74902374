#pragma once

// How code on any thread reaches the UI main thread: ask whether it is there, or have a task
// run there. Built once on the main thread when the event loop is ready, then shared by the
// engine, the plug-in retirement queue and the managed state until the last holder lets go.
//
// The VST3 host has its own executor interface (daw/plugin_vst3/main_thread.h); the set-up
// hook gives it vst3_executor_over(dispatcher), so both take the same road to the main loop
// and both stop at the same moment.

#include <memory>
#include <mutex>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/plugin_vst3/glib_main_thread_executor.h"
#include "daw/plugin_vst3/main_thread.h"

namespace korvanel::platform {

// A one-shot procedure, movable to another thread, taking and returning nothing.
using MainThreadTask = daw::vst3::MainThreadJob;

class MainThreadDispatcher {
 public:
  virtual ~MainThreadDispatcher() = default;
  // True exactly on the thread that built the dispatcher.
  virtual bool is_main_thread() const = 0;
  // On the main thread the task has run when this returns. Elsewhere it is queued for the
  // main loop and this returns without waiting; when the loop is gone the answer is an
  // error text and the task is dropped unrun. Callers put their own context before the text.
  virtual daw::Status run_on_main_thread(MainThreadTask task) = 0;
  // Like run_on_main_thread, but the task waits for a later turn of the main loop even when
  // posted from the main thread itself, so that work split into steps lets the loop breathe
  // between them and never nests. This default suits a dispatcher that never runs a task in
  // place.
  virtual daw::Status post_for_later(MainThreadTask task) {
    return run_on_main_thread(std::move(task));
  }
};

inline constexpr std::string_view kMainLoopGone = "the main event loop has quit";

// Over GLib's default main context, the one the GTK main loop runs. No GTK needed: any loop
// on that context serves.
class GlibMainThreadDispatcher final : public MainThreadDispatcher {
 public:
  // On the thread that runs the main loop: it becomes the main thread.
  GlibMainThreadDispatcher() = default;

  bool is_main_thread() const override;
  daw::Status run_on_main_thread(MainThreadTask task) override;
  daw::Status post_for_later(MainThreadTask task) override;

  // The shell calls this once its main loop has returned: later posts from other threads
  // fail with kMainLoopGone instead of waiting in a context nobody runs. The main thread
  // itself still runs its tasks at once.
  void stop_accepting();
  bool accepting() const;

 private:
  // One road to the main loop for the whole program: an idle source per task.
  daw::vst3::GlibMainThreadExecutor executor_;
  // Held while a task is handed over, so that nothing is queued once stop_accepting returns.
  mutable std::mutex mutex_;
  bool accepting_ = true;
};

// The dispatcher of the running application; call it on the main thread. The plug-in
// retirement queue is built around it by its owner.
std::shared_ptr<GlibMainThreadDispatcher> build_main_thread_dispatcher();

// The VST3 host's executor, posting through `dispatcher`.
std::unique_ptr<daw::vst3::MainThreadExecutor> vst3_executor_over(
    std::shared_ptr<MainThreadDispatcher> dispatcher);

}  // namespace korvanel::platform
