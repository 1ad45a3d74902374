#pragma once

// Reading project records from JSON text the way each kind of input arrives, and the checks
// the record tests share: error tables, exact written bytes and round trips.

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/json/io.h"
#include "json_read_support.h"

namespace korvanel::project::record_tests {

// The bytes of a file in the tests' data folder.
inline std::string read_data_file(std::string_view name) {
  std::ifstream in(std::string(KORVANEL_TEST_DATA_DIR) + "/" + std::string(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using daw::json::ReadMode;

using korvanel::testing::kBothModes;
using korvanel::testing::read_in;

template <typename T>
daw::Result<T> read_buffered(std::string_view text) {
  return read_in<T>(ReadMode::buffered, text);
}

template <typename T>
daw::Result<T> read_parsed(std::string_view text) {
  return read_in<T>(ReadMode::parsed, text);
}

// A text that fails a buffered read with `error`.
struct ErrorCase {
  std::string_view text;
  std::string_view error;
};

template <typename T, std::size_t N>
void expect_errors(const ErrorCase (&cases)[N]) {
  for (const ErrorCase& c : cases) {
    const auto read = read_buffered<T>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

// Each text fails with its error, the same from a document and from a command argument.
template <typename T, std::size_t N>
void expect_errors_in_both_modes(const ErrorCase (&cases)[N]) {
  for (const ErrorCase& c : cases) {
    for (const ReadMode mode : kBothModes) {
      const auto read = read_in<T>(mode, c.text);
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), c.error) << c.text;
    }
  }
}

using korvanel::testing::expect_mode_errors;
using korvanel::testing::ModeErrorCase;

// Written compact and pretty, the value reads back equal from a document and from a command
// argument.
template <typename T>
void expect_round_trip(const T& value) {
  for (const std::string& written : {daw::json::to_compact(value), daw::json::to_pretty(value)}) {
    for (const ReadMode mode : kBothModes) {
      const auto back = read_in<T>(mode, written);
      ASSERT_TRUE(back) << written << ": " << back.error();
      EXPECT_EQ(*back, value) << written;
    }
  }
}

// As above, and `array_form` reads as the same value in both modes.
template <typename T>
void expect_round_trip(const T& value, std::string_view array_form) {
  expect_round_trip(value);
  for (const ReadMode mode : kBothModes) {
    const auto from_array = read_in<T>(mode, array_form);
    ASSERT_TRUE(from_array) << array_form << ": " << from_array.error();
    EXPECT_EQ(*from_array, value) << array_form;
  }
}

// `text` reads, writes exactly `compact`, and round-trips.
template <typename T>
void expect_written(std::string_view text, std::string_view compact) {
  const auto value = read_buffered<T>(text);
  ASSERT_TRUE(value) << text << ": " << value.error();
  EXPECT_EQ(daw::json::to_compact(*value), compact) << text;
  expect_round_trip(*value);
}

}  // namespace korvanel::project::record_tests
