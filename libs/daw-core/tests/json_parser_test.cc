#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "daw/core/json/value.h"

namespace daw::json {
namespace {

Document parse_ok(std::string_view text, ObjectOrder order = ObjectOrder::document) {
  auto document = Document::parse(text, order);
  if (!document) ADD_FAILURE() << text << ": " << document.error();
  return document ? std::move(document).value() : Document();
}

TEST(JsonParser, NumbersKeepTheKindTheTextGaveThem) {
  struct Case {
    const char* text;
    Kind kind;
    double as_double;
  };
  const Case cases[] = {
      {"0", Kind::unsigned_integer, 0.0},
      {"18446744073709551615", Kind::unsigned_integer, 18446744073709551615.0},
      {"18446744073709551616", Kind::floating, 18446744073709551616.0},
      {"-1", Kind::negative_integer, -1.0},
      {"-9223372036854775808", Kind::negative_integer, -9223372036854775808.0},
      {"-9223372036854775809", Kind::floating, -9223372036854775809.0},
      {"-0", Kind::floating, -0.0},
      {"2.0", Kind::floating, 2.0},
      {"1e2", Kind::floating, 100.0},
      {"1E+2", Kind::floating, 100.0},
      {"-2.5e-3", Kind::floating, -0.0025},
      {"1e-400", Kind::floating, 0.0},
  };
  for (const Case& c : cases) {
    const Document document = parse_ok(c.text);
    EXPECT_EQ(document.root().kind(), c.kind) << c.text;
    EXPECT_EQ(document.root().to_double(), c.as_double) << c.text;
  }
  EXPECT_EQ(parse_ok("18446744073709551615").root().as_unsigned(),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_ok("-9223372036854775808").root().as_negative(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(std::signbit(parse_ok("-0").root().as_float()));
  EXPECT_TRUE(std::signbit(parse_ok("-1e-400").root().as_float()));
}

TEST(JsonParser, FloatsAreCorrectlyRounded) {
  const char* texts[] = {"0.1",
                         "2.2250738585072011e-308",
                         "4.9e-324",
                         "1.7976931348623157e308",
                         "9007199254740993",
                         "0.30000000000000004",
                         "123456789012345678901234567890"};
  for (const char* text : texts) {
    const double expected = std::strtod(text, nullptr);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(parse_ok(text).root().to_double()),
              std::bit_cast<std::uint64_t>(expected))
        << text;
  }
}

TEST(JsonParser, StringsAreUnescaped) {
  const Document document =
      parse_ok(R"(["plain", "a\"b\\c\/d", "\b\f\n\r\t", "\u00e9\u20ac", "\ud83c\udfb9", "é", ""])");
  const auto items = document.root().items();
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[0].as_string(), "plain");
  EXPECT_EQ(items[1].as_string(), "a\"b\\c/d");
  EXPECT_EQ(items[2].as_string(), "\b\f\n\r\t");
  EXPECT_EQ(items[3].as_string(), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(items[4].as_string(), "\xF0\x9F\x8E\xB9");
  EXPECT_EQ(items[5].as_string(), "\xC3\xA9");
  EXPECT_EQ(items[6].as_string(), "");
  // Long strings cross the wide scan's blocks; the escape sits past the first block.
  const std::string long_text = "\"" + std::string(40, 'x') + "\\n" + std::string(40, 'y') + "\"";
  EXPECT_EQ(parse_ok(long_text).root().as_string(),
            std::string(40, 'x') + "\n" + std::string(40, 'y'));
}

TEST(JsonParser, ObjectsKeepDocumentOrderOrSortedLastWins) {
  const char* text = R"({"b": 1, "a": 2, "b": 3, "c": {"z": null, "y": true}})";
  const Document buffered = parse_ok(text);
  const auto members = buffered.root().members();
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].key, "b");
  EXPECT_EQ(members[2].value.as_unsigned(), 3u);
  EXPECT_EQ(buffered.root().find("b")->as_unsigned(), 3u);

  const Document parsed = parse_ok(text, ObjectOrder::sorted_unique);
  const auto sorted = parsed.root().members();
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].key, "a");
  EXPECT_EQ(sorted[1].key, "b");
  EXPECT_EQ(sorted[1].value.as_unsigned(), 3u);
  EXPECT_EQ(sorted[2].key, "c");
  EXPECT_EQ(sorted[2].value.members()[0].key, "y");
}

TEST(JsonParser, ValuesRememberWhereTheyStart) {
  const std::string text = "{\n  \"a\": [1,\n    true]\n}";
  const Document document = parse_ok(text);
  const Value& flag = document.root().members()[0].value.items()[1];
  const TextPosition at = text_position(text, flag.position());
  EXPECT_EQ(at.line, 3u);
  EXPECT_EQ(at.column, 5u);
}

TEST(JsonParser, SyntaxErrorsSayWhatAndWhere) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"[\n  tru]", "expected ident at line 2 column 6"},
      {"[+1]", "expected value at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud83c\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\udfb9\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xC3\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const Case& c : cases) {
    const auto document = Document::parse(c.text);
    ASSERT_FALSE(document) << c.text;
    EXPECT_EQ(document.error(), c.error) << c.text;
  }
}

TEST(JsonParser, NestingStopsCleanlyPastTheLimit) {
  const std::string deepest = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(Document::parse(deepest));
  const std::string too_deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  const auto failed = Document::parse(too_deep);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "recursion limit exceeded at line 1 column 129");
  // Far deeper input fails the same way instead of exhausting the stack.
  const std::string hostile(1'000'000, '{');
  EXPECT_FALSE(Document::parse(hostile));
  const std::string objects = [] {
    std::string text;
    for (std::size_t i = 0; i <= kMaxDepth; ++i)
      text += "{\"a\":";
    return text;
  }();
  EXPECT_EQ(Document::parse(objects).error(), "recursion limit exceeded at line 1 column 641");
}

TEST(JsonParser, DocumentsOutliveTheirText) {
  Document document;
  {
    std::string text = R"({"name": "kick", "notes": [1, 2, 3]})";
    document = parse_ok(text);
    text.assign(text.size(), 'x');
  }
  EXPECT_EQ(document.root().find("name")->as_string(), "kick");
  EXPECT_EQ(document.root().find("notes")->items()[2].as_unsigned(), 3u);
}

TEST(JsonParser, ParsesOneValueAtAPositionAndLeavesTheRest) {
  const std::string_view text = R"({"status": [1, {"a": "b"}] , "next": 2})";
  std::size_t position = 10;
  const auto value = Document::parse_value_at(text, position);
  ASSERT_TRUE(value) << value.error();
  EXPECT_TRUE(value->root().is_array());
  EXPECT_EQ(value->root().size(), 2u);
  EXPECT_EQ(text.substr(position), R"( , "next": 2})");

  struct Failure {
    const char* text;
    std::size_t start;
    const char* error;
  };
  const Failure failures[] = {
      {"{\"a\": ", 5, "EOF while parsing a value at line 1 column 6"},
      {"[1,\n [tru]]", 4, "expected ident at line 2 column 6"},
      {"x [", 1, "EOF while parsing a list at line 1 column 3"},
  };
  for (const Failure& f : failures) {
    std::size_t at = f.start;
    const auto failed = Document::parse_value_at(f.text, at);
    ASSERT_FALSE(failed) << f.text;
    EXPECT_EQ(failed.error(), f.error) << f.text;
    EXPECT_EQ(at, f.start) << f.text;
  }
}

}  // namespace
}  // namespace daw::json
