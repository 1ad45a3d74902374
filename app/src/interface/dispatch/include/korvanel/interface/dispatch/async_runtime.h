#pragma once

// The async task runtime: detached tasks on a fixed pool of task threads, and blocking
// workers, a second fixed pool, for closures that may block on channels, locks and files.
// A task awaits a blocking closure without holding its thread: the closure runs on a worker,
// then the task continues on a task thread.
//
// A closure that throws has "panicked"; the await then yields the runtime's description
// of that failure ("task 7 panicked with message \"...\"") in place of the closure's result.

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "daw/core/expected.h"
#include "korvanel/interface/dispatch/task.h"
#include "korvanel/interface/dispatch/thread_pool.h"
#include "korvanel/interface/dispatch/unique_function.h"

namespace korvanel::interface::dispatch {

// What a blocking closure came to: its own result, or the runtime's failure description.
template <typename R>
using JobOutcome = daw::Expected<R, std::string>;

class AsyncRuntime {
 public:
  AsyncRuntime(std::size_t task_threads, std::size_t blocking_threads);
  // Waits until every spawned task has finished, then stops both pools.
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Starts `task` on a task thread; nobody waits for it or cancels it.
  void spawn(Task<void> task);
  // Continues a suspended coroutine on a task thread.
  void resume_on_task_thread(std::coroutine_handle<> coroutine);
  void post_blocking(UniqueFunction<void()> job);

  bool on_task_thread() const { return tasks_.on_pool_thread(); }
  bool on_blocking_thread() const { return blocking_.on_pool_thread(); }
  std::uint64_t next_job_id() { return next_job_id_.fetch_add(1, std::memory_order_relaxed); }

  // Runs `closure` on a blocking worker: `co_await runtime.blocking(closure)` gives a
  // JobOutcome of the closure's result.
  template <typename F>
  auto blocking(F closure);

 private:
  friend struct DetachedTask;
  void task_finished();

  std::mutex live_mutex_;
  std::condition_variable all_done_;
  std::size_t live_tasks_ = 0;
  std::atomic<std::uint64_t> next_job_id_{1};
  // Declared in this order so that the task threads stop first.
  ThreadPool blocking_;
  ThreadPool tasks_;
};

// The description of a closure that threw, for the job with `job_id`.
std::string describe_panic(std::uint64_t job_id, const std::exception_ptr& error);

template <typename R>
class BlockingCall {
 public:
  BlockingCall(AsyncRuntime& runtime, UniqueFunction<R()> closure)
      : runtime_(runtime), closure_(std::move(closure)), job_id_(runtime.next_job_id()) {}
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiter) {
    runtime_.post_blocking([this, awaiter] {
      try {
        if constexpr (std::is_void_v<R>) {
          closure_();
        } else {
          result_.emplace(closure_());
        }
      } catch (...) {
        failure_ = describe_panic(job_id_, std::current_exception());
      }
      runtime_.resume_on_task_thread(awaiter);
    });
  }
  JobOutcome<R> await_resume() {
    if (failure_) return daw::fail(std::move(*failure_));
    if constexpr (std::is_void_v<R>) {
      return {};
    } else {
      return std::move(*result_);
    }
  }

 private:
  AsyncRuntime& runtime_;
  UniqueFunction<R()> closure_;
  std::uint64_t job_id_;
  std::conditional_t<std::is_void_v<R>, std::monostate, std::optional<R>> result_{};
  std::optional<std::string> failure_;
};

template <typename F>
auto AsyncRuntime::blocking(F closure) {
  using R = std::invoke_result_t<F&>;
  return BlockingCall<R>(*this, UniqueFunction<R()>(std::move(closure)));
}

// A blocking job with a failure text: the closure's own result (a daw::Status or
// daw::Result) passes through unchanged; a panic becomes `failure_prefix` followed by the
// runtime's description. `failure_prefix` must outlive the job (a constant).
template <typename R>
Task<R> run_blocking_job(AsyncRuntime& runtime, std::string_view failure_prefix,
                         UniqueFunction<R()> closure) {
  BlockingCall<R> call(runtime, std::move(closure));
  JobOutcome<R> outcome = co_await call;
  if (!outcome) {
    std::string text(failure_prefix);
    text += outcome.error();
    co_return daw::fail(std::move(text));
  }
  co_return std::move(outcome).value();
}

}  // namespace korvanel::interface::dispatch
