#pragma once

// Reading and round-trip helpers shared by the tests of the track records.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/json/io.h"

namespace korvanel::project::test_support {

// Reads `text` as T the way input of that mode arrives. Buffered: a project document or a
// record the page sends. Parsed: a JSON value built in memory (sorted keys, last repeated key
// kept).
template <typename T>
daw::Result<T> read_in(daw::json::ReadMode mode, std::string_view text) {
  using daw::json::ObjectOrder;
  const ObjectOrder order =
      mode == daw::json::ReadMode::parsed ? ObjectOrder::sorted_unique : ObjectOrder::document;
  auto document = daw::json::Document::parse(text, order);
  if (!document) return daw::fail("unparsable test input: " + document.error());
  return daw::json::read_value<T>(document->root(), mode);
}

inline constexpr daw::json::ReadMode kBothModes[] = {daw::json::ReadMode::buffered,
                                                     daw::json::ReadMode::parsed};

// The compact and the pretty text of `value` read back equal in both modes.
template <typename T>
void expect_round_trip(const T& value) {
  for (const std::string& text : {daw::json::to_compact(value), daw::json::to_pretty(value)}) {
    for (const daw::json::ReadMode mode : kBothModes) {
      const auto back = read_in<T>(mode, text);
      ASSERT_TRUE(back) << back.error() << " in " << text;
      EXPECT_EQ(*back, value) << text;
    }
  }
}

// As above, and `array_form` reads as the same value in both modes.
template <typename T>
void expect_round_trip(const T& value, std::string_view array_form) {
  expect_round_trip(value);
  for (const daw::json::ReadMode mode : kBothModes) {
    const auto from_array = read_in<T>(mode, array_form);
    ASSERT_TRUE(from_array) << from_array.error() << " in " << array_form;
    EXPECT_EQ(*from_array, value) << array_form;
  }
}

struct ErrorCase {
  const char* text;
  const char* error;
};

// Each text fails with its error, the same in both modes.
template <typename T, std::size_t N>
void expect_errors(const ErrorCase (&cases)[N]) {
  for (const ErrorCase& c : cases) {
    for (const daw::json::ReadMode mode : kBothModes) {
      const auto read = read_in<T>(mode, c.text);
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), c.error) << c.text;
    }
  }
}

}  // namespace korvanel::project::test_support
