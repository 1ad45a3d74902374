#include "daw/core/sample_ring.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace daw {
namespace {

std::vector<float> ramp(std::size_t count, float from = 0.0f) {
  std::vector<float> values(count);
  std::iota(values.begin(), values.end(), from);
  return values;
}

TEST(SampleRingTest, RunsCrossTheEndOfTheBufferInOrder) {
  auto [producer, consumer] = SampleRing::create(8);
  std::vector<float> out(8, -1.0f);
  ASSERT_EQ(producer.write(ramp(6)), 6u);
  ASSERT_EQ(consumer.read(std::span(out).first(5)), 5u);
  // Five free slots known to the producer's cache only after a refresh: 6 + 7 wraps.
  ASSERT_EQ(producer.write(ramp(7, 6.0f)), 7u);
  EXPECT_EQ(consumer.read(out), 8u);
  EXPECT_EQ(out, ramp(8, 5.0f));
  EXPECT_EQ(consumer.read(out), 0u);
}

TEST(SampleRingTest, AFullRingTakesWhatFitsAndDropsTheRest) {
  auto [producer, consumer] = SampleRing::create(8);
  EXPECT_EQ(producer.write(ramp(5)), 5u);
  EXPECT_EQ(producer.write(ramp(5, 5.0f)), 3u);
  EXPECT_EQ(producer.write(ramp(1)), 0u);
  std::vector<float> out(10);
  ASSERT_EQ(consumer.read(out), 8u);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 8), ramp(8));
}

TEST(SampleRingTest, OnlyWholeFramesAreWrittenWhenTheRingIsNearlyFull) {
  // Three-channel frames in an 8-sample ring: two frames fit, the third would split.
  auto [producer, consumer] = SampleRing::create(8);
  EXPECT_EQ(producer.write(ramp(9), 3), 6u);
  std::vector<float> out(3);
  ASSERT_EQ(consumer.read(out), 3u);
  EXPECT_EQ(producer.write(ramp(6, 100.0f), 3), 3u);
  std::vector<float> rest(6);
  ASSERT_EQ(consumer.read(rest), 6u);
  EXPECT_EQ(rest, (std::vector<float>{3, 4, 5, 100, 101, 102}));
}

// The mark counts every frame offered before it, dropped ones too, so that a reader which
// fills drops with silence finds the marked frame at that index of what it read.
TEST(SampleRingTest, TheFirstFrameMarkCountsTheFramesOfferedBeforeIt) {
  auto [producer, consumer] = SampleRing::create(8);
  EXPECT_EQ(consumer.mark(), std::nullopt);
  ASSERT_EQ(producer.write(ramp(6), 2), 6u);  // 3 frames
  ASSERT_EQ(producer.write(ramp(6), 2), 2u);  // 1 written, 2 dropped
  producer.note_dropped(4);                   // a skipped block
  EXPECT_FALSE(producer.marked());
  producer.mark_next_frame(1000);
  EXPECT_TRUE(producer.marked());
  producer.mark_next_frame(2000);  // ignored
  EXPECT_EQ(consumer.mark(), (SampleRing::FrameMark{10, 1000}));
  EXPECT_EQ(consumer.take_dropped_frames(), 6u);
}

TEST(SampleRingTest, EachEndReadsTheOtherOnlyWhenItsCacheFallsShort) {
  auto [producer, consumer] = SampleRing::create(16);
  EXPECT_EQ(consumer.available(), 0u);
  producer.write(ramp(4));
  EXPECT_EQ(consumer.available(), 0u);  // not refreshed yet
  EXPECT_EQ(consumer.refresh(), 4u);
  std::vector<float> out(2);
  consumer.read(out);
  EXPECT_EQ(consumer.available(), 2u);
  EXPECT_EQ(producer.free_space(), 12u);  // the consumer's read is not seen yet
  producer.write(ramp(14));               // does not fit the cache: refreshed once
  EXPECT_EQ(producer.free_space(), 0u);
}

TEST(SampleRingTest, TwoThreadsMoveEverySampleInOrder) {
  constexpr std::size_t kSamples = 200000;
  auto [producer, consumer] = SampleRing::create(64);
  std::thread reader([&consumer = consumer] {
    std::vector<float> out(24);
    float expected = 0.0f;
    while (expected < static_cast<float>(kSamples)) {
      const std::size_t n = consumer.read(out);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(out[i], expected);
        expected += 1.0f;
      }
    }
  });
  const std::vector<float> all = ramp(kSamples);
  std::size_t sent = 0;
  while (sent < kSamples) {
    const std::size_t run = std::min<std::size_t>(40, kSamples - sent);
    sent += producer.write(std::span(all).subspan(sent, run));
  }
  reader.join();
}

}  // namespace
}  // namespace daw
