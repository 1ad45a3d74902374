#include "daw/audio_graph/pcm_source.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace daw::audio_graph {
namespace {

TEST(PcmBuffer, ReadStereoPadsOutsideTheBufferWithSilence) {
  const PcmBuffer buffer = PcmBuffer::from_samples({1, -1, 2, -2, 3, -3, 4, -4}, 44100, 2);
  ASSERT_EQ(buffer.frame_count, 4u);
  struct Case {
    std::int64_t start;
    std::size_t count;
    std::vector<float> expected;  // 9 is the untouched fill
  };
  const Case cases[] = {
      {-3, 8, {0, 0, 0, 0, 0, 0, 1, -1, 9}},
      {3, 4, {4, -4, 0, 0, 9, 9, 9, 9, 9}},
      {1, 5, {2, -2, 3, -3, 9, 9, 9, 9, 9}},
      {0, 1, {9, 9, 9, 9, 9, 9, 9, 9, 9}},
      {2, 0, {9, 9, 9, 9, 9, 9, 9, 9, 9}},
      {-1, 8, {0, 0, 1, -1, 2, -2, 3, -3, 9}},
      {4, 4, {0, 0, 0, 0, 9, 9, 9, 9, 9}},
      {-100, 4, {0, 0, 0, 0, 9, 9, 9, 9, 9}},
      {std::numeric_limits<std::int64_t>::min(), 4, {0, 0, 0, 0, 9, 9, 9, 9, 9}},
      {std::numeric_limits<std::int64_t>::max(), 2, {0, 0, 9, 9, 9, 9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    std::vector<float> destination(9, 9.0f);
    buffer.read_stereo(c.start, destination.data(), c.count);
    EXPECT_EQ(destination, c.expected) << "start " << c.start << " count " << c.count;
  }
  std::vector<float> destination(4, 9.0f);
  PcmBuffer{}.read_stereo(0, destination.data(), 4);
  EXPECT_EQ(destination, std::vector<float>(4, 0.0f));
}

TEST(PcmBuffer, CopiesShareTheSamples) {
  std::weak_ptr<const std::vector<float>> watch;
  {
    const PcmBuffer first = PcmBuffer::from_samples(std::vector<float>(64, 0.5f), 48000, 2);
    watch = first.samples;
    const PcmBuffer second = first;
    EXPECT_EQ(second.samples.get(), first.samples.get());
    EXPECT_EQ(first.samples.use_count(), 2);
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace daw::audio_graph
