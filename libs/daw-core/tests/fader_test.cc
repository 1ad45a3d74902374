#include "daw/core/fader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace daw {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Case {
  double input;
  double expected;
};

TEST(Fader, GainDbToFader) {
  const Case cases[] = {
      {-60.0, 0.0},       {-61.0, 0.0}, {-kInf, 0.0}, {kNan, 0.0}, {kInf, 0.0},
      {0.0, 60.0 / 66.0}, {-27.0, 0.5}, {6.0, 1.0},   {12.0, 1.0}, {-59.0, 1.0 / 66.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(gain_db_to_fader(c.input), c.expected) << c.input;
  }
}

TEST(Fader, GainToFader) {
  const Case cases[] = {
      {1.0, 60.0 / 66.0}, {0.001, 0.0}, {0.0005, 0.0}, {2.0, 1.0},  {0.0, 0.0},
      {-0.0, 0.0},        {-1.0, 0.0},  {kNan, 0.0},   {kInf, 0.0}, {1e-320, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(gain_to_fader(c.input), c.expected) << c.input;
  }
  EXPECT_NEAR(gain_to_fader(0.5), (60.0 - 20.0 * std::log10(2.0)) / 66.0, 1e-15);
}

TEST(Fader, FaderToGainDb) {
  const Case cases[] = {
      {0.0, -kInf},   {-0.0, -kInf}, {-0.5, -kInf}, {kNan, -kInf}, {kInf, -kInf},
      {-kInf, -kInf}, {1.0, 6.0},    {2.0, 6.0},    {0.5, -27.0},  {60.0 / 66.0, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(fader_to_gain_db(c.input), c.expected) << c.input;
  }
  // No floor clamp: the smallest positions sit just above -60 dB.
  EXPECT_GT(fader_to_gain_db(1e-9), -60.0);
  EXPECT_NEAR(fader_to_gain_db(1e-9), -60.0, 1e-6);
}

TEST(Fader, PositionsRoundTripThroughDecibels) {
  for (int i = 1; i <= 100; ++i) {
    const double position = i / 100.0;
    EXPECT_NEAR(gain_db_to_fader(fader_to_gain_db(position)), position, 1e-14) << position;
  }
}

}  // namespace
}  // namespace daw
