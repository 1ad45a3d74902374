/*
 * Tests TransportDeclick, which remembers the last stereo frame and the position it expects next,
 * and ramps interleaved stereo blocks to hide discontinuities. Contiguous blocks pass through
 * untouched. A jump ramps from the last frame heard. A stop fades out over up to 256 frames into
 * silence and forgets the expected position, so the next start ramps in from silence. Skipped
 * blocks count as silence.
 */
#include "daw/mixer/transport_declick.h"

#include <gtest/gtest.h>

#include <vector>

namespace daw::mixer {
namespace {

// Blocks are interleaved left and right, so a block holds twice as many floats as frames.
std::vector<float> constant_block(std::size_t frames, float value) {
  return std::vector<float>(frames * 2, value);
}

TEST(TransportDeclickTest, ABlockOfOneSampleIsIgnored) {
  TransportDeclick declick;
  // A single float is less than one stereo frame; both calls leave it and the state unchanged.
  std::vector<float> block{0.5f};
  declick.process_playing(0, block);
  declick.process_stopping(0, block);
  EXPECT_EQ(block[0], 0.5f);
  EXPECT_FALSE(declick.last_valid());
  EXPECT_FALSE(declick.expected_position());
}

TEST(TransportDeclickTest, ContiguousBlocksPassUnchanged) {
  TransportDeclick declick;
  auto first = constant_block(32, 0.25f);
  declick.process_playing(100, first);
  EXPECT_EQ(first, constant_block(32, 0.25f)) << "a fresh state starts without a ramp";
  auto second = constant_block(32, 0.75f);
  // Position 132 is where the 32-frame block at 100 ended, so nothing ramps, and the expected
  // position moves on to 164.
  declick.process_playing(132, second);
  EXPECT_EQ(second, constant_block(32, 0.75f));
  EXPECT_EQ(declick.expected_position(), 164u);
}

TEST(TransportDeclickTest, AJumpRampsFromTheLastFrameHeard) {
  TransportDeclick declick;
  auto first = constant_block(32, 1.0f);
  declick.process_playing(0, first);
  auto jumped = constant_block(32, 0.0f);
  declick.process_playing(5000, jumped);
  // Over all 32 frames (fewer than 64) from the last frame (1) towards the new signal (0).
  for (std::size_t i = 0; i < 32; ++i) {
    // Halfway through, at frame 16, this gives 0.5.
    const float expected = 1.0f - static_cast<float>(i) / 32.0f;
    ASSERT_FLOAT_EQ(jumped[2 * i], expected) << i;
    ASSERT_FLOAT_EQ(jumped[2 * i + 1], expected) << i;
  }
}

TEST(TransportDeclickTest, StoppingFadesOutAndEndsInSilence) {
  for (const std::size_t frames : {100u, 1024u}) {
    SCOPED_TRACE(frames);
    TransportDeclick declick;
    auto block = constant_block(frames, 1.0f);
    declick.process_stopping(0, block);
    // The fade covers min(frames, 256) frames: all 100 in the short block, 256 of 1024 in the long
    // one. From the fade's last frame on, both channels are zero.
    const std::size_t fade = std::min<std::size_t>(frames, 256);
    ASSERT_EQ(block.size(), 2 * frames);
    EXPECT_TRUE(block[0] > 0.99f) << block[0];
    for (std::size_t j = 1; j < fade; ++j) ASSERT_LE(block[2 * j], block[2 * j - 2]) << j;
    for (std::size_t j = fade - 1; j < frames; ++j) {
      ASSERT_EQ(block[2 * j], 0.0f) << j;
      ASSERT_EQ(block[2 * j + 1], 0.0f) << j;
    }
    EXPECT_TRUE(declick.last_valid());
    EXPECT_FALSE(declick.expected_position());
  }
}

TEST(TransportDeclickTest, PlayingAgainAfterAStopRampsInFromSilence) {
  TransportDeclick declick;
  auto playing = constant_block(64, 1.0f);
  declick.process_playing(0, playing);
  auto stopping = constant_block(64, 1.0f);
  declick.process_stopping(64, stopping);
  auto restarted = constant_block(128, 1.0f);
  // Although 64 is where the stop began, the stop cleared the expected position. The restart ramps
  // in over 64 frames: 0 at frame 0, 0.5 at frame 32, and full level from frame 64.
  declick.process_playing(64, restarted);
  EXPECT_EQ(restarted[0], 0.0f);
  EXPECT_FLOAT_EQ(restarted[2 * 32], 0.5f);
  for (std::size_t i = 64; i < 128; ++i) ASSERT_EQ(restarted[2 * i], 1.0f) << i;
}

TEST(TransportDeclickTest, SkippedSourcesCountAsSilence) {
  TransportDeclick declick;
  // Skipping frames 0 to 256 moves the expected position to 256, so the block there counts as
  // contiguous and passes unchanged.
  declick.skip_playing(0, 256);
  auto continuing = constant_block(16, 1.0f);
  declick.process_playing(256, continuing);
  EXPECT_EQ(continuing, constant_block(16, 1.0f));

  declick.skip_stopping();
  auto after_stop = constant_block(16, 1.0f);
  declick.process_playing(272, after_stop);
  EXPECT_EQ(after_stop[0], 0.0f) << "no expected position: ramps in from silence";
}

}  // namespace
}  // namespace daw::mixer
