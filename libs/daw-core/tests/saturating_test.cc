/*
 * Tests for clamping conversions and arithmetic. saturating_cast from double truncates toward
 * zero, maps NaN to 0 and maps values past either end of the target range to that end.
 * saturating_add, saturating_sub and saturating_mul stop at the type's limits instead of wrapping.
 * saturating_narrow clamps a double to the finite float range and lets NaN through.
 * saturating_integer_cast clamps between integer types of either signedness.
 */
#include "daw/core/saturating.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace daw {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SaturatingCast, UnsignedSixtyFourBit) {
  struct Case {
    double input;
    std::uint64_t expected;
  };
  // 9007199254740993 has no exact double, so the literal is already 2^53 before the cast sees it.
  // 2^64 is exactly representable as a double but lies one past the uint64 maximum, so it has to
  // clamp rather than convert.
  const Case cases[] = {
      {kNan, 0},
      {-1.0, 0},
      {-kInf, 0},
      {-0.0, 0},
      {0.9, 0},
      {24000.0, 24000},
      {9007199254740993.0, 9007199254740992u},          // nearest double
      {18446744073709549568.0, 18446744073709549568u},  // largest double below 2^64
      {18446744073709551616.0, std::numeric_limits<std::uint64_t>::max()},  // 2^64
      {1e20, std::numeric_limits<std::uint64_t>::max()},
      {kInf, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturating_cast<std::uint64_t>(c.input), c.expected) << c.input;
  }
}

TEST(SaturatingCast, SignedAndNarrowTypes) {
  EXPECT_EQ(saturating_cast<std::int64_t>(-1e30), std::numeric_limits<std::int64_t>::min());
  // 9223372036854775808.0 is 2^63, one past the int64 maximum, and it clamps to that maximum.
  EXPECT_EQ(saturating_cast<std::int64_t>(9223372036854775808.0),
            std::numeric_limits<std::int64_t>::max());
  // Truncation is toward zero, so -2.7 gives -2 and not -3.
  EXPECT_EQ(saturating_cast<std::int64_t>(-2.7), -2);
  EXPECT_EQ(saturating_cast<std::int32_t>(kNan), 0);
  // 4294967295.5 truncates to the uint32 maximum exactly; 2^32 on the next line lies one past that
  // maximum and clamps to the same value.
  EXPECT_EQ(saturating_cast<std::uint32_t>(4294967295.5), 4294967295u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(4294967296.0), 4294967295u);
  EXPECT_EQ(saturating_cast<std::uint8_t>(300.0), 255);
  EXPECT_EQ(saturating_cast<std::int8_t>(-300.0), -128);
}

TEST(SaturatingArithmetic, ClampsAtTheEnds) {
  constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
  constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
  constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(saturating_add<std::uint64_t>(u64max, 1), u64max);
  EXPECT_EQ(saturating_add<std::uint64_t>(2, 3), 5u);
  EXPECT_EQ(saturating_sub<std::uint64_t>(2, 3), 0u);
  EXPECT_EQ(saturating_add<std::int64_t>(i64max, 1), i64max);
  EXPECT_EQ(saturating_add<std::int64_t>(i64min, -1), i64min);
  EXPECT_EQ(saturating_sub<std::int64_t>(i64min, 1), i64min);
  EXPECT_EQ(saturating_sub<std::int64_t>(i64max, -1), i64max);
  EXPECT_EQ(saturating_sub<std::int64_t>(-5, 3), -8);
  // 65536 times 65536 is 2^32, one past the uint32 maximum; the signed case below is -2^32, which
  // clamps to the int32 minimum.
  EXPECT_EQ(saturating_mul<std::uint32_t>(65536, 65536), 4294967295u);
  EXPECT_EQ(saturating_mul<std::int32_t>(-65536, 65536), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturating_mul<std::int32_t>(-3, 4), -12);
}

}  // namespace
}  // namespace daw

TEST(SaturatingNarrow, ClampsValuesBeyondTheFloatRange) {
  constexpr float kMax = std::numeric_limits<float>::max();
  // 1e39 is above the largest float, about 3.4e38. Infinity also clamps to the largest finite
  // float rather than staying infinite.
  EXPECT_EQ(daw::saturating_narrow(1e39), kMax);
  EXPECT_EQ(daw::saturating_narrow(-1e300), -kMax);
  EXPECT_EQ(daw::saturating_narrow(120.5), 120.5f);
  EXPECT_EQ(daw::saturating_narrow(std::numeric_limits<double>::infinity()), kMax);
  // NaN is not clamped and stays NaN.
  EXPECT_TRUE(std::isnan(daw::saturating_narrow(std::nan(""))));
}

TEST(SaturatingIntegerCast, ClampsToTheTargetRange) {
  using daw::saturating_integer_cast;
  EXPECT_EQ(saturating_integer_cast<std::uint32_t>(std::uint64_t{4294967296}), 4294967295u);
  EXPECT_EQ(saturating_integer_cast<std::uint32_t>(std::uint64_t{4294967295}), 4294967295u);
  // -1 clamps to 0 instead of wrapping to 4294967295.
  EXPECT_EQ(saturating_integer_cast<std::uint32_t>(std::int64_t{-1}), 0u);
  EXPECT_EQ(saturating_integer_cast<std::int8_t>(300), 127);
  EXPECT_EQ(saturating_integer_cast<std::int8_t>(-300), -128);
  // The uint64 maximum exceeds the int64 maximum, so the result clamps instead of turning
  // negative.
  EXPECT_EQ(saturating_integer_cast<std::int64_t>(std::uint64_t{18446744073709551615u}),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_integer_cast<std::uint16_t>(std::int32_t{480}), 480);
}
