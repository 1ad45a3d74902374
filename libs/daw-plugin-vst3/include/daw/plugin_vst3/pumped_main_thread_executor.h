#pragma once

// A main-thread executor for tests: the thread that builds it is the main thread, posted
// jobs wait in a queue until that thread pumps them. Closing it (or destroying it) drops the
// waiting jobs unrun, as an event loop that has ended would; later posts then fail with
// "main-thread executor is closed".

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

#include "daw/plugin_vst3/main_thread.h"

namespace daw::vst3 {

class PumpedMainThreadExecutor final : public MainThreadExecutor {
 public:
  PumpedMainThreadExecutor();
  ~PumpedMainThreadExecutor() override;
  PumpedMainThreadExecutor(const PumpedMainThreadExecutor&) = delete;
  PumpedMainThreadExecutor& operator=(const PumpedMainThreadExecutor&) = delete;

  bool is_main_thread() const override;
  Status execute(MainThreadJob job) override;

  // Runs every job posted so far; only the main thread may pump. Gives how many ran.
  std::size_t pump();
  // Waits up to `limit` for a job to be posted, then pumps. Gives how many ran.
  std::size_t pump_within(std::chrono::nanoseconds limit);
  // Refuses later posts and drops the waiting jobs without running them.
  void close();
  std::size_t pending() const;

 private:
  const std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<MainThreadJob> jobs_;
  bool closed_ = false;
};

}  // namespace daw::vst3
