/*
 * Tests for SpscRing, a fixed-size queue for one producer and one consumer, created as a producer
 * and consumer pair. push returns nullopt on success or hands the item back when the ring is full.
 * pop and peek return nothing when it is empty, and items still inside are destroyed with the
 * ring. The ReclaimBacklog tests show a local store that flushes its newest items into the
 * producer first and takes a new item only while enough of its slots stay free.
 */
#include "daw/core/spsc_ring.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "realtime_guard.h"

namespace daw {
namespace {

TEST(SpscRingTest, AllSlotsAreUsableAndPositionsWrap) {
  auto [producer, consumer] = SpscRing<int>::create(4);
  EXPECT_EQ(consumer.pop(), std::nullopt);
  int next_in = 0;
  int next_out = 0;
  // Several rounds take both positions through 7 and back to 0.
  for (int round = 0; round < 5; ++round) {
    // All four pushes succeed, so every slot is usable and no slot is kept empty to tell full from
    // empty.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(producer.push(next_in++), std::nullopt);
    ASSERT_EQ(producer.push(99), 99) << "a full ring refuses and gives the item back";
    ASSERT_EQ(consumer.pop(), next_out++);
    // One pop frees one slot, so the next push fits again and the ring is full once more with both
    // positions moved on by one.
    ASSERT_EQ(producer.push(next_in++), std::nullopt);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(consumer.pop(), next_out++);
    ASSERT_EQ(consumer.pop(), std::nullopt);
  }
}

TEST(SpscRingTest, PeekShowsTheNextItemWithoutTakingIt) {
  auto [producer, consumer] = SpscRing<int>::create(2);
  // peek returns a pointer to the next item, or nullptr when the ring is empty.
  EXPECT_EQ(consumer.peek(), nullptr);
  ASSERT_EQ(producer.push(1), std::nullopt);
  ASSERT_EQ(producer.push(2), std::nullopt);
  ASSERT_NE(consumer.peek(), nullptr);
  EXPECT_EQ(*consumer.peek(), 1);
  EXPECT_EQ(producer.push(3), 3) << "a peeked item still holds its slot";
  EXPECT_EQ(consumer.pop(), 1);
  EXPECT_EQ(*consumer.peek(), 2);
  EXPECT_EQ(consumer.pop(), 2);
  EXPECT_EQ(consumer.peek(), nullptr);
}

TEST(SpscRingTest, PushAndPopNeitherAllocateNorLock) {
  auto [producer, consumer] = SpscRing<std::unique_ptr<int>>::create(8);
  // The item is allocated before the guard exists, and popped is destroyed only after the guard's
  // scope ends, so neither allocation nor freeing is counted.
  auto item = std::make_unique<int>(3);
  std::unique_ptr<int> popped;
  {
    korvanel::testing::RealtimeGuard guard;
    EXPECT_EQ(producer.push(std::move(item)), std::nullopt);
    popped = *consumer.pop();
    EXPECT_EQ(guard.violations(), 0u);
  }
  EXPECT_EQ(*popped, 3);
}

TEST(SpscRingTest, ItemsLeftInTheRingAreDroppedWithTheLastEnd) {
  auto counter = std::make_shared<int>(0);
  {
    auto [producer, consumer] = SpscRing<std::shared_ptr<int>>::create(4);
    producer.push(counter);
    producer.push(counter);
    // The local counter plus the two copies held in the ring make three owners.
    EXPECT_EQ(counter.use_count(), 3);
  }
  // Once both ends are destroyed, the two copies left in the ring are released.
  EXPECT_EQ(counter.use_count(), 1);
}

TEST(SpscRingTest, TwoThreadsPassEveryItemInOrder) {
  constexpr int kItems = 200000;
  auto [producer, consumer] = SpscRing<int>::create(16);
  std::thread writer([&producer = producer] {
    for (int i = 0; i < kItems;) {
      // A full ring hands the item back as a non-empty optional, so i advances only on success and
      // the writer keeps retrying until there is room.
      if (!producer.push(i)) ++i;
    }
  });
  int expected = 0;
  while (expected < kItems) {
    if (auto item = consumer.pop()) {
      ASSERT_EQ(*item, expected);
      ++expected;
    }
  }
  writer.join();
  // Once every item has been read, nothing is left in the ring.
  EXPECT_EQ(consumer.pop(), std::nullopt);
}

}  // namespace
}  // namespace daw

#include "daw/core/reclaim_backlog.h"

namespace daw {
namespace {

TEST(ReclaimBacklogTest, KeepsItemsUnlessOnlyTheReserveIsLeft) {
  // A capacity of 1 filled by a single push means every later item stays in the backlog.
  auto [producer, consumer] = SpscRing<int>::create(1);
  ASSERT_EQ(producer.push(0), std::nullopt);  // the ring is full from here on
  ReclaimBacklog<int, 256> backlog;
  for (int i = 0; i < 250; ++i) backlog.append(i);
  // With 250 of 256 backlog slots used, 6 are free: the item is refused with a reserve of 8 and
  // taken with a reserve of 5.
  EXPECT_EQ(backlog.push_with_reserve(producer, 999, 8), 999) << "6 free slots, reserve 8";
  EXPECT_EQ(backlog.push_with_reserve(producer, 999, 5), std::nullopt);
  EXPECT_EQ(backlog.length(), 251u);
}

TEST(ReclaimBacklogTest, FlushesNewestFirstUntilTheRingIsFull) {
  auto [producer, consumer] = SpscRing<int>::create(2);
  ReclaimBacklog<int, 8> backlog;
  for (int i = 1; i <= 5; ++i) backlog.append(i);
  korvanel::testing::RealtimeGuard guard;
  // The ring has room for two, so the newest items 5 and 4 go in and items 1 to 3 stay in the
  // backlog.
  backlog.flush_into(producer, backlog.length());
  EXPECT_EQ(guard.violations(), 0u);
  EXPECT_EQ(backlog.length(), 3u) << "the first three stay in place";
  EXPECT_EQ(consumer.pop(), 5);
  EXPECT_EQ(consumer.pop(), 4);
  // The two pops freed both ring slots, so this flush moves 3 and 2 and leaves 1 behind.
  backlog.flush_into(producer, backlog.length());
  EXPECT_EQ(consumer.pop(), 3);
  EXPECT_EQ(consumer.pop(), 2);
  EXPECT_EQ(backlog.length(), 1u);
}

}  // namespace
}  // namespace daw
