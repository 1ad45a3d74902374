#pragma once

// IEEE 754 total order as signed integers: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.

#include <bit>
#include <cstdint>

namespace korvanel::audio::analysis {

inline std::int32_t total_order_key(float value) {
  auto bits = std::bit_cast<std::int32_t>(value);
  bits ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
  return bits;
}

inline std::int64_t total_order_key(double value) {
  auto bits = std::bit_cast<std::int64_t>(value);
  bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  return bits;
}

}  // namespace korvanel::audio::analysis
