#include "daw/core/default_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

#include "daw/core/os_error.h"
#include "daw/core/runtime_id.h"

namespace daw {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct HashVector {
  std::string_view text;
  std::uint64_t siphash;  // SipHash-1-3, zero key, over the text and 0xFF
};

// Computed by an independent implementation of SipHash-1-3.
constexpr HashVector kVectors[] = {
    {"", 0x30406ea523c53defULL},
    {"a", 0x719b50b9a4f0e9f3ULL},
    {"clip-1", 0x46ccfc5841a08a24ULL},
    {"audio:clip:0f3c", 0x1dd9181f8f8bd773ULL},
    {"Z\xc3\xbcrich \xe2\x99\xaa", 0xef19f42232516727ULL},
    {"exactly8", 0x1e415208b530191eULL},
    {"sixteen-bytes-ok", 0xdc3c4bdd4aa26d09ULL},
};

TEST(DefaultHashBytes, IsTheSipHashPlus4096) {
  for (const auto& vector : kVectors) {
    EXPECT_EQ(default_hash_bytes(vector.text), vector.siphash + 4096) << vector.text;
  }
  static_assert(default_hash_bytes("a") == 0x719b50b9a4f0f9f3ULL);
}

TEST(DefaultHashBytes, SaturatesAtTheTop) {
  struct Case {
    std::uint64_t siphash;
    std::uint64_t id;
  };
  const Case cases[] = {
      {0, 4096},           {4095, 8191},
      {kMax - 4096, kMax},  // the last hash that still adds exactly
      {kMax - 4095, kMax},  // the first that would overflow
      {kMax - 1, kMax},    {kMax, kMax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_hash_from_siphash(c.siphash), c.id) << c.siphash;
  }
}

TEST(DefaultHashBytes, DiffersFromTheRuntimeIdOfTheSameText) {
  for (const auto& vector : kVectors) {
    // Same hash underneath: the runtime id is the bare SipHash here (all are above 4096).
    EXPECT_EQ(runtime_id_from_str(vector.text), vector.siphash) << vector.text;
    EXPECT_NE(default_hash_bytes(vector.text), runtime_id_from_str(vector.text)) << vector.text;
  }
  // At the bottom the rules part visibly: 10 becomes 4106 here and 4096 as a runtime id.
  EXPECT_EQ(default_hash_from_siphash(10), 4106u);
  EXPECT_EQ(runtime_id_from_hash(10), 4096u);
}

TEST(OsErrorText, IsTheMessageWithTheCode) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::error_code(13, std::system_category())),
            "Permission denied (os error 13)");
}

}  // namespace
}  // namespace daw
