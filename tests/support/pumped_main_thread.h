#pragma once

// A main thread a test pumps by hand: the thread that built it is the main thread, and every
// post waits in a list until pump() runs it. It records how deep jobs nest.

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "korvanel/platform/main_thread_dispatcher.h"

namespace korvanel::testing {

class PumpedMainThread final : public platform::MainThreadDispatcher {
 public:
  bool is_main_thread() const override { return std::this_thread::get_id() == main_; }
  daw::Status run_on_main_thread(platform::MainThreadTask task) override {
    if (is_main_thread()) {
      run(std::move(task));
      return {};
    }
    return post_for_later(std::move(task));
  }
  daw::Status post_for_later(platform::MainThreadTask task) override {
    const std::lock_guard lock(mutex_);
    if (!accepting_) return daw::fail(std::string(platform::kMainLoopGone));
    tasks_.push_back(std::move(task));
    return {};
  }

  // Runs the waiting jobs one at a time, those they post included; answers how many ran.
  std::size_t pump() {
    std::size_t ran = 0;
    while (auto task = next()) {
      run(std::move(*task));
      ++ran;
    }
    return ran;
  }
  // Runs the first waiting job only; false when none waited.
  bool pump_one() {
    auto task = next();
    if (!task) return false;
    run(std::move(*task));
    return true;
  }
  std::size_t waiting() const {
    const std::lock_guard lock(mutex_);
    return tasks_.size();
  }
  void stop_accepting() {
    const std::lock_guard lock(mutex_);
    accepting_ = false;
  }
  int deepest = 0;

 private:
  std::optional<platform::MainThreadTask> next() {
    const std::lock_guard lock(mutex_);
    if (tasks_.empty()) return std::nullopt;
    platform::MainThreadTask task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
  }
  void run(platform::MainThreadTask task) {
    ++depth_;
    deepest = std::max(deepest, depth_);
    task.run();
    --depth_;
  }

  const std::thread::id main_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::deque<platform::MainThreadTask> tasks_;
  bool accepting_ = true;
  int depth_ = 0;
};

}  // namespace korvanel::testing
