#include "realtime_guard.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using korvanel::testing::RealtimeGuard;

TEST(RealtimeGuard, CountsAllocationsAndFreesOnItsThread) {
  RealtimeGuard guard;
  {
    std::vector<int> values(16);
    values[3] = 1;
  }
  auto shared = std::make_shared<int>(5);
  shared.reset();
  EXPECT_EQ(guard.allocations(), 2u);
  EXPECT_EQ(guard.deallocations(), 2u);
  EXPECT_EQ(guard.violations(), 4u);
}

TEST(RealtimeGuard, CountsMutexLocks) {
  std::mutex mutex;
  RealtimeGuard guard;
  { std::lock_guard lock(mutex); }
  { std::unique_lock lock(mutex); }
  EXPECT_EQ(guard.locks(), 2u);
  EXPECT_EQ(guard.allocations(), 0u);
}

TEST(RealtimeGuard, SeesNothingFromRealtimeSafeCode) {
  std::vector<float> buffer(256, 0.5f);
  RealtimeGuard guard;
  float sum = 0.0f;
  for (float& sample : buffer) {
    sample *= 0.5f;
    sum += sample;
  }
  buffer.clear();  // keeps its storage
  buffer.resize(128);
  EXPECT_EQ(sum, 64.0f);
  EXPECT_EQ(guard.violations(), 0u);
}

TEST(RealtimeGuard, IgnoresOtherThreads) {
  RealtimeGuard guard;
  const std::size_t before = guard.allocations();
  std::size_t seen_on_worker = 0;
  // Creating the thread allocates on this thread; what the worker does must not count here.
  std::thread worker([&] {
    std::vector<int> values(1000);
    std::mutex mutex;
    std::lock_guard lock(mutex);
    seen_on_worker = values.size();
  });
  worker.join();
  const std::size_t from_thread_start = guard.allocations() - before;
  EXPECT_EQ(seen_on_worker, 1000u);
  EXPECT_LE(from_thread_start, 1u);
}

TEST(RealtimeGuard, NestedGuardsCountIndependently) {
  RealtimeGuard outer;
  auto first = std::make_unique<int>(1);
  {
    RealtimeGuard inner;
    auto second = std::make_unique<int>(2);
    EXPECT_EQ(inner.allocations(), 1u);
  }
  EXPECT_EQ(outer.allocations(), 2u);
}
