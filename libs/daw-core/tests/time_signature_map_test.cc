#include "daw/core/time_signature_map.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace daw {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TimeSignaturePoint sig(std::uint32_t bar, std::uint32_t numerator, std::uint32_t denominator,
                       std::string id = "") {
  return TimeSignaturePoint{std::move(id), bar, numerator, denominator};
}

TEST(TimeSignatureNormalization, EmptyListUsesTheDefaults) {
  EXPECT_EQ(normalize_time_signature_points({}, 0, 0),
            (std::vector<TimeSignaturePoint>{sig(0, 1, 1, "timesig-anchor")}));
  EXPECT_EQ(normalize_time_signature_points({}, 3, 4),
            (std::vector<TimeSignaturePoint>{sig(0, 3, 4, "timesig-anchor")}));
}

TEST(TimeSignatureNormalization, AnchorsSortsAndReplaces) {
  const std::vector<TimeSignaturePoint> input{sig(5, 7, 8, "late"), sig(2, 3, 4, "a"),
                                              sig(2, 5, 4, "b"), sig(5, 6, 8)};
  const auto points = normalize_time_signature_points(input, 4, 4);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0], sig(0, 5, 4, "timesig-anchor"));
  EXPECT_EQ(points[1], sig(2, 5, 4, "b"));
  EXPECT_EQ(points[2], sig(5, 6, 8, "timesig-anchor:1"));  // later point wins, its empty id too
}

TEST(TimeSignatureMap, SinglePointGetsAnAnchor) {
  const std::vector<TimeSignaturePoint> input{sig(2, 3, 4)};
  const TimeSignatureMap map(input, 4, 4);
  EXPECT_EQ(map.points(), (std::vector<TimeSignaturePoint>{sig(0, 3, 4), sig(2, 3, 4)}));
  EXPECT_EQ(map.bar_start_quarters(2), 6.0);
}

TEST(TimeSignatureMap, MeterChangeLookups) {
  const std::vector<TimeSignaturePoint> input{sig(0, 4, 4), sig(4, 6, 8)};
  const TimeSignatureMap map(input, 4, 4);
  EXPECT_EQ(map.cumulative_quarters(), (std::vector<double>{0.0, 16.0}));
  EXPECT_EQ(map.bar_start_quarters(4), 16.0);
  EXPECT_EQ(map.bar_start_quarters(6), 22.0);
  struct Case {
    double quarters;
    BarPosition expected;
  };
  const Case cases[] = {
      {0.0, {0, 0.0}},  {5.5, {1, 1.5}},  {15.999, {3, 3.999}},
      {16.0, {4, 0.0}}, {19.0, {5, 0.0}}, {20.5, {5, 3.0}},  // eighths
      {-3.0, {0, 0.0}}, {kNan, {0, 0.0}}, {kInf, {0, 0.0}},
  };
  for (const auto& c : cases) {
    const BarPosition at = map.bar_at_quarters(c.quarters);
    EXPECT_EQ(at.bar, c.expected.bar) << c.quarters;
    EXPECT_NEAR(at.position, c.expected.position, 1e-9) << c.quarters;
  }
  EXPECT_EQ(map.signature_at_bar(3), (TimeSignature{4, 4}));
  EXPECT_EQ(map.signature_at_bar(4), (TimeSignature{6, 8}));
  EXPECT_EQ(map.signature_at_bar(4294967295u), (TimeSignature{6, 8}));
}

TEST(TimeSignatureMap, ZeroTermsCountFourQuartersAndPositionZero) {
  const std::vector<TimeSignaturePoint> input{sig(0, 4, 0)};
  const TimeSignatureMap map(input, 4, 4);
  EXPECT_EQ(map.bar_start_quarters(3), 12.0);
  const BarPosition at = map.bar_at_quarters(13.0);
  EXPECT_EQ(at.bar, 3u);
  EXPECT_EQ(at.position, 0.0);
  EXPECT_EQ(map.signature_at_bar(3), (TimeSignature{4, 0}));
}

TEST(TimeSignatureMap, BarIndexSaturates) {
  const TimeSignatureMap map = TimeSignatureMap::constant(4, 4);
  EXPECT_EQ(map.bar_at_quarters(1e300).bar, 4294967295u);
  EXPECT_EQ(map.bar_at_quarters(4.0 * 4294967295.0).bar, 4294967295u);
  EXPECT_EQ(map.bar_start_quarters(4294967295u), 4.0 * 4294967295.0);
}

}  // namespace
}  // namespace daw
