#pragma once

// A long-lived worker thread that polls a stop flag between its turns, and its handle.
// Stopping the handle (which is also what dropping it does) sets the flag and joins the
// thread, once; a worker that ended by an exception is joined like any other and the
// exception is gone with it.

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "daw/core/expected.h"

namespace korvanel::bootstrap {

class WorkerThreadHandle {
 public:
  WorkerThreadHandle(std::shared_ptr<std::atomic<bool>> stop_flag, std::thread thread);
  WorkerThreadHandle(WorkerThreadHandle&& other) noexcept = default;
  WorkerThreadHandle& operator=(WorkerThreadHandle&&) = delete;
  WorkerThreadHandle(const WorkerThreadHandle&) = delete;
  WorkerThreadHandle& operator=(const WorkerThreadHandle&) = delete;
  ~WorkerThreadHandle();

  // Sets the stop flag and waits for the thread; a second call finds nothing to join.
  void stop();

 private:
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::thread thread_;
};

struct WorkerThreadName {
  // What the operating system shows (at most 15 bytes): "kvl-" and a short word.
  std::string_view os_name;
  // The start failure's text, before ": " and the system's reason
  // ("spawn korvanel-panic-monitor thread").
  std::string_view spawn_failure;
};

// Runs `body` on a new thread with the stop flag, which it must test at the top of each
// pass. Fails with the name's spawn-failure text when the system refuses the thread.
using WorkerBody = std::function<void(const std::atomic<bool>& stop)>;
daw::Result<WorkerThreadHandle> spawn_worker_thread(WorkerThreadName name,
                                                    std::shared_ptr<std::atomic<bool>> stop_flag,
                                                    WorkerBody body);

}  // namespace korvanel::bootstrap
