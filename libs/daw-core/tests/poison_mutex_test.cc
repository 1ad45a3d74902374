/*
 * Tests for PoisonMutex, which pairs a value with a lock. lock() returns a result holding either a
 * guard to the data or an error message built from the mutex's name. A guard destroyed while an
 * exception unwinds marks the mutex poisoned. After that, lock() fails, and lock_ignoring_poison()
 * still reaches the data but leaves the mark in place.
 */
#include "daw/core/poison_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace daw {
namespace {

TEST(PoisonMutex, GuardsItsData) {
  PoisonMutex<std::vector<int>> state("engine state");
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        (*state.lock())->push_back(i);
    });
  }
  for (auto& writer : writers)
    writer.join();
  EXPECT_EQ((*state.lock())->size(), 4000u);
  EXPECT_FALSE(state.is_poisoned());
}

TEST(PoisonMutex, HolderUnwindingPoisonsIt) {
  PoisonMutex<int> state("project mirror state", 1);
  try {
    // The guard is moved out of the lock result and is destroyed by the stack unwinding from the
    // throw below, which is what sets the mark.
    auto guard = *state.lock();
    *guard = 2;
    throw std::runtime_error("half way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state.is_poisoned());
  auto again = state.lock();
  ASSERT_FALSE(again);
  // The error text is the name given at construction followed by " poisoned".
  EXPECT_EQ(again.error(), "project mirror state poisoned");
}

TEST(PoisonMutex, LockIgnoringPoisonStillReachesTheDataAndKeepsTheMark) {
  PoisonMutex<std::vector<int>> state("table", std::vector<int>{1, 2});
  try {
    auto guard = *state.lock();
    throw std::runtime_error("half way");
  } catch (const std::runtime_error&) {
  }
  (*state.lock_ignoring_poison()).clear();
  EXPECT_TRUE((*state.lock_ignoring_poison()).empty());
  EXPECT_TRUE(state.is_poisoned());
  // Writing through lock_ignoring_poison does not clear the mark, so a plain lock keeps failing.
  EXPECT_FALSE(state.lock());
}

TEST(PoisonMutex, LockTakenInsideACatchBlockIsNotPoisonedByIt) {
  PoisonMutex<int> state("host state", 0);
  try {
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
    auto guard = *state.lock();  // released normally, while no new exception is in flight
    *guard = 5;
  }
  EXPECT_FALSE(state.is_poisoned());
  // The write made inside the catch block is kept and is readable through a normal lock.
  EXPECT_EQ(**state.lock(), 5);
}

}  // namespace
}  // namespace daw
