#pragma once

// The 64-bit id the clip jobs give an audio source keyed by text. Same SipHash-1-3 as the
// runtime ids (zero key, 0xFF after the text) but a different lift off the small numbers:
// it adds 4096 (saturating at the top) where runtime ids raise small values to 4096. Ids
// already stored with either rule must stay as they are, so the two are never merged.

#include <cstdint>
#include <limits>
#include <string_view>

#include "daw/core/runtime_id.h"

namespace daw {

inline constexpr std::uint64_t kDefaultHashOffset = 4096;

constexpr std::uint64_t default_hash_from_siphash(std::uint64_t hash) noexcept {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return hash > kMax - kDefaultHashOffset ? kMax : hash + kDefaultHashOffset;
}

constexpr std::uint64_t default_hash_bytes(std::string_view text) noexcept {
  SipHasher13 hasher(0, 0);
  hasher.write(text);
  hasher.write_u8(0xFF);
  return default_hash_from_siphash(hasher.finish());
}

}  // namespace daw
