/*
 * Checks that a MeterCell keeps the highest peak and RMS seen across measured interleaved stereo
 * blocks, and that take hands these back once and leaves the cell empty. It also checks that some
 * blocks never register at all: silent blocks, odd-length blocks and blocks holding a non-finite
 * sample. Finally it checks that measure_scaled applies a separate factor to each channel.
 */
#include "daw/mixer/meter_cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace daw::mixer {
namespace {

TEST(MeterCellTest, RaisesPeaksAndRmsAndTakesThemOnce) {
  MeterCell cell;
  cell.measure(std::vector<float>{0.5f, 0.0f, -0.25f, 0.0f});
  cell.measure(std::vector<float>{0.1f, 0.0f});
  const MeterValues taken = cell.take();
  EXPECT_EQ(taken.peak_left, 0.5f) << "the larger peak of the two blocks";
  EXPECT_EQ(taken.peak_right, 0.0f);
  // Only the first block's left samples, 0.5 and -0.25, enter the expected value, giving
  // sqrt(0.15625), about 0.395. The second block's lower 0.1 does not pull it down.
  EXPECT_FLOAT_EQ(taken.rms_left, std::sqrt((0.25f + 0.0625f) / 2.0f));
  EXPECT_EQ(cell.take(), MeterValues{});
}

TEST(MeterCellTest, SilenceAndNonFiniteValuesNeverReachTheCell) {
  MeterCell cell;
  cell.measure(std::vector<float>(64, 0.0f));
  // A single sample is not a whole stereo frame, and its 0.5 is expected not to register.
  cell.measure(std::vector<float>{0.5f});
  cell.measure(std::vector<float>{std::numeric_limits<float>::infinity(), 0.0f});
  EXPECT_EQ(cell.peek().peak_left, 0.0f);
  EXPECT_EQ(cell.peek().rms_left, 0.0f);
  // With scales 0.5 and 2.0, a full-scale frame reads 0.5 on the left and 2.0 on the right.
  cell.measure_scaled(std::vector<float>{1.0f, 1.0f}, 0.5f, 2.0f);
  EXPECT_EQ(cell.peek().peak_left, 0.5f);
  EXPECT_EQ(cell.peek().peak_right, 2.0f);
}

}  // namespace
}  // namespace daw::mixer
