#include "daw/core/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace daw {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
  const struct {
    std::string_view plain;
    std::string_view text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(bytes_of(c.plain)), c.text);
    EXPECT_EQ(base64_decode_strict(c.text).value(), bytes_of(c.plain)) << c.text;
  }
}

TEST(Base64, StrictDecodingRefusesEveryNonCanonicalText) {
  for (std::string_view text :
       {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm-_", "=Zm9"}) {
    const auto decoded = base64_decode_strict(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error(), "invalid base64");
  }
}

TEST(Base64, TheExplainedDecodingSaysWhatIsWrong) {
  const struct {
    std::string_view text;
    std::string_view fault;
  } cases[] = {
      {"Zm-_", "invalid symbol 45, offset 2"},
      {"Zm 9v", "invalid symbol 32, offset 2"},
      {"Zm9v\n", "invalid symbol 10, offset 4"},
      {"=Zm9", "invalid symbol 61, offset 0"},
      {"Zg==Zg==", "invalid symbol 61, offset 2"},
      {"Z===", "invalid input length"},
      {"Zm9vY", "invalid input length"},
      {"Zg", "invalid padding"},
      {"Zg=", "invalid padding"},
      {"Zm9", "invalid padding"},
      {"Zm9v=", "invalid padding"},
      {"Zm9v==", "invalid padding"},
      {"Zh==", "invalid last symbol 104, offset 1"},
      {"Zm9=", "invalid last symbol 57, offset 2"},
  };
  for (const auto& c : cases) {
    const auto decoded = base64_decode_explained(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error(), c.fault) << c.text;
  }
  EXPECT_EQ(base64_decode_explained("").value(), std::vector<std::uint8_t>{});
  EXPECT_EQ(base64_decode_explained("+/8=").value(), (std::vector<std::uint8_t>{0xfb, 0xff}));
  // Every length of a byte sequence round-trips.
  std::vector<std::uint8_t> bytes;
  for (int n = 0; n < 40; ++n) {
    EXPECT_EQ(base64_decode_explained(base64_encode(bytes)).value(), bytes) << n;
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

}  // namespace
}  // namespace daw
