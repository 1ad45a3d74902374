#pragma once

// A point where a worker thread stops until the test lets it go, so a test can act while the
// worker is known to be inside a call:
//   worker:  gate.pass();                 // marks itself entered, then waits
//   test:    ASSERT_TRUE(gate.wait_entered()); ...; gate.release();

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvanel::testing {

class HeldGate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  // Whether a worker reached the gate within the time limit.
  bool wait_entered(std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

}  // namespace korvanel::testing
