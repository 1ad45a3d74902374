/*
 * Tests read_plugin_window_prefs on text alone: which inputs it accepts and the exact PrefsFileV1
 * it yields, and for bad input the exact error with its line and column. A file is either an
 * object with version and entries or a two-element array. Each entry is either an object with x,
 * y, width and height or a four-element array. One bad value anywhere rejects the whole file.
 */
#include "korvanel/infra/plugin/window_prefs.h"

#include <gtest/gtest.h>

#include <string>

namespace korvanel::infra::plugin {
namespace {

// depth opening brackets followed by as many closing ones; nested(2) is "[[]]".
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(WindowPrefs, ReadsEitherFormOfEitherRecord) {
  struct Case {
    std::string text;
    PrefsFileV1 expected;
  };
  // Keys may come in any order, with white space around the document. The version is not held to
  // 1, and an empty id is a valid key.
  const Case cases[] = {
      {R"({"version":1,"entries":{}})", {1, {}}},
      {R"( {"entries":{"i1":{"x":-40,"y":10,"width":800,"height":600}},"version":7} )",
       {7, {{"i1", {-40, 10, 800, 600}}}}},
      {R"([1, {"i1": [-40, 10, 800, 600], "": {"height":2,"width":1,"y":0,"x":0}}])",
       {1, {{"i1", {-40, 10, 800, 600}}, {"", {0, 0, 1, 2}}}}},
      // The later of two equal ids counts; unknown keys are passed over wherever they stand.
      {R"({"version":1,"extra":[{"a":null}],"entries":{"i":{"x":1,"y":1,"width":1,"height":1,)"
       R"("z":{}},"i":{"x":-2147483648,"y":2147483647,"width":4294967295,"height":0}}})",
       {1, {{"i", {-2147483648, 2147483647, 4294967295u, 0}}}}},
      // Nested 128 levels (the file object is the first), the tree's limit, is still read.
      {R"({"version":1,"entries":{},"deep":)" + nested(127) + "}", {1, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 100));
    const auto read = read_plugin_window_prefs(c.text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
}

TEST(WindowPrefs, AnyBadValueRejectsTheWholeFile) {
  const std::string good = R"("a":{"x":1,"y":1,"width":1,"height":1})";
  struct Case {
    std::string text;
    std::string error;
  };
  // Duplicate ids are read (see the test above), but a duplicate field inside one record is an
  // error. Columns count from 1: in the text with a trailing "{}", the first object ends at column
  // 26, a space follows, and the stray brace is column 28. For "deep" the file object is level 1,
  // so the 128th bracket, at column 34 + 127 = 161, is level 129. Bare nesting fails at its 129th
  // bracket.
  const Case cases[] = {
      {R"({"version":1})", "missing field `entries` at line 1 column 1"},
      {R"({"entries":{}})", "missing field `version` at line 1 column 1"},
      {R"({"version":1,"entries":{)" + good + R"(,"b":{"x":1,"y":1,"width":-1,"height":1}}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 89"},
      {R"({"version":1,"entries":{)" + good + R"(,"b":{"x":1,"y":1,"width":1}}})",
       "missing field `height` at line 1 column 68"},
      {R"({"version":1,"entries":{"a":[-40,10,800]}})",
       "invalid length 3, expected struct PluginWindowPrefs with 4 elements at line 1 column 29"},
      {R"({"version":1,"entries":{"a":[-40,10,800,600,1]}})",
       "trailing characters at line 1 column 45"},
      {R"({"version":1,"entries":{"a":{"x":1,"x":1,"y":1,"width":1,"height":1}}})",
       "duplicate field `x` at line 1 column 40"},
      {R"({"version":1,"entries":[]})",
       "invalid type: sequence, expected a map at line 1 column 24"},
      {R"({"version":1,"entries":null})", "invalid type: null, expected a map at line 1 column 24"},
      {R"({"version":1,"entries":{"a":{"x":1.5,"y":1,"width":1,"height":1}}})",
       "invalid type: floating point `1.5`, expected i32 at line 1 column 34"},
      {R"({"version":1,"entries":{"a":{"x":3000000000,"y":1,"width":1,"height":1}}})",
       "invalid value: integer `3000000000`, expected i32 at line 1 column 34"},
      {R"({"version":1,"entries":{"a":{"x":"1","y":1,"width":1,"height":1}}})",
       "invalid type: string \"1\", expected i32 at line 1 column 34"},
      {R"([1])",
       "invalid length 1, expected struct PrefsFileV1 with 2 elements at line 1 column 1"},
      {R"({"version":1,"entries":{}} {})", "trailing characters at line 1 column 28"},
      {R"({"version":1,"entries":{},"deep":)" + nested(128) + "}",
       "recursion limit exceeded at line 1 column 161"},
      {nested(100000), "recursion limit exceeded at line 1 column 129"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 100));
    const auto read = read_plugin_window_prefs(c.text);
    // Each case must fail, and the error text must match exactly, position included.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

}  // namespace
}  // namespace korvanel::infra::plugin
