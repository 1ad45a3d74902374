/*
 * Runs jobs on the thread that built the executor, while other threads post into a locked queue
 * that the main thread drains through pump. Calls made on the main thread run inline; after close,
 * posting fails and queued jobs are dropped.
 */
#include "daw/plugin_vst3/pumped_main_thread_executor.h"

#include <utility>

#include "daw/core/fatal.h"

namespace daw::vst3 {

PumpedMainThreadExecutor::PumpedMainThreadExecutor() : main_thread_(std::this_thread::get_id()) {}

PumpedMainThreadExecutor::~PumpedMainThreadExecutor() {
  close();
}

bool PumpedMainThreadExecutor::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

Status PumpedMainThreadExecutor::execute(MainThreadJob job) {
  if (is_main_thread()) {
    job.run();
    return {};
  }
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return fail("main-thread executor is closed");
    jobs_.push_back(std::move(job));
  }
  posted_.notify_all();
  return {};
}

std::size_t PumpedMainThreadExecutor::pump() {
  if (!is_main_thread()) fatal("PumpedMainThreadExecutor::pump called off the main thread");
  std::size_t ran = 0;
  while (true) {
    // Each job is taken out under the lock but run after the lock is released, so a job may post
    // more jobs, which this same loop then picks up.
    MainThreadJob job;
    {
      const std::lock_guard lock(mutex_);
      if (jobs_.empty()) return ran;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job.run();
    ++ran;
  }
}

std::size_t PumpedMainThreadExecutor::pump_within(std::chrono::nanoseconds limit) {
  {
    std::unique_lock lock(mutex_);
    // Waits at most limit for a job or for close, then drains whatever is queued; on timeout pump
    // finds nothing and returns 0.
    posted_.wait_for(lock, limit, [&] { return !jobs_.empty() || closed_; });
  }
  return pump();
}

void PumpedMainThreadExecutor::close() {
  std::deque<MainThreadJob> dropped;
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
  }
  posted_.notify_all();
  // `dropped` goes out of scope here, outside the lock: each job closes its channel.
}

std::size_t PumpedMainThreadExecutor::pending() const {
  const std::lock_guard lock(mutex_);
  return jobs_.size();
}

}  // namespace daw::vst3
