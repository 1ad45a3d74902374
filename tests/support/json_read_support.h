#pragma once

// Reading declared JSON types from text the way each kind of input arrives, for the tests of
// every library that declares records: a buffered document (document order, repeated keys
// kept), a parsed command argument (sorted keys, the last of repeated keys kept) or JSON text.

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/json/io.h"

namespace korvanel::testing {

using daw::json::ReadMode;

inline constexpr ReadMode kBothModes[] = {ReadMode::buffered, ReadMode::parsed};

template <typename T>
daw::Result<T> read_in(ReadMode mode, std::string_view text) {
  if (mode == ReadMode::text) return daw::json::read_text<T>(text);
  auto document = daw::json::Document::parse(text, mode == ReadMode::parsed
                                                       ? daw::json::ObjectOrder::sorted_unique
                                                       : daw::json::ObjectOrder::document);
  if (!document) return daw::fail("unparsable test input: " + document.error());
  return daw::json::read_value<T>(document->root(), mode);
}

// A text that fails both as a document and as a command argument.
struct ModeErrorCase {
  const char* text;
  const char* buffered;  // nullptr: same as parsed
  const char* parsed;
};

template <typename T, std::size_t N>
void expect_mode_errors(const ModeErrorCase (&cases)[N]) {
  for (const ModeErrorCase& c : cases) {
    const auto buffered = read_in<T>(ReadMode::buffered, c.text);
    const auto parsed = read_in<T>(ReadMode::parsed, c.text);
    ASSERT_FALSE(buffered) << c.text;
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(buffered.error(), c.buffered != nullptr ? c.buffered : c.parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.parsed) << c.text;
  }
}

}  // namespace korvanel::testing
