#include "daw/core/expected.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace daw {
namespace {

Result<int> parse_positive(int value) {
  if (value <= 0) return fail("value must be positive: " + std::to_string(value));
  return value;
}

Status check(bool ok) {
  if (!ok) return fail("check failed");
  return {};
}

TEST(Expected, CarriesValueOrExactErrorText) {
  auto good = parse_positive(3);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 3);
  EXPECT_EQ(good.value_or(9), 3);

  auto bad = parse_positive(-2);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "value must be positive: -2");
  EXPECT_EQ(bad.value_or(9), 9);
}

TEST(Expected, VoidResultAndMoveOnlyValues) {
  EXPECT_TRUE(check(true));
  EXPECT_EQ(check(false).error(), "check failed");

  Expected<std::unique_ptr<int>> owned = std::make_unique<int>(7);
  std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 7);
}

struct Mismatch {
  int expected;
  int actual;
  bool operator==(const Mismatch&) const = default;
};

TEST(Expected, TypedErrorsCompareByValue) {
  Expected<int, Mismatch> first = Unexpected(Mismatch{2, 3});
  Expected<int, Mismatch> second = Unexpected(Mismatch{2, 3});
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.error().actual, 3);
  EXPECT_NE(first, (Expected<int, Mismatch>(5)));
}

TEST(ExpectedDeathTest, ReadingTheWrongSideIsABrokenInvariant) {
  EXPECT_DEATH((void)parse_positive(0).value(), "Expected::value called on an error");
  EXPECT_DEATH((void)parse_positive(1).error(), "Expected::error called on a value");
}

}  // namespace
}  // namespace daw
