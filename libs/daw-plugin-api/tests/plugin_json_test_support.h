#pragma once

// Reading a record from JSON text the way each caller's input arrives: a buffered document
// (probe replies, project records), a parsed command argument, or straight from text (the
// plug-in cache file).

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/json/io.h"
#include "daw/core/json/value.h"
#include "json_read_support.h"

namespace plugin_test {

using daw::json::ReadMode;

inline constexpr ReadMode kAllModes[] = {ReadMode::buffered, ReadMode::parsed, ReadMode::text};

inline const char* mode_name(ReadMode mode) {
  switch (mode) {
    case ReadMode::buffered:
      return "buffered";
    case ReadMode::parsed:
      return "parsed";
    case ReadMode::text:
      return "text";
  }
  return "?";
}

using korvanel::testing::read_in;

// The error text of a read in `mode`, or "" when the read succeeded.
template <typename T>
std::string error_in(ReadMode mode, std::string_view text) {
  const auto result = read_in<T>(mode, text);
  return result ? std::string() : result.error();
}

// One input read in the three modes, with the error text of each; "" means the read succeeds.
struct ErrorCase {
  const char* text;
  const char* buffered;
  const char* parsed;
  const char* from_text;
};

template <typename T, std::size_t N>
void expect_errors(const ErrorCase (&cases)[N]) {
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(error_in<T>(ReadMode::buffered, c.text), c.buffered) << c.text;
    EXPECT_EQ(error_in<T>(ReadMode::parsed, c.text), c.parsed) << c.text;
    EXPECT_EQ(error_in<T>(ReadMode::text, c.text), c.from_text) << c.text;
  }
}

}  // namespace plugin_test
