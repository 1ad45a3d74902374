#pragma once

// Conversions and arithmetic that clamp instead of overflowing. A plain static_cast of an
// out-of-range float is undefined behaviour; every float-to-integer conversion of the
// system goes through saturating_cast.

#include <cmath>
#include <concepts>
#include <limits>
#include <utility>

namespace daw {

// NaN gives 0, values beyond the target's range give its nearest end, everything else is
// truncated toward zero.
template <std::integral T>
constexpr T saturating_cast(double value) {
  if (std::isnan(value)) return T{0};
  // The limits as doubles: min() is exact; max() + 1 is a power of two and so exact too,
  // while max() itself may round up to it.
  constexpr double lowest = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double upper_exclusive =
      (static_cast<double>(std::numeric_limits<T>::max() / 2 + 1)) * 2.0;
  if (value <= lowest) return std::numeric_limits<T>::min();
  if (value >= upper_exclusive) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// A double narrowed to float, values beyond the float range (infinities too) clamped to its
// ends: an infinite float would be written as null, which no float field reads back. NaN
// stays NaN.
constexpr float saturating_narrow(double value) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  if (value > kLargest) return std::numeric_limits<float>::max();
  if (value < -kLargest) return std::numeric_limits<float>::lowest();
  return static_cast<float>(value);
}

// An integer converted to another integer type, clamped to the target's range (a frame count
// past 32 bits becomes 4294967295 rather than its low 32 bits).
template <std::integral To, std::integral From>
constexpr To saturating_integer_cast(From value) {
  if (std::in_range<To>(value)) return static_cast<To>(value);
  return std::cmp_less(value, 0) ? std::numeric_limits<To>::min() : std::numeric_limits<To>::max();
}

template <std::integral T>
constexpr T saturating_add(T a, T b) {
  T result{};
  if (!__builtin_add_overflow(a, b, &result)) return result;
  if constexpr (std::is_signed_v<T>) {
    return b < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    return std::numeric_limits<T>::max();
  }
}

template <std::integral T>
constexpr T saturating_sub(T a, T b) {
  T result{};
  if (!__builtin_sub_overflow(a, b, &result)) return result;
  if constexpr (std::is_signed_v<T>) {
    return b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    return T{0};
  }
}

template <std::integral T>
constexpr T saturating_mul(T a, T b) {
  T result{};
  if (!__builtin_mul_overflow(a, b, &result)) return result;
  if constexpr (std::is_signed_v<T>) {
    return ((a < 0) != (b < 0)) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    return std::numeric_limits<T>::max();
  }
}

}  // namespace daw
