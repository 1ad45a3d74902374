/*
 * Implements the GLib dispatcher and adapts any MainThreadDispatcher to the VST3 host's executor
 * interface. run_on_main_thread runs a task in place when the caller is the main thread. Otherwise
 * it takes mutex_, checks accepting_ and hands the task to executor_ while still holding the lock.
 * post_for_later skips the in-place branch and always queues through executor_.post.
 * stop_accepting clears the flag under the same mutex.
 */
#include "korvanel/platform/main_thread_dispatcher.h"

#include <string>
#include <utility>

namespace korvanel::platform {
namespace {

// Lets the VST3 host's dispatch go through a dispatcher, so it also gets the in-place run and the
// refusal after stop_accepting. The dispatcher is held shared, so it lives as long as this
// executor.
class DispatcherExecutor final : public daw::vst3::MainThreadExecutor {
 public:
  explicit DispatcherExecutor(std::shared_ptr<MainThreadDispatcher> dispatcher)
      : dispatcher_(std::move(dispatcher)) {}

  bool is_main_thread() const override { return dispatcher_->is_main_thread(); }
  daw::Status execute(daw::vst3::MainThreadJob job) override {
    return dispatcher_->run_on_main_thread(std::move(job));
  }

 private:
  std::shared_ptr<MainThreadDispatcher> dispatcher_;
};

}  // namespace

bool GlibMainThreadDispatcher::is_main_thread() const {
  return executor_.is_main_thread();
}

daw::Status GlibMainThreadDispatcher::run_on_main_thread(MainThreadTask task) {
  // The main-thread check comes first and takes no lock, so the main thread still runs tasks after
  // stop_accepting.
  if (is_main_thread()) {
    task.run();
    return {};
  }
  // The lock stays held through executor_.execute, so a concurrent stop_accepting waits for this
  // handover to finish. Nothing is queued once stop_accepting has returned.
  std::unique_lock lock(mutex_);
  if (!accepting_) {
    lock.unlock();
    return daw::fail(std::string(kMainLoopGone));  // the task dies here, unrun
  }
  return executor_.execute(std::move(task));
}

// There is no is_main_thread branch here: even on the main thread the task waits for a later turn
// of the loop. This lets a task post its own next step without nesting it.
daw::Status GlibMainThreadDispatcher::post_for_later(MainThreadTask task) {
  std::unique_lock lock(mutex_);
  if (!accepting_) {
    lock.unlock();
    return daw::fail(std::string(kMainLoopGone));
  }
  return executor_.post(std::move(task));
}

void GlibMainThreadDispatcher::stop_accepting() {
  // Sharing mutex_ with the posting paths is what makes the flag change wait for any handover in
  // progress.
  const std::lock_guard lock(mutex_);
  accepting_ = false;
}

bool GlibMainThreadDispatcher::accepting() const {
  const std::lock_guard lock(mutex_);
  return accepting_;
}

std::shared_ptr<GlibMainThreadDispatcher> build_main_thread_dispatcher() {
  return std::make_shared<GlibMainThreadDispatcher>();
}

std::unique_ptr<daw::vst3::MainThreadExecutor> vst3_executor_over(
    std::shared_ptr<MainThreadDispatcher> dispatcher) {
  return std::make_unique<DispatcherExecutor>(std::move(dispatcher));
}

}  // namespace korvanel::platform
