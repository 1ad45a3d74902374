/*
 * Tests header_metrics across scales and header_layout rectangles for several window sizes, plus
 * captions, action names and reading PluginHeaderState from JSON.
 */
#include "korvanel/infra/plugin/header_layout.h"

#include <gtest/gtest.h>

#include <limits>

#include "daw/core/json/io.h"

namespace korvanel::infra::plugin {
namespace {

TEST(HeaderLayout, MetricsAtScales) {
  struct Case {
    double scale;
    HeaderMetrics expected;
  };
  // The 1.5 and 2.0 rows are the 1.0 row times the scale (28 × 1.5 = 42). Both 0.5 and NaN expect
  // the 1.0 row. At 1e12 the first value saturates to the uint32 maximum and the rest to the int32
  // maximum.
  const Case cases[] = {
      {1.0, {28, 8, 6, 22, 116, 76, 12}},
      {1.5, {42, 12, 9, 33, 174, 114, 18}},
      {1.25, {35, 10, 8, 28, 145, 95, 15}},  // 7.5 and 27.5 round away from zero
      {2.0, {56, 16, 12, 44, 232, 152, 24}},
      {0.5, {28, 8, 6, 22, 116, 76, 12}},  // below 1 counts as 1
      {std::numeric_limits<double>::quiet_NaN(), {28, 8, 6, 22, 116, 76, 12}},
      {1e12, {4294967295u, 2147483647, 2147483647, 2147483647, 2147483647, 2147483647,
              2147483647}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    EXPECT_EQ(header_metrics(c.scale), c.expected);
  }
}

TEST(HeaderLayout, PlacesTheControls) {
  struct Case {
    std::int32_t width, height;
    double scale;
    HeaderLayout expected;
  };
  // In the first row the second rectangle starts at y 28 with height 400 − 28 = 372. The x values
  // fit 600 − 8 − 116 = 476 and 476 − 6 − 76 = 394, and the label width is 394 − 6 − 8 = 380.
  const Case cases[] = {
      {600, 400, 1.0,
       {{0, 0, 600, 28}, {0, 28, 600, 372}, {8, 3, 380, 22}, {394, 3, 76, 22}, {476, 3, 116, 22}}},
      {600, 400, 1.5,
       {{0, 0, 600, 42}, {0, 42, 600, 358}, {12, 4, 270, 33}, {291, 4, 114, 33},
        {414, 4, 174, 33}}},
      // Too narrow for both buttons: both at the margin, the label has no width.
      {100, 300, 1.0,
       {{0, 0, 100, 28}, {0, 28, 100, 272}, {8, 3, 0, 22}, {8, 3, 76, 22}, {8, 3, 116, 22}}},
      // Room for the learn button only: the clear button is pushed to the margin.
      {180, 300, 1.0,
       {{0, 0, 180, 28}, {0, 28, 180, 272}, {8, 3, 0, 22}, {8, 3, 76, 22}, {56, 3, 116, 22}}},
      // Lower than the header: the container has no height.
      {300, 10, 1.0,
       {{0, 0, 300, 28}, {0, 28, 300, 0}, {8, 3, 80, 22}, {94, 3, 76, 22}, {176, 3, 116, 22}}},
      {0, 0, 2.0,
       {{0, 0, 0, 56}, {0, 56, 0, 0}, {16, 6, 0, 44}, {16, 6, 152, 44}, {16, 6, 232, 44}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " at " + std::to_string(c.scale));
    EXPECT_EQ(header_layout(c.width, c.height, c.scale), c.expected);
  }
}

TEST(HeaderLayout, HeaderStateCaptionsAndRecord) {
  EXPECT_EQ(learn_caption({"t", "Learn", "Clear", false, true}), "Learn");
  // An active learn button gets a filled circle and a space in front. With an empty title, only
  // that prefix remains.
  EXPECT_EQ(learn_caption({"t", "Learn", "Clear", true, true}), "\u25CF Learn");
  EXPECT_EQ(learn_caption({"t", "", "Clear", true, true}), "\u25CF ");
  EXPECT_EQ(header_action_text(HeaderAction::learn), "learn");
  EXPECT_EQ(header_action_text(HeaderAction::clear), "clear");

  const PluginHeaderState state{"Synth", "Learn", "Clear", true, false};
  // A keyed object and a positional array must both read to the same state.
  for (const char* text :
       {R"({"title":"Synth","learnTitle":"Learn","clearTitle":"Clear","learnActive":true,)"
        R"("clearEnabled":false})",
        R"(["Synth","Learn","Clear",true,false])"}) {
    const auto read = daw::json::read_text<PluginHeaderState>(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, state);
  }
  // An object missing fields must fail to read.
  EXPECT_FALSE(daw::json::read_text<PluginHeaderState>(R"({"title":"Synth"})"));
}

}  // namespace
}  // namespace korvanel::infra::plugin
