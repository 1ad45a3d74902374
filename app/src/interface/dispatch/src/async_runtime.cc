/*
 * Runs spawned coroutine tasks on a task pool and hands blocking work to a second pool, counting
 * live tasks so that destruction waits for them. spawn raises the count, wraps the Task in a
 * driver coroutine that frees its own frame, and posts the driver's first resume to a task thread.
 * The driver awaits the Task and then calls task_finished, which lowers the count and wakes the
 * destructor when it reaches zero. describe_panic turns a captured exception into failure text.
 */
#include "korvanel/interface/dispatch/async_runtime.h"

#include <typeinfo>

namespace korvanel::interface::dispatch {

// Owns a spawned task until it ends; its frame frees itself at the end.
struct DetachedTask {
  struct promise_type {
    DetachedTask get_return_object() noexcept {
      return DetachedTask{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    // Never suspending at the end lets the frame destroy itself when drive returns, so the handle
    // must not be used after that first resume.
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    // Task bodies answer their own failures; anything escaping one is a broken invariant.
    void unhandled_exception() const noexcept {
      daw::fatal("AsyncRuntime: an exception escaped a spawned task");
    }
  };
  std::coroutine_handle<promise_type> handle;

  // When the awaited Task ends, its final awaiter resumes this driver as its continuation, and the
  // driver then counts the task as finished.
  static DetachedTask drive(AsyncRuntime& runtime, Task<void> task) {
    co_await std::move(task);
    runtime.task_finished();
  }
};

AsyncRuntime::AsyncRuntime(std::size_t task_threads, std::size_t blocking_threads)
    : blocking_("kvl-blocking", blocking_threads), tasks_("kvl-task", task_threads) {}

// Blocks until every spawned task has reported back, before any member is destroyed.
AsyncRuntime::~AsyncRuntime() {
  std::unique_lock lock(live_mutex_);
  all_done_.wait(lock, [this] { return live_tasks_ == 0; });
}

void AsyncRuntime::spawn(Task<void> task) {
  {
    std::lock_guard lock(live_mutex_);
    // The count rises before the driver exists, so the destructor cannot see zero between spawn
    // and the task's first step.
    ++live_tasks_;
  }
  DetachedTask driver = DetachedTask::drive(*this, std::move(task));
  // The driver starts suspended, so none of the task runs on the calling thread.
  resume_on_task_thread(driver.handle);
}

void AsyncRuntime::resume_on_task_thread(std::coroutine_handle<> coroutine) {
  tasks_.post([coroutine] { coroutine.resume(); });
}

void AsyncRuntime::post_blocking(UniqueFunction<void()> job) {
  blocking_.post(std::move(job));
}

void AsyncRuntime::task_finished() {
  std::lock_guard lock(live_mutex_);
  if (--live_tasks_ == 0) all_done_.notify_all();
}

// For example, id 7 with std::runtime_error("boom") gives `task 7 panicked with message "boom"`,
// while an exception not derived from std::exception gives just `task 7 panicked`.
std::string describe_panic(std::uint64_t job_id, const std::exception_ptr& error) {
  std::string text = "task " + std::to_string(job_id) + " panicked";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    text += " with message \"";
    text += exception.what();
    text += '"';
  } catch (...) {
  }
  return text;
}

}  // namespace korvanel::interface::dispatch
