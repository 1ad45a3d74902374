/*
 * Tests that number_text writes the shortest decimal that reads back to the same value, always
 * positional and never with an exponent. Signed zero, NaN and both infinities have fixed
 * spellings, and a float argument gets the shortest text for the float itself.
 */
#include "daw/core/number_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace daw {
namespace {

TEST(NumberText, ShortestRoundTripWithoutExponent) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {4.0, "4"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-1.5, "-1.5"},
      {120.0, "120"},
      {1e20, "100000000000000000000"},
      {2.5e-7, "0.00000025"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(number_text(c.value), c.text);
}

TEST(NumberText, SingleAndExtremeValues) {
  EXPECT_EQ(number_text(0.1f), "0.1");  // shortest for the float, not 0.10000000149011612
  EXPECT_EQ(number_text(120.0f), "120");
  // The largest double is about 1.8e308, so all 309 of its integer digits are written out.
  EXPECT_EQ(number_text(std::numeric_limits<double>::max()).size(), 309u);
  const std::string tiny = number_text(std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(tiny.substr(0, 4), "0.00");
  EXPECT_EQ(tiny.back(), '5');
  // The shortest text for denorm_min is the single digit 5 at the 324th decimal place: "0." plus
  // 323 zeros plus "5" gives 326 characters.
  EXPECT_EQ(tiny.size(), 326u);
}

}  // namespace
}  // namespace daw
