/*
 * Tests warp marker reading at 48000 Hz over a table of attribute texts, then checks that repeated
 * reads get distinct version-4 ids.
 */
#include "korvanel/item_steps/warp_marker_reader.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvanel::item_steps {
namespace {

// The expected frame when the content time saturates the 64-bit frame range.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(ReadWarpMarker, Attributes) {
  struct Case {
    std::optional<std::string_view> time, content_time;
    std::optional<std::uint64_t> frame;  // none: no marker
    double beat = 0;
  };
  // 4e14 s times 48000 is about 1.9e19, past the 64-bit range, so it saturates. 1e-5 s is 0.48
  // frames and rounds to 0, while 2.0833333e-5 s rounds to 1. A beat of 1e300 is finite and is
  // kept.
  const Case cases[] = {
      {"4", "-1", 0, 4.0},
      {"4", "1.5", 72000, 4.0},
      {"0", "0", 0, 0.0},
      {"-2.5", "+0.5", 24000, -2.5},
      {"1", "1e-5", 0, 1.0},
      {"1", "2.0833333e-5", 1, 1.0},
      {"1", "1e300", kMax, 1.0},
      {"1", "4e14", kMax, 1.0},
      {"1e300", "1", 48000, 1e300},
      {"4", std::nullopt, std::nullopt},
      {std::nullopt, "1", std::nullopt},
      {"4", "", std::nullopt},
      {"4", "nan", std::nullopt},
      {"4", "inf", std::nullopt},
      {"NaN", "1", std::nullopt},
      {"-INF", "1", std::nullopt},
      {"1e400", "1", std::nullopt},
      {"4", "1e400", std::nullopt},
      {"4", "1s", std::nullopt},
      {"4", " 1", std::nullopt},
      {"four", "1", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto marker = read_warp_marker(48000, c.time, c.content_time);
    const std::string label = std::string(c.time.value_or("(none)")) + " " +
                              std::string(c.content_time.value_or("(none)"));
    ASSERT_EQ(marker.has_value(), c.frame.has_value()) << label;
    if (!marker) continue;
    EXPECT_EQ(marker->source_frame, *c.frame) << label;
    EXPECT_DOUBLE_EQ(marker->beat, c.beat) << label;
  }
}

TEST(ReadWarpMarker, EachMarkerGetsItsOwnUuid) {
  const auto a = read_warp_marker(44100, "1", "1");
  const auto b = read_warp_marker(44100, "1", "1");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id, b->id);
  ASSERT_EQ(a->id.size(), 36u);
  // Position 14 of the 36-character id holds the version digit.
  EXPECT_EQ(a->id[14], '4');
  EXPECT_EQ(a->source_frame, 44100u);
}

}  // namespace
}  // namespace korvanel::item_steps
