/*
 * Starts named worker threads that test a shared stop flag, and wraps each thread in a handle.
 * Stopping the handle sets the flag and joins; the destructor does the same. The thread keeps its
 * own copy of the flag's pointer, so the flag outlives the handle's reset.
 */
#include "korvanel/bootstrap/worker_thread.h"

#include <pthread.h>

#include <string>
#include <system_error>
#include <utility>

namespace korvanel::bootstrap {

WorkerThreadHandle::WorkerThreadHandle(std::shared_ptr<std::atomic<bool>> stop_flag,
                                       std::thread thread)
    : stop_flag_(std::move(stop_flag)), thread_(std::move(thread)) {}

WorkerThreadHandle::~WorkerThreadHandle() {
  stop();
}

// Repeat calls do nothing more: after the first call the flag pointer is null and the thread is no
// longer joinable. A moved-from handle is already in that state.
void WorkerThreadHandle::stop() {
  if (stop_flag_) stop_flag_->store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
  stop_flag_.reset();
}

daw::Result<WorkerThreadHandle> spawn_worker_thread(WorkerThreadName name,
                                                    std::shared_ptr<std::atomic<bool>> stop_flag,
                                                    WorkerBody body) {
  std::thread thread;
  try {
    // std::thread throws std::system_error when the system refuses the thread; that error becomes
    // the failure result below.
    thread = std::thread(
        [os_name = std::string(name.os_name), flag = stop_flag, body = std::move(body)]() mutable {
          // The return value is ignored, so a name the system rejects leaves the thread with its
          // default name.
          pthread_setname_np(pthread_self(), os_name.c_str());
          try {
            body(*flag);
          } catch (...) {
            // The worker ends alone; whoever joins it carries on.
          }
          // Clearing the body releases its captures on the worker thread before it ends.
          body = nullptr;  // its captures go with the thread, not with the handle
        });
  } catch (const std::system_error& error) {
    return daw::fail(std::string(name.spawn_failure) + ": " + error.what());
  }
  return WorkerThreadHandle(std::move(stop_flag), std::move(thread));
}

}  // namespace korvanel::bootstrap
