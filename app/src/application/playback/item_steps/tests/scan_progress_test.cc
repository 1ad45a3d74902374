/*
 * Tests the scan progress forwarder against a small publisher that keeps a run counter, a shutdown
 * flag and the last stored progress under one mutex. Reports from a replaced run, or made after
 * shutdown, must neither be stored nor reach the callback. A forwarder with no callback still
 * stores progress.
 */
#include "korvanel/item_steps/scan_progress.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace korvanel::item_steps {
namespace {

// The scan service's bookkeeping as far as progress goes: the current run, a shutdown flag
// and the last progress stored, under one lock.
class ScanState final : public ScanProgressPublisher {
 public:
  // Starts a new run. Its id is the incremented counter, so every earlier id stops being current.
  std::uint64_t begin_run() {
    std::lock_guard lock(mutex_);
    return ++current_run_;
  }
  void shut_down() {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
  }
  bool publish_progress_if_current(std::uint64_t run_id, std::uint64_t completed,
                                   std::uint64_t total) override {
    std::lock_guard lock(mutex_);
    // Refuses stale runs and every report after shut_down, leaving the stored pair as it was.
    if (run_id != current_run_ || shutting_down_) return false;
    stored_ = {completed, total};
    return true;
  }
  std::pair<std::uint64_t, std::uint64_t> stored() {
    std::lock_guard lock(mutex_);
    return stored_;
  }

 private:
  std::mutex mutex_;
  std::uint64_t current_run_ = 0;
  bool shutting_down_ = false;
  std::pair<std::uint64_t, std::uint64_t> stored_{};
};

using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(ScanProgressForwarder, OnlyTheCurrentRunReachesTheCallback) {
  auto state = std::make_shared<ScanState>();
  Pairs first_seen, second_seen;
  const std::uint64_t first = state->begin_run();
  auto first_progress = make_scan_progress_forwarder(
      state, first, [&](std::uint64_t c, std::uint64_t t) { first_seen.emplace_back(c, t); });
  first_progress(1, 4);
  EXPECT_EQ(state->stored(), std::make_pair(std::uint64_t{1}, std::uint64_t{4}));

  // A newer scan replaces the run; the old scan keeps reporting on its own thread.
  const std::uint64_t second = state->begin_run();
  auto second_progress = make_scan_progress_forwarder(
      state, second, [&](std::uint64_t c, std::uint64_t t) { second_seen.emplace_back(c, t); });
  // The old forwarder reports from another thread, and the mutex serializes its refused calls
  // against the stored pair. The join makes the checks below see every one of them.
  std::thread old_scan([&] {
    for (std::uint64_t i = 2; i <= 4; ++i)
      first_progress(i, 4);
  });
  old_scan.join();
  second_progress(1, 9);
  EXPECT_EQ(first_seen, (Pairs{{1, 4}}));
  EXPECT_EQ(second_seen, (Pairs{{1, 9}}));
  EXPECT_EQ(state->stored(), std::make_pair(std::uint64_t{1}, std::uint64_t{9}));

  state->shut_down();
  // After shutdown even the current run is refused, so neither the callback nor the stored pair
  // changes.
  second_progress(2, 9);
  EXPECT_EQ(second_seen, (Pairs{{1, 9}}));
  EXPECT_EQ(state->stored(), std::make_pair(std::uint64_t{1}, std::uint64_t{9}));
}

TEST(ScanProgressForwarder, WithoutACallbackStillPublishes) {
  auto state = std::make_shared<ScanState>();
  const std::uint64_t run = state->begin_run();
  auto progress = make_scan_progress_forwarder(state, run, nullptr);
  progress(3, 5);
  EXPECT_EQ(state->stored(), std::make_pair(std::uint64_t{3}, std::uint64_t{5}));
}

}  // namespace
}  // namespace korvanel::item_steps
