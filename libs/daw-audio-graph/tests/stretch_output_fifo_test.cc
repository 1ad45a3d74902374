#include "daw/audio_graph/stretch_output_fifo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "realtime_guard.h"
#include "stretcher_test_support.h"

namespace daw::audio_graph {
namespace {

using stretch_testing::frames_of;

// Pushes planes with right = −left, as frames_of() builds them.
void push(StretchOutputFifo& fifo, const std::vector<float>& left) {
  std::vector<float> right;
  for (float value : left)
    right.push_back(-value);
  fifo.push(left.data(), right.data(), left.size());
}

std::vector<float> serve(StretchOutputFifo& fifo, std::size_t frames) {
  std::vector<float> out(frames * 2, 99.0F);
  fifo.serve(out);
  return out;
}

// A reset: a new stream and no pre-roll.
void reset(StretchOutputFifo& fifo) {
  fifo.restart();
  fifo.keep_cushion();
}

TEST(StretchOutputFifo, AnswersSilenceUntilTheFirstOutputThenPadsInFront) {
  StretchOutputFifo fifo(4, 32);
  reset(fifo);
  EXPECT_TRUE(fifo.awaiting_output());
  EXPECT_EQ(fifo.level(), 4u);
  EXPECT_EQ(serve(fifo, 3), frames_of({0, 0, 0}));
  EXPECT_EQ(fifo.level(), 4u);  // the cushion is kept

  // Three frames come: silence in front covers this call and the cushion after it.
  push(fifo, {1, 2, 3});
  EXPECT_EQ(serve(fifo, 5), frames_of({0, 0, 0, 0, 0}));
  EXPECT_FALSE(fifo.awaiting_output());
  EXPECT_EQ(fifo.level(), 4u);
  EXPECT_EQ(serve(fifo, 2), frames_of({0, 1}));
  // With more than enough, nothing is padded.
  reset(fifo);
  push(fifo, {1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(serve(fifo, 2), frames_of({0, 0}));
  EXPECT_EQ(serve(fifo, 9), frames_of({0, 0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(fifo.underruns(), 0u);
}

TEST(StretchOutputFifo, KeepsTheNewestCushionOfASeeksPreRoll) {
  struct Case {
    std::vector<float> pre_roll;
    std::vector<float> first;
    bool awaiting;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, frames_of({7, 8, 9, 10}), false},
      {{1, 2}, frames_of({0, 0, 1, 2}), false},
      {{}, frames_of({0, 0, 0, 0}), true},
  };
  for (const Case& c : cases) {
    StretchOutputFifo fifo(4, 32);
    push(fifo, {50, 60});  // the previous stream
    fifo.restart();
    push(fifo, c.pre_roll);
    fifo.keep_cushion();
    EXPECT_EQ(fifo.awaiting_output(), c.awaiting);
    EXPECT_EQ(fifo.level(), 4u);
    push(fifo, {11});
    EXPECT_EQ(serve(fifo, 4), c.first) << c.pre_roll.size();
  }
}

TEST(StretchOutputFifo, FillsAShortfallWithSilenceAndCountsIt) {
  StretchOutputFifo fifo(2, 16);
  fifo.restart();
  push(fifo, {1, 2, 3});
  fifo.keep_cushion();
  push(fifo, {4});
  EXPECT_EQ(serve(fifo, 5), frames_of({2, 3, 4, 0, 0}));
  EXPECT_EQ(fifo.underruns(), 1u);
  EXPECT_EQ(fifo.level(), 0u);
  // Only whole frames are written.
  std::vector<float> odd(5, 99.0F);
  push(fifo, {5, 6});
  fifo.serve(odd);
  EXPECT_EQ(odd, (std::vector<float>{5, -5, 6, -6, 99}));
  EXPECT_EQ(fifo.underruns(), 1u);
}

// Writes `left` into the next run of room the FIFO gives; returns the frames written.
std::size_t write(StretchOutputFifo& fifo, std::initializer_list<float> left) {
  const std::span<float> run = fifo.write_run(left.size());
  const std::vector<float> frames = frames_of(left);
  std::copy_n(frames.begin(), run.size(), run.begin());
  fifo.commit(run.size() / 2);
  return run.size() / 2;
}

TEST(StretchOutputFifo, TheOldestFramesGiveWayAndTheRingWraps) {
  StretchOutputFifo fifo(2, 8);
  fifo.restart();
  push(fifo, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  EXPECT_EQ(fifo.level(), 8u);
  EXPECT_EQ(serve(fifo, 3), frames_of({5, 6, 7}));

  // Five frames (8 to 12) from slot 7 on; room for three more.
  EXPECT_EQ(write(fifo, {13, 14, 15}), 3u);
  // Full: four more push out 8 to 11, but only one fits before the ring's end.
  EXPECT_EQ(write(fifo, {16, 17, 18, 19}), 1u);
  EXPECT_EQ(fifo.level(), 5u);
  EXPECT_EQ(write(fifo, {17, 18, 19}), 3u);
  EXPECT_EQ(serve(fifo, 8), frames_of({12, 13, 14, 15, 16, 17, 18, 19}));
  EXPECT_EQ(fifo.underruns(), 0u);
}

TEST(StretchOutputFifo, AsksForACorrectionOnlyBeyondTheSlack) {
  // Cushion 100 with slack from 25 below to 50 above; a serve of 100,000 frames forgets
  // every earlier level, so the smoothed distance is the level left after it minus 100.
  struct Case {
    std::uint64_t left_after;
    double correction;
  };
  const Case cases[] = {
      {100, 0.0},      // at the cushion
      {140, 0.0},      // within the slack above
      {80, 0.0},       // within the slack below
      {60, -0.00075},  // 15 below the slack
      {0, -0.00375},   // 75 below
      {750, 0.03},     // 600 above
      {50'000, 0.05},  // the limit
  };
  for (const Case& c : cases) {
    StretchOutputFifo fifo(100, 400'000);
    fifo.restart();
    std::vector<float> left(200'000, 0.5F);
    fifo.push(left.data(), left.data(), 100'000 + c.left_after);
    fifo.keep_cushion();
    fifo.push(left.data(), left.data(), 100'000 + c.left_after - 100);
    std::vector<float> out(100'000 * 2);
    fifo.serve(out);
    EXPECT_NEAR(fifo.fill_correction(0.25, 0.5), c.correction, 1e-9) << c.left_after;
  }
}

TEST(StretchOutputFifo, RunsWithoutAllocating) {
  StretchOutputFifo fifo(64, 1024);
  std::vector<float> left(3000, 0.25F);
  std::vector<float> out(700 * 2);
  korvanel::testing::RealtimeGuard guard;
  for (int stream = 0; stream < 3; ++stream) {
    fifo.restart();
    fifo.push(left.data(), left.data(), 3000);
    fifo.keep_cushion();
    for (std::uint64_t frames : {1u, 100u, 700u}) {
      fifo.push(left.data(), left.data(), frames);
      fifo.serve(std::span<float>(out).first(frames * 2));
    }
  }
  EXPECT_EQ(guard.violations(), 0u);
}

TEST(StretchOutputFifoDeathTest, NeedsRoomAboveTheCushion) {
  EXPECT_DEATH(StretchOutputFifo(8, 8), "capacity not above the cushion");
}

// Each piece as (first input frame, input frames, first output frame, output frames).
struct Piece {
  std::size_t in_at;
  std::size_t in_frames;
  std::size_t out_at;
  std::size_t out_frames;

  friend bool operator==(const Piece&, const Piece&) = default;
};

std::vector<Piece> pieces_of(std::size_t in_floats, std::size_t out_floats,
                             std::uint64_t max_output) {
  std::vector<float> input(in_floats);
  std::vector<float> output(out_floats);
  std::vector<Piece> pieces;
  split_stretch_call(
      input, output, max_output, [&](std::span<const float> in, std::span<float> out) {
        pieces.push_back({static_cast<std::size_t>(in.data() - input.data()) / 2, in.size() / 2,
                          static_cast<std::size_t>(out.data() - output.data()) / 2,
                          out.size() / 2});
        EXPECT_EQ(in.size() % 2, 0u);
        EXPECT_EQ(out.size() % 2, 0u);
      });
  return pieces;
}

TEST(SplitStretchCall, GivesEachPieceItsShareOfTheInput) {
  struct Case {
    std::size_t in_floats;
    std::size_t out_floats;
    std::uint64_t max_output;
    std::vector<Piece> pieces;
  };
  const Case cases[] = {
      {20, 14, 8, {{0, 10, 0, 7}}},
      // floor(3 × 10 / 7) = 4, floor(6 × 10 / 7) = 8, then the rest.
      {20, 14, 3, {{0, 4, 0, 3}, {4, 4, 3, 3}, {8, 2, 6, 1}}},
      {15000,
       10000,
       1000,
       {{0, 1500, 0, 1000},
        {1500, 1500, 1000, 1000},
        {3000, 1500, 2000, 1000},
        {4500, 1500, 3000, 1000},
        {6000, 1500, 4000, 1000}}},
      // Input without output still goes through, in one piece.
      {10, 0, 4, {{0, 5, 0, 0}}},
      {0, 10, 2, {{0, 0, 0, 2}, {0, 0, 2, 2}, {0, 0, 4, 1}}},
      // Trailing odd floats are left out; a maximum of 0 counts as 1.
      {21, 9, 8, {{0, 10, 0, 4}}},
      {6, 4, 0, {{0, 1, 0, 1}, {1, 2, 1, 1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pieces_of(c.in_floats, c.out_floats, c.max_output), c.pieces)
        << c.in_floats << " " << c.out_floats << " " << c.max_output;
  }
}

}  // namespace
}  // namespace daw::audio_graph
