/*
 * Tests that DelayLine holds samples back by two samples per requested frame and carries them
 * across blocks. They also check that a zero delay changes nothing and that the longest delay is
 * the ring size less two. Further cases cover silencing output that is already waiting, and that
 * `feed` leaves the same history a delay would.
 */
#include "daw/audio_api/delay_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace daw {
namespace {

// Values run 1, 2, 3, … so no input sample is zero, and every zero in the output must come from
// the line.
std::vector<float> counting(std::size_t samples) {
  std::vector<float> values(samples);
  std::iota(values.begin(), values.end(), 1.0f);
  return values;
}

TEST(DelayLineTest, DelaysByTwiceTheFramesInSamples) {
  DelayLine line;
  auto block = counting(1024);
  line.delay(block, 256);
  for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(block[i], 0.0f) << i;
  // With 256 frames the shift is 512 samples, so block[512] gets input value 1 and block[1023]
  // gets 512.
  for (std::size_t i = 512; i < 1024; ++i) ASSERT_EQ(block[i], static_cast<float>(i - 511)) << i;
  auto next = std::vector<float>(8, 0.0f);
  line.delay(next, 256);
  // Input values 513..1024 were still in the line, so the next block starts with 513.
  EXPECT_EQ(next[0], 513.0f) << "the line carries over between blocks";
}

TEST(DelayLineTest, NothingMovesWithoutADelay) {
  DelayLine line;
  auto block = counting(8);
  line.delay(block, 0);
  EXPECT_EQ(block, counting(8));
  // A zero delay leaves nothing stored in the line.
  EXPECT_EQ(line.filled, 0u);
}

TEST(DelayLineTest, TheLongestDelayIsTheRingLessTwoSamples) {
  DelayLine line;
  std::vector<float> block(DelayLine::kSamples, 1.0f);
  line.delay(block, 60000);
  for (std::size_t i = 0; i < DelayLine::kSamples - 2; ++i) ASSERT_EQ(block[i], 0.0f) << i;
  // The output shows a delay of kSamples - 2 samples, the longest the line gives.
  EXPECT_EQ(block[DelayLine::kSamples - 2], 1.0f);
}

TEST(DelayLineTest, SilencedPendingOutputComesOutAsZeros) {
  DelayLine line;
  auto first = counting(200);
  line.delay(first, 50);
  // 200 samples at a 100-sample delay leave input values 101..200 waiting; all 100 of them are
  // silenced.
  line.silence_pending(100);
  std::vector<float> next(200, 7.0f);
  line.delay(next, 50);
  for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(next[i], 0.0f) << i;
  EXPECT_EQ(next[100], 7.0f);
}

// A line fed a block keeps the history a delay through it would have: feeding then delaying
// gives what two delays give, however the blocks fall round the ring.
TEST(DelayLineTest, FeedingKeepsTheHistoryADelayWould) {
  struct Case {
    std::size_t before;  // samples through the line first, moving its write point
    std::size_t fed;
  };
  // Cases start the write point at different places, feed blocks shorter than, equal to and longer
  // than the 12-sample ring, and include an empty feed.
  const Case cases[] = {{0, 4}, {6, 10}, {11, 12}, {3, 30}, {9, 1}, {0, 0}};
  constexpr std::uint32_t kFrames = 5;  // a ring of 12 samples
  for (const Case& c : cases) {
    DelayLine fed_line = DelayLine::for_frames(kFrames);
    DelayLine delayed_line = DelayLine::for_frames(kFrames);
    auto warm = counting(c.before);
    auto warm_copy = warm;
    fed_line.delay(warm, kFrames);
    delayed_line.delay(warm_copy, kFrames);
    auto heard = counting(c.fed);
    // Adding 100 keeps fed samples distinct from the 1..16 read afterwards.
    for (float& sample : heard) sample += 100.0f;
    fed_line.feed(heard);
    delayed_line.delay(heard, kFrames);
    auto after_fed = counting(16);
    auto after_delayed = after_fed;
    fed_line.delay(after_fed, kFrames);
    delayed_line.delay(after_delayed, kFrames);
    EXPECT_EQ(after_fed, after_delayed) << "before " << c.before << ", fed " << c.fed;
  }
}

}  // namespace
}  // namespace daw
