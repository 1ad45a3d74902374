#include "daw/core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace daw {
namespace {

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {"  ", ""},
      {"\t\n\v\f\r ", ""},
      {"main", "main"},
      {"  main \n", "main"},
      {" a b ", "a b"},
      // NEL, no-break space, ogham space, en quad, hair space, line and paragraph separators,
      // narrow no-break, medium mathematical and ideographic spaces.
      {"\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000", ""},
      {"\u3000port\u00A0", "port"},
      // Not White_Space: zero-width space, byte-order mark, Mongolian vowel separator.
      {"\u200B", "\u200B"},
      {"\uFEFFx", "\uFEFFx"},
      {" \u180E ", "\u180E"},
      // Ill-formed bytes are kept as they are, also a lone lead byte of a space sequence.
      {" \xFF ", "\xFF"},
      {"\xE3\x80 ", "\xE3\x80"},
      {" \xC2", "\xC2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed) << c.text;
  }
}

TEST(Utf8, WhiteSpaceProperty) {
  for (const char32_t c : {U'\t', U'\r', U' ', U'\u0085', U'\u2009', U'\u3000'}) {
    EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
  }
  for (const char32_t c : {U'\0', U'\x08', U'\x0E', U'x', U'\u200B', U'\u2060', U'\uFEFF'}) {
    EXPECT_FALSE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
  }
}

TEST(Utf8Lossy, ReplacesEachMaximalBrokenPartOnce) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"", ""},
      {"caf\xC3\xA9/audio", "caf\xC3\xA9/audio"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82"
       "x",
       r + "x"},                    // a three-byte sequence cut after two
      {"\xF0\x9F\x8E", r},          // a four-byte sequence cut at the end
      {"\xC0\xAF", r + r},          // overlong: neither byte starts a sequence
      {"\xED\xA0\x80", r + r + r},  // a surrogate: the second byte breaks it
      {"\x80\x80", r + r},
  };
  for (const Case& c : cases)
    EXPECT_EQ(utf8_lossy(c.input), c.output);
}

}  // namespace
}  // namespace daw
