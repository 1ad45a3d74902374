#include "korvanel/interface/dispatch/thread_pool.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "daw/core/fatal.h"

namespace korvanel::interface::dispatch {
namespace {

thread_local const ThreadPool* current_pool = nullptr;

}  // namespace

ThreadPool::ThreadPool(std::string os_name, std::size_t threads) {
  if (threads == 0) daw::fatal("ThreadPool: a pool needs at least one thread");
  os_name.resize(std::min<std::size_t>(os_name.size(), 15));
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, os_name] {
      pthread_setname_np(pthread_self(), os_name.c_str());
      current_pool = this;
      work();
    });
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }
  for (std::thread& thread : threads_)
    thread.join();
}

// Notifies under the lock: a job may end the pool's last task, after which the owner destroys
// the pool; a notify after the unlock could then touch a destroyed condition variable. The
// destructor takes the same lock first, so it cannot pass a post that is still notifying.
void ThreadPool::post(Job job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  wake_.notify_one();
}

bool ThreadPool::on_pool_thread() const {
  return current_pool == this;
}

void ThreadPool::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and nothing left to run
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace korvanel::interface::dispatch
