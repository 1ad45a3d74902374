#include "daw/core/ascii_case.h"

#include <gtest/gtest.h>

namespace daw {
namespace {

using namespace std::string_view_literals;

TEST(AsciiCase, FoldsOnlyTheAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"5A9F0C", "5a9f0c", true},
      {"Instrument", "INSTRUMENT", true},
      {"vst3", "VsT3", true},
      {"", "", true},
      {"vst3", "vst", false},
      {"@[`{", "`{@[", false},         // the neighbours of A-Z and a-z do not fold
      {"\xC4", "\xE4", false},         // Latin-1 or UTF-8 bytes never fold, whatever the locale
      {"abc\0d"sv, "ABC\0D"sv, true},  // a NUL is just a byte
      {"abc\0d"sv, "ABC\0E"sv, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal);
  }
  EXPECT_EQ(ascii_lowercase("Zam-COMP \xC4X2"), "zam-comp \xC4x2");
  static_assert(equals_ignoring_ascii_case("ABC", "abc"));
}

}  // namespace
}  // namespace daw
