#include "daw/audio_graph/source_time_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace daw::audio_graph {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SourceTimeMapValidate, ReportsTheFirstFailingCheck) {
  struct Case {
    const char* label;
    std::vector<SourceTimeSegment> segments;
    SourceTimeMapError expected;
  };
  const Case cases[] = {
      {"empty", {}, SourceTimeMapError::Empty},
      {"zero length", {{0, 0, 0.0, 1.0}}, SourceTimeMapError::InvalidRange},
      {"reversed", {{10, 5, 0.0, 1.0}}, SourceTimeMapError::InvalidRange},
      {"negative rate", {{0, 100, 0.0, -1.0}}, SourceTimeMapError::NonFinite},
      {"zero rate", {{0, 100, 0.0, 0.0}}, SourceTimeMapError::NonFinite},
      {"NaN rate", {{0, 100, 0.0, kNaN}}, SourceTimeMapError::NonFinite},
      {"infinite rate", {{0, 100, 0.0, kInf}}, SourceTimeMapError::NonFinite},
      {"NaN source start", {{0, 100, kNaN, 1.0}}, SourceTimeMapError::NonFinite},
      {"infinite source start", {{0, 100, -kInf, 1.0}}, SourceTimeMapError::NonFinite},
      {"gap", {{0, 100, 0.0, 1.0}, {101, 200, 100.0, 1.0}}, SourceTimeMapError::NotContiguous},
      {"overlap", {{0, 100, 0.0, 1.0}, {99, 200, 100.0, 1.0}}, SourceTimeMapError::NotContiguous},
      // The range of the first segment is checked before anything of the later ones.
      {"empty first then gap",
       {{5, 5, 0.0, 1.0}, {7, 9, kNaN, 0.0}},
       SourceTimeMapError::InvalidRange},
      // Range before finiteness within one segment, both before contiguity.
      {"bad range and rate",
       {{0, 100, 0.0, 1.0}, {100, 100, 0.0, kNaN}},
       SourceTimeMapError::InvalidRange},
      {"gap and NaN", {{0, 100, 0.0, 1.0}, {150, 200, 0.0, kNaN}}, SourceTimeMapError::NonFinite},
  };
  for (const Case& c : cases) {
    const auto map = SourceTimeMap::validate(c.segments);
    ASSERT_FALSE(map.has_value()) << c.label;
    EXPECT_EQ(map.error(), c.expected) << c.label;
  }
}

TEST(SourceTimeMapValidate, ErrorCodesAndNames) {
  EXPECT_EQ(static_cast<int>(SourceTimeMapError::Empty), 0);
  EXPECT_EQ(static_cast<int>(SourceTimeMapError::InvalidRange), 1);
  EXPECT_EQ(static_cast<int>(SourceTimeMapError::NonFinite), 2);
  EXPECT_EQ(static_cast<int>(SourceTimeMapError::NotContiguous), 3);
  EXPECT_EQ(source_time_map_error_name(SourceTimeMapError::NotContiguous), "not contiguous");
}

TEST(SourceTimeMapValidate, KeepsValidSegments) {
  const std::vector<SourceTimeSegment> segments = {
      {100, 200, 10.5, 1.0}, {200, 300, 110.5, 2.0}, {300, 301, 310.5, 0.5}};
  const auto map = SourceTimeMap::validate(segments);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(std::vector<SourceTimeSegment>(map->segments().begin(), map->segments().end()),
            segments);
  EXPECT_EQ(map->clip_start(), 100u);
  EXPECT_EQ(map->clip_end(), 301u);
}

TEST(SourceTimeMap, LooksUpTheLastSegmentStartingAtOrBefore) {
  const auto map = SourceTimeMap::validate(
      {{100, 200, 0.0, 1.0}, {200, 300, 100.0, 2.0}, {300, 400, 300.0, 0.5}});
  ASSERT_TRUE(map.has_value());
  struct Case {
    std::uint64_t t;
    std::size_t segment;
  };
  const Case cases[] = {
      {0, 0},   {99, 0},  {100, 0}, {199, 0}, {200, 1},
      {299, 1}, {300, 2}, {399, 2}, {400, 2}, {std::numeric_limits<std::uint64_t>::max(), 2}};
  for (const Case& c : cases)
    EXPECT_EQ(map->segment_index_at(c.t), c.segment) << c.t;
  EXPECT_EQ(map->segment_at(250).rate, 2.0);
}

TEST(SourceTimeMap, SourcePositionFollowsTheSegmentLine) {
  const auto map = SourceTimeMap::validate({{100, 200, 10.0, 1.0}, {200, 300, 110.0, 2.0}});
  ASSERT_TRUE(map.has_value());
  EXPECT_DOUBLE_EQ(map->source_position_at(100), 10.0);
  EXPECT_DOUBLE_EQ(map->source_position_at(150), 60.0);
  EXPECT_DOUBLE_EQ(map->source_position_at(200), 110.0);
  EXPECT_DOUBLE_EQ(map->source_position_at(250), 210.0);
  // Before the clip, segment 0's line extended backwards.
  EXPECT_DOUBLE_EQ(map->source_position_at(40), -50.0);
}

}  // namespace
}  // namespace daw::audio_graph
