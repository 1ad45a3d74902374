/*
 * Checks PluginLatencyRegistry's insert, bypass, remove and clear rules, including behaviour under
 * a poisoned lock. It also checks PluginInstanceMap's operation gate: its lock serialises callers
 * and advance_operation_sequence hands out numbers from 1 upward. The gate test runs six threads
 * of 2000 operations each, then checks for no overlap, no repeated number and a final count of
 * 12000.
 */
#include "korvanel/plugin_instances/plugin_latency_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "registries_test_access.h"

namespace korvanel::plugin_instances {
namespace {

TEST(PluginLatencyRegistry, InsertBypassReinsertAndEffectiveLatency) {
  PluginLatencyRegistry registry;
  // No record reads as 0.
  EXPECT_EQ(registry.effective_latency(7), 0u);
  registry.insert(7, 512);
  EXPECT_EQ(registry.effective_latency(7), 512u);
  registry.set_bypassed(7, true);
  // record shows the latency is kept under bypass; only effective_latency drops to 0.
  EXPECT_EQ(registry.record(7), (PluginLatencyRecord{512, true}));
  EXPECT_EQ(registry.effective_latency(7), 0u);
  registry.set_bypassed(7, false);
  EXPECT_EQ(registry.effective_latency(7), 512u);
  registry.set_bypassed(7, true);
  // A second insert starts afresh, not bypassed.
  registry.insert(7, 512);
  EXPECT_EQ(registry.record(7), (PluginLatencyRecord{512, false}));
  EXPECT_EQ(registry.effective_latency(7), 512u);

  // No record is made by a bypass.
  registry.set_bypassed(8, true);
  EXPECT_EQ(registry.record(8), std::nullopt);
  EXPECT_EQ(registry.effective_latency(8), 0u);

  registry.insert(9, 64);
  // Removing 7 leaves 9 untouched.
  registry.remove(7);
  EXPECT_EQ(registry.record(7), std::nullopt);
  EXPECT_EQ(registry.effective_latency(9), 64u);
  registry.clear();
  EXPECT_EQ(registry.record(9), std::nullopt);
}

TEST(PluginLatencyRegistry, PoisonedWritesNothingAndReadsZeroButClears) {
  PluginLatencyRegistry registry;
  registry.insert(7, 512);
  PluginRegistriesTestAccess::poison(registry);
  // With the lock poisoned, insert, set_bypassed and remove are all skipped.
  registry.insert(8, 256);
  registry.set_bypassed(7, true);
  registry.remove(7);
  // 7's record still holds 512 unbypassed, but reads fail under poison and report 0.
  EXPECT_EQ(registry.effective_latency(7), 0u);
  EXPECT_EQ(registry.record(8), std::nullopt);
  registry.clear();  // taken over, no failure
  EXPECT_EQ(registry.effective_latency(7), 0u);
}

// Several threads take the gate and draw sequence numbers: never two inside at once, every
// number drawn once, and the sequence ends at the number of operations.
TEST(PluginOperationGate, SerialisesOperationsAndNumbersEachOnce) {
  PluginInstanceMap map;
  constexpr int kThreads = 6;
  constexpr int kOperations = 2000;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::vector<std::uint64_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kOperations; ++i) {
        auto gate = map.operation_gate().lock();
        ASSERT_TRUE(gate);
        // inside must be 0 on entry; any other value means two threads held the gate at once.
        if (inside.fetch_add(1) != 0) overlapped = true;
        drawn[t].push_back(map.advance_operation_sequence());
        // Work under the gate, as an operation does.
        map.register_effect(static_cast<std::uint64_t>(t) * kOperations + i + 4096,
                            daw::plugin::Vst3PluginIdentifier{}, 1);
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();

  EXPECT_FALSE(overlapped);
  EXPECT_EQ(map.operation_sequence(), std::uint64_t{kThreads} * kOperations);
  std::vector<std::uint64_t> all;
  for (const auto& numbers : drawn) {
    // Each thread's own numbers rise, since it draws them one after another.
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    all.insert(all.end(), numbers.begin(), numbers.end());
  }
  std::sort(all.begin(), all.end());
  // After sorting, no equal neighbours means no number was drawn twice. With 12000 draws and the
  // ends at 1 and 12000, each number appears exactly once.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.front(), 1u);
  EXPECT_EQ(all.back(), std::uint64_t{kThreads} * kOperations);
  EXPECT_EQ(map.effect_chain_ids(1)->size(), std::size_t{kThreads} * kOperations);
}

TEST(PluginOperationGate, APoisonedGateIsReportedOrTakenOver) {
  PluginInstanceMap map;
  PluginRegistriesTestAccess::poison(map, MapLock::operation_gate);
  auto gate = map.operation_gate().lock();
  ASSERT_FALSE(gate);
  EXPECT_EQ(gate.error(), "plugin operation gate poisoned");
  // The guard from lock_ignoring_poison is held in taken, and the sequence still starts at 1.
  auto taken = map.operation_gate().lock_ignoring_poison();
  EXPECT_EQ(map.advance_operation_sequence(), 1u);
}

}  // namespace
}  // namespace korvanel::plugin_instances
