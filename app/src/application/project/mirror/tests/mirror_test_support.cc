/*
 * Helpers for reading single mirror change records in tests.
 */
#include "mirror_test_support.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace korvanel::mirror::testing {

// Each "%s" takes the next part. Once the parts run out, later "%s" stay as written:
// fill("[%s,%s]", {"1"}) gives "[1,%s]".
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> parts) {
  std::string out;
  auto part = parts.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' &&
        part != parts.end()) {
      out += *part++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

daw::Result<ProjectDeltaChange> read_change(std::string_view text) {
  return read_in<ProjectDeltaChange>(ReadMode::parsed, text);
}

// Every text must fail to read with exactly its error; a text that reads stops the check at once.
void expect_change_errors(std::initializer_list<ChangeErrorCase> cases) {
  for (const ChangeErrorCase& c : cases) {
    const auto change = read_change(c.text);
    ASSERT_FALSE(change) << c.text;
    EXPECT_EQ(change.error(), c.error) << c.text;
  }
}

}  // namespace korvanel::mirror::testing

