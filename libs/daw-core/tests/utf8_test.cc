#include "daw/core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace daw {
namespace {

TEST(Utf8, MakeValidReplacesEachIllFormedRunOnce) {
  struct Case {
    const char* name;
    std::string text;
    std::string valid;
  };
  const std::string r(kUtf8Replacement);
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII", "plain", "plain"},
      {"well-formed", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9"},
      {"Latin-1 name", "Caf\xe9 Synth", "Caf" + r + " Synth"},
      {"lone continuation byte", "\x80", r},
      {"two continuation bytes", "a\xbf\xbf", "a" + r + r},
      {"overlong two bytes", "\xc1\x81", r + r},
      {"overlong three bytes", "\xe0\x9f\xbf", r + r + r},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", r + r + r + r},
      {"encoded surrogate", "\xed\xb0\x80", r + r + r},
      {"above U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
      {"lead bytes that never start a sequence", "\xf5\xff", r + r},
      {"truncated at the end", "ab\xe2\x82", "ab" + r},
      {"truncated four-byte sequence before ASCII", "\xf0\x9f\x98" "x", r + "x"},
      {"truncated before another lead", "\xe2\x82\xc3\xa9", r + "\xc3\xa9"},
  };
  for (const Case& c : cases) {
    const std::string valid = make_valid_utf8(c.text);
    EXPECT_EQ(valid, c.valid) << c.name;
    EXPECT_TRUE(is_valid_utf8(valid)) << c.name;
    EXPECT_EQ(make_valid_utf8(valid), valid) << c.name;  // nothing left to mend
    std::string appended = "<";
    append_valid_utf8(appended, c.text);
    EXPECT_EQ(appended, "<" + c.valid) << c.name;
  }
}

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

TEST(Utf8, LossyReplacesEachMaximalIllFormedPrefixOnce) {
  struct Case {
    std::string_view text;
    std::string_view lossy;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\x80z", "a\uFFFDz"},    // stray continuation byte
      {"a\xE2\x82", "a\uFFFD"},  // truncated three-byte sequence: one replacement
      {"\xE2\x82x", "\uFFFDx"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong lead is never a sequence start
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF0\x9F\x8E", "\uFFFD"},
      {"\xFF", "\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(make_valid_utf8(c.text), c.lossy) << c.text;
  }
}

}  // namespace
}  // namespace daw
