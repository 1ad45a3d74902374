#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "json_read_support.h"

namespace {

using daw::json::ReadMode;
using korvanel::testing::read_in;

// Lists reserve at most 1 MiB before reading (131072 eight-byte elements) and grow past it.
TEST(JsonList, ListsLongerThanTheReservedRoomReadWhole) {
  constexpr std::size_t kCount = 140000;
  std::string text = "[";
  for (std::size_t i = 0; i < kCount; ++i) {
    if (i > 0) text += ',';
    text += std::to_string(i * 3);
  }
  text += ']';
  const std::vector<std::uint64_t> values =
      daw::json::read_text<std::vector<std::uint64_t>>(text).value();
  ASSERT_EQ(values.size(), kCount);
  for (std::size_t i = 0; i < kCount; i += 997) {
    ASSERT_EQ(values[i], i * 3) << i;
  }
  EXPECT_EQ(values.back(), (kCount - 1) * 3);

  // A failing element past the reserved room fails the whole list with its own error.
  text.insert(text.size() - 1, ",\"x\"");
  EXPECT_EQ(read_in<std::vector<std::uint64_t>>(ReadMode::buffered, text).error(),
            R"(invalid type: string "x", expected u64)");
}

// A list read into a vector that held elements before replaces them; a failing read leaves
// none of the elements read before the failure.
TEST(JsonList, ReadingReplacesAndFailureKeepsNothing) {
  auto document = daw::json::Document::parse(R"([[1, 2], [3, -1]])");
  ASSERT_TRUE(document);
  daw::json::ReadContext context(ReadMode::buffered);
  std::vector<std::uint8_t> list = {9, 9, 9};
  const daw::json::Value& first = document->root().items()[0];
  ASSERT_TRUE(daw::json::Codec<std::vector<std::uint8_t>>::read(first, list, context));
  EXPECT_EQ(list, (std::vector<std::uint8_t>{1, 2}));
  const daw::json::Value& second = document->root().items()[1];
  EXPECT_FALSE(daw::json::Codec<std::vector<std::uint8_t>>::read(second, list, context));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(context.error, "invalid value: integer `-1`, expected u8");
}

}  // namespace
