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

}  // namespace
}  // namespace daw
