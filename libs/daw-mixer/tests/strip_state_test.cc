/*
 * Tests the strip gain and pan helpers. Decibels convert to linear gain capped at 4, with NaN and
 * very low levels going to silence. The clamps map NaN to 0. A strip's pan laws set its per-side
 * pan and gain factors from its pan and volume.
 */
#include "daw/mixer/strip_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace daw::mixer {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(StripStateTest, GainFromDecibels) {
  struct Case {
    float db;
    float gain;
  };
  // Plus 20 dB would be 10 linear but caps at 4, as does +inf; -1000 dB underflows to 0, and NaN
  // also gives 0.
  const Case cases[] = {
      {0.0f, 1.0f},    {-kInf, 0.0f}, {kNaN, 0.0f},  {kInf, 4.0f},
      {20.0f, 4.0f},   {12.0f, std::pow(10.0f, 12.0f / 20.0f)},
      {-6.0f, std::pow(10.0f, -6.0f / 20.0f)},       {-1000.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    EXPECT_FLOAT_EQ(gain_from_db(c.db), c.gain);
  }
}

TEST(StripStateTest, ClampsKeepNonFiniteValuesOut) {
  EXPECT_EQ(clamp_linear_gain(kNaN), 0.0f);
  EXPECT_EQ(clamp_linear_gain(-1.0f), 0.0f);
  EXPECT_EQ(clamp_linear_gain(5.0f), 4.0f);
  EXPECT_EQ(clamp_pan(kNaN), 0.0f);
  EXPECT_EQ(clamp_pan(-2.0f), -1.0f);
  EXPECT_EQ(clamp_pan(kInf), 1.0f);
}

TEST(StripStateTest, FreshStripKeepsUnityUntilAPanIsApplied) {
  StripState strip;
  EXPECT_EQ(strip.pan_left, 1.0f);
  EXPECT_EQ(strip.pan_right, 1.0f);
  EXPECT_EQ(strip.gain_left, 1.0f);
  EXPECT_FALSE(strip.initialised);
  // At centre pan the constant-power law gives each side about 0.7071, and gain_left follows it
  // because the fresh volume is 1.
  strip.apply_constant_power_pan();
  EXPECT_NEAR(strip.pan_left, 0.7071f, 1e-4f);
  EXPECT_NEAR(strip.pan_right, 0.7071f, 1e-4f);
  EXPECT_NEAR(strip.gain_left, 0.7071f, 1e-4f);
}

TEST(StripStateTest, PanLaws) {
  struct Case {
    PanLaw law;
    float pan;
    float left;
    float right;
  };
  // Gain is volume times the pan factor, so with volume 2 a balance pan of 0.5 gives left 0.5 and
  // right 1, which are gains 1 and 2. Balance only cuts the far side, and it clamps a pan of -2 to
  // -1.
  const Case cases[] = {
      {PanLaw::kConstantPower, 1.0f, 0.0f, 1.0f},
      {PanLaw::kConstantPower, -1.0f, 1.0f, 0.0f},
      {PanLaw::kBalance, 0.5f, 0.5f, 1.0f},
      {PanLaw::kBalance, -2.0f, 1.0f, 0.0f},
      {PanLaw::kBalance, 0.0f, 1.0f, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pan);
    StripState strip;
    strip.volume = 2.0f;
    strip.pan = c.pan;
    strip.apply_pan_law(c.law);
    EXPECT_NEAR(strip.pan_left, c.left, 1e-6f);
    EXPECT_NEAR(strip.pan_right, c.right, 1e-6f);
    EXPECT_NEAR(strip.gain_left, 2.0f * c.left, 1e-6f);
    EXPECT_NEAR(strip.gain_right, 2.0f * c.right, 1e-6f);
  }
}

}  // namespace
}  // namespace daw::mixer
