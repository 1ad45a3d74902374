#pragma once

// A fixed set of threads taking jobs from one queue in arrival order. Destruction runs every
// job already queued, then joins.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvanel/interface/dispatch/unique_function.h"

namespace korvanel::interface::dispatch {

class ThreadPool {
 public:
  using Job = UniqueFunction<void()>;

  // `os_name` is what the OS shows (at most 15 bytes, e.g. "kvl-task").
  ThreadPool(std::string os_name, std::size_t threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(Job job);
  // True on one of this pool's threads.
  bool on_pool_thread() const;
  std::size_t size() const { return threads_.size(); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace korvanel::interface::dispatch
