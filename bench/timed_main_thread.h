#pragma once

// The application's main-thread dispatcher on a GLib loop of a thread of its own, as the
// plug-in benchmarks' main thread: it times every job it runs.

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "korvanel/platform/main_thread_dispatcher.h"

namespace korvanel::bench {

class TimedMainThread final : public korvanel::platform::MainThreadDispatcher {
 public:
  TimedMainThread() {
    thread_ = std::thread([this] {
      auto built = korvanel::platform::build_main_thread_dispatcher();
      loop_ = g_main_loop_new(nullptr, FALSE);
      {
        const std::lock_guard lock(mutex_);
        inner_ = built;
      }
      ready_.notify_all();
      g_main_loop_run(loop_);
    });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return inner_ != nullptr; });
  }
  ~TimedMainThread() override {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
  }

  bool is_main_thread() const override { return inner_->is_main_thread(); }
  daw::Status run_on_main_thread(korvanel::platform::MainThreadTask task) override {
    return inner_->run_on_main_thread(timed(std::move(task)));
  }
  daw::Status post_for_later(korvanel::platform::MainThreadTask task) override {
    return inner_->post_for_later(timed(std::move(task)));
  }
  double longest_job_us() const { return longest_us_.load(); }

 private:
  korvanel::platform::MainThreadTask timed(korvanel::platform::MainThreadTask task) {
    return korvanel::platform::MainThreadTask([this, task = std::move(task)]() mutable {
      const auto start = std::chrono::steady_clock::now();
      task.run();
      const double us = std::chrono::duration<double, std::micro>(
                            std::chrono::steady_clock::now() - start)
                            .count();
      double seen = longest_us_.load();
      while (us > seen && !longest_us_.compare_exchange_weak(seen, us)) {
      }
    });
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::shared_ptr<korvanel::platform::GlibMainThreadDispatcher> inner_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::atomic<double> longest_us_{0};
};

}  // namespace korvanel::bench
