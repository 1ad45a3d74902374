/*
 * Tests for the keyed hashes behind runtime ids. siphash24 and the incremental SipHasher24 are
 * checked against a fixed vector table, whether fed all at once, split anywhere or fed byte by
 * byte, and both can run at compile time. runtime_id_from_str must equal siphash13 with a zero key
 * over the text's bytes followed by 0xFF. runtime_id_from_hash raises small values to
 * kMinRuntimeId, and hashing a long id under RealtimeGuard must record no violations.
 */
#include "daw/core/runtime_id.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "realtime_guard.h"

namespace daw {
namespace {

using korvanel::testing::RealtimeGuard;

// Key 00 01 .. 0f as the reference implementation reads it: two little-endian words.
constexpr std::uint64_t kRefKey0 = 0x0706050403020100ULL;
constexpr std::uint64_t kRefKey1 = 0x0f0e0d0c0b0a0908ULL;

// The reference SipHash-2-4 results for the messages 00 01 .. (n-1), n = 0..16: every tail
// length and both sides of the word boundaries.
constexpr std::uint64_t kSipHash24Vectors[] = {
    0x726fdb47dd0e0e31, 0x74f839c593dc67fd, 0x0d6c8009d9a94f5a, 0x85676696d7fb7e2d,
    0xcf2794e0277187b7, 0x18765564cd99a68d, 0xcbc9466e58fee3ce, 0xab0200f58b01d137,
    0x93f5f5799a932462, 0x9e0082df0ba9e4b0, 0x7a5dbbc594ddb9f3, 0xf4b32f46226bada7,
    0x751e8fbc860ee5fb, 0x14ea5627c0843d90, 0xf723ca908e7af2ee, 0xa129ca6149be45e5,
    0x3f2acc7f57c29bdb,
};

// Returns the bytes 0, 1, ..., n-1, so entry n of the vector table is the hash of
// counting_bytes(n); n stays at most 16 here, far below the point where the uint8_t values would
// wrap.
std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

TEST(RuntimeIdSipHash, MatchesSipHash24ReferenceVectors) {
  for (std::size_t n = 0; n < std::size(kSipHash24Vectors); ++n) {
    // Lengths 0 through 16 cover every tail length from 0 to 7 as well as inputs of exactly one
    // and two 8-byte words.
    EXPECT_EQ(siphash24(kRefKey0, kRefKey1, counting_bytes(n)), kSipHash24Vectors[n]) << n;
  }
}

TEST(RuntimeIdSipHash, PiecewiseWritesEqualOneWrite) {
  const std::vector<std::uint8_t> bytes = counting_bytes(16);
  // The split runs from 0 to 16 inclusive, so both an empty first write and an empty second write
  // are tried. Bytes buffered across calls must give the same digest as a single write.
  for (std::size_t split = 0; split <= bytes.size(); ++split) {
    SipHasher24 hasher(kRefKey0, kRefKey1);
    hasher.write(std::span(bytes).first(split));
    hasher.write(std::span(bytes).subspan(split));
    EXPECT_EQ(hasher.finish(), kSipHash24Vectors[16]) << split;
  }
  SipHasher24 bytewise(kRefKey0, kRefKey1);
  // Fifteen single-byte writes leave a 7-byte tail to be finished.
  for (const std::uint8_t byte : counting_bytes(15))
    bytewise.write_u8(byte);
  EXPECT_EQ(bytewise.finish(), kSipHash24Vectors[15]);
}

TEST(RuntimeIdSipHash, UsableInConstantExpressions) {
  // static_assert forces evaluation at compile time; the empty-input result must equal the first
  // table entry.
  constexpr std::uint64_t empty = siphash24(kRefKey0, kRefKey1, {});
  static_assert(empty == 0x726fdb47dd0e0e31ULL);
  constexpr std::uint64_t text = [] {
    SipHasher13 hasher(0, 0);
    hasher.write(std::string_view("a"));
    hasher.write_u8(0xFF);
    return hasher.finish();
  }();
  // This equals the "a" case below, so the constexpr path with 0xFF written last matches
  // runtime_id_from_str("a").
  static_assert(text == 0x719b50b9a4f0e9f3ULL);
}

// SipHash-1-3 with the zero key over the text and 0xFF, as computed independently.
TEST(RuntimeId, MatchesIndependentSipHash13) {
  struct Case {
    std::string_view text;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"", 0x30406ea523c53def},
      {"a", 0x719b50b9a4f0e9f3},
      {"track-1", 0x1cd43de4a1da7fba},  // exactly one word with the terminator
      {"abcdefgh", 0x5cd7657fa7f96c16},
      {"hello world, this is long", 0xbc594b2b600d4132},
      {"B\xC3\xA4sse \xF0\x9F\x8E\xB9", 0xfcc87550a315f5c0},  // UTF-8 bytes as they are
      {"__korvanel_track_input__:track-1", 0x3140d8281bd598bc},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runtime_id_from_str(c.text), c.expected) << c.text;
    std::vector<std::uint8_t> bytes(c.text.begin(), c.text.end());
    // The 0xFF appended here stands for the terminator that runtime_id_from_str adds. "track-1" is
    // 7 bytes, so together with it they fill exactly one 8-byte word.
    bytes.push_back(0xFF);
    EXPECT_EQ(siphash13(0, 0, bytes), c.expected) << c.text;
  }
}

TEST(RuntimeId, SmallHashesAreRaisedToTheMinimum) {
  EXPECT_EQ(runtime_id_from_hash(0), kMinRuntimeId);
  EXPECT_EQ(runtime_id_from_hash(4095), 4096u);
  EXPECT_EQ(runtime_id_from_hash(4096), 4096u);
  EXPECT_EQ(runtime_id_from_hash(4097), 4097u);
  // Hashes at or above the minimum pass through unchanged, all the way up to UINT64_MAX.
  EXPECT_EQ(runtime_id_from_hash(UINT64_MAX), UINT64_MAX);
}

TEST(RuntimeId, RealtimeSafe) {
  const std::string long_id(300, 'x');
  // Only the hash call runs inside the guard's scope; the 300-byte string is built beforehand, so
  // its allocation is not counted.
  RealtimeGuard guard;
  const std::uint64_t id = runtime_id_from_str(long_id);
  EXPECT_EQ(guard.violations(), 0u);
  EXPECT_GE(id, kMinRuntimeId);
}

}  // namespace
}  // namespace daw
