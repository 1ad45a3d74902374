#include "daw/core/path_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace daw {
namespace {

TEST(PathCompare, SeparatorsDoNotMatterNamesDo) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"/usr/lib/vst3", "/usr/lib/vst3/", true},
      {"/usr/lib/vst3", "//usr///lib/vst3//", true},
      {"a/b", "a//b/", true},
      {"", "", true},
      {"/", "//", true},
      {"/X", "/x", false},        // letter case counts
      {"/a/./b", "/a/b", false},  // nothing is resolved
      {"a/b", "/a/b", false},     // a root makes another path
      {"/a/b", "/a/b/c", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(path_components_eq(c.a, c.b), c.equal);
    EXPECT_EQ(path_components_eq(c.b, c.a), c.equal);
  }
}

TEST(PathCompare, OrdersByTheBytesOfEachName) {
  std::vector<std::string> paths = {"/r/a-c",   "/r/a/b",      "/r/B",  "/r/a",
                                    "relative", "/r/\xc3\xa9", "/r/Z/", "/r"};
  std::sort(paths.begin(), paths.end(), path_components_less);
  // Component order puts "a/b" before "a-c", which plain text order would not ('-' < '/').
  EXPECT_EQ(paths, (std::vector<std::string>{"relative", "/r", "/r/B", "/r/Z/", "/r/a", "/r/a/b",
                                             "/r/a-c", "/r/\xc3\xa9"}));
}

}  // namespace
}  // namespace daw
