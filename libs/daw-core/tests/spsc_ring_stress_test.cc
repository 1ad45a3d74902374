// Two threads through one ring and the reclaim backlog, long enough for a race to show. Built
// twice: in the ordinary test program and alone under ThreadSanitizer.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "daw/core/reclaim_backlog.h"
#include "daw/core/spsc_ring.h"

namespace daw {
namespace {

TEST(SpscRingStressTest, ItemsCrossInOrderWhileTheBacklogAbsorbsAFullRing) {
  constexpr int kItems = 30000;
  auto [producer, consumer] = SpscRing<std::unique_ptr<int>>::create(8);
  std::thread reader([&consumer = consumer] {
    int expected = 0;
    while (expected < kItems) {
      if (auto item = consumer.pop()) {
        ASSERT_EQ(**item, expected);
        ++expected;
      }
    }
  });
  // The writer never waits: what the ring refuses goes to the backlog, which is flushed
  // before every push, so the order stays.
  ReclaimBacklog<std::unique_ptr<int>, 256> backlog;
  for (int i = 0; i < kItems;) {
    backlog.flush_into(producer, backlog.length());
    if (backlog.length() == 0) {
      if (auto refused = producer.push(std::make_unique<int>(i))) {
        backlog.append(std::move(*refused));
      }
      ++i;
    }
  }
  while (backlog.length() != 0) backlog.flush_into(producer, backlog.length());
  reader.join();
}

}  // namespace
}  // namespace daw
