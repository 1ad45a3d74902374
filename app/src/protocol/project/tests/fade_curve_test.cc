/*
 * Tests how an optional FadeCurve is read and written, in both read modes. It is read from null,
 * from one of three exact camelCase names, or from a one-key object whose value is null, and it is
 * always written as a bare name string. A second test pins the exact error text for every other
 * shape. In that test, buffered reading accepts one case that parsed reading rejects.
 */
#include "korvanel/project/fade_curve.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "daw/core/json/io.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using daw::json::ReadMode;
using record_tests::kBothModes;

using OptionalCurve = std::optional<FadeCurve>;

// Fixes the target type to an optional curve, so the cases name only a mode and a text.
daw::Result<OptionalCurve> read_in(ReadMode mode, std::string_view text) {
  return record_tests::read_in<OptionalCurve>(mode, text);
}

TEST(FadeCurve, ReadsNamesNullAndOneKeyObjects) {
  struct Case {
    const char* text;
    OptionalCurve expected;
  };
  // The last case shows that the one-key object form with a null value reads the same as the bare
  // name.
  const Case cases[] = {
      {"null", std::nullopt},
      {R"("linear")", FadeCurve::linear},
      {R"("equalPower")", FadeCurve::equal_power},
      {R"("exponential")", FadeCurve::exponential},
      {R"({"equalPower": null})", FadeCurve::equal_power},
  };
  for (const ReadMode mode : kBothModes) {
    for (const Case& c : cases) {
      const auto read = read_in(mode, c.text);
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, c.expected) << c.text;
    }
  }
  // Written as the bare name, whether it is wrapped in an optional or not.
  EXPECT_EQ(daw::json::to_compact(OptionalCurve(FadeCurve::equal_power)), R"("equalPower")");
  EXPECT_EQ(daw::json::to_compact(FadeCurve::exponential), R"("exponential")");
  EXPECT_EQ(daw::json::enum_name(FadeCurve::linear), "linear");
}

TEST(FadeCurve, ErrorTexts) {
  struct Case {
    const char* text;
    const char* buffered;  // nullptr: reads in a buffered document
    const char* parsed;
  };
  // Names must match letter case exactly, and numbers and booleans are never taken as curve
  // indexes. An object must hold exactly one key, whose value is null.
  const Case cases[] = {
      {R"("EqualPower")",
       "unknown variant `EqualPower`, expected one of `linear`, `equalPower`, `exponential`",
       "unknown variant `EqualPower`, expected one of `linear`, `equalPower`, `exponential`"},
      {R"("equalpower")",
       "unknown variant `equalpower`, expected one of `linear`, `equalPower`, `exponential`",
       "unknown variant `equalpower`, expected one of `linear`, `equalPower`, `exponential`"},
      // Never by index, not even in a project document.
      {"1", "invalid type: integer `1`, expected string or map",
       "invalid type: integer `1`, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map",
       "invalid type: boolean `true`, expected string or map"},
      {R"({"linear": 1})", "invalid type: integer `1`, expected unit",
       "invalid type: integer `1`, expected unit"},
      {"{}", "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key"},
      {R"({"linear": null, "exponential": null})",
       "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key"},
      // An empty object in place of null is taken from documents only.
      {R"({"linear": {}})", nullptr, "invalid type: map, expected unit"},
  };
  // Buffered reading must either succeed, for a nullptr case, or fail with the given text. Parsed
  // reading must fail for every case. The empty-object value is the only case where the two modes
  // part ways.
  for (const Case& c : cases) {
    const auto buffered = read_in(ReadMode::buffered, c.text);
    if (c.buffered == nullptr) {
      EXPECT_TRUE(buffered) << c.text;
    } else {
      ASSERT_FALSE(buffered) << c.text;
      EXPECT_EQ(buffered.error(), c.buffered) << c.text;
    }
    const auto parsed = read_in(ReadMode::parsed, c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.parsed) << c.text;
  }
}

}  // namespace
}  // namespace korvanel::project
