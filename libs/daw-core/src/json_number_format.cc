#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "daw/core/json/number_format.h"

namespace daw::json {
namespace {

// Powers of ten that doubles hold exactly.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr std::array<std::uint64_t, 20> make_pow10_integers() {
  std::array<std::uint64_t, 20> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i)
    powers[i] = powers[i - 1] * 10;
  return powers;
}
constexpr std::array<std::uint64_t, 20> kPow10Integer = make_pow10_integers();

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// How many digits after the point the quick search tries before asking the library.
constexpr int kMaxQuickFraction = 9;

// The double and float properties the layout depends on.
template <typename F>
struct Traits;

template <>
struct Traits<double> {
  // Positional for decimal exponents -5..15, that is 1e-5 <= |v| < 1e16. A value's shortest
  // digits reach 10^k exactly when the value reaches the nearest double to 10^k, so
  // comparing with the literals is exact.
  static constexpr double kLow = 1e-5;
  static constexpr double kHigh = 1e16;
  // Every integer below 2^53 is a double of its own: its digits are its shortest form.
  static constexpr double kExactIntegers = 9007199254740992.0;
  // Past this scaled magnitude the quick search could meet two candidate texts with the
  // same number of digits (see quick_fraction).
  static constexpr double kQuickLimit = 281474976710656.0;  // 2^48
  // Half a spacing plus the rounding of the scaling, twice over: 2 * 2^-52 of the value.
  static constexpr double kTolerance = 0x1p-51;
  static constexpr int kMinPositional = -5;
  static constexpr int kMaxPositional = 15;

  static bool reads_back(double digits, int fraction, double magnitude) {
    // `digits` and 10^fraction are exact, so the division is the correctly rounded reading
    // of the text.
    return digits / kPow10[fraction] == magnitude;
  }
};

template <>
struct Traits<float> {
  static constexpr double kLow = static_cast<double>(1e-6f);
  static constexpr double kHigh = static_cast<double>(1e13f);
  static constexpr double kExactIntegers = 16777216.0;  // 2^24
  static constexpr double kQuickLimit = 524288.0;       // 2^19
  // Half a float spacing, twice over (the scaling in doubles adds next to nothing).
  static constexpr double kTolerance = 0x1p-23;
  static constexpr int kMinPositional = -6;
  static constexpr int kMaxPositional = 12;

  static bool reads_back(double digits, int fraction, double magnitude) {
    // The text reads back to the float when its value lies strictly inside the float's
    // rounding interval. The halfway points are exact doubles; the margin keeps the rounding
    // of the division (far below it) from deciding a case that sits on a halfway point, which
    // the library then settles.
    const float value = static_cast<float>(magnitude);
    const double below = (static_cast<double>(std::nextafter(value, 0.0f)) + magnitude) / 2;
    const double above = (static_cast<double>(std::nextafter(value, HUGE_VALF)) + magnitude) / 2;
    const double margin = magnitude * 0x1p-45;
    const double text = digits / kPow10[fraction];
    return text - below > margin && above - text > margin;
  }
};

// From the bit length: 1233 / 4096 is just above log10(2), so the estimate is the count or
// one short of it, and one comparison settles which. (0 counts as one digit.)
int digit_count(std::uint64_t value) {
  const int bits = 64 - std::countl_zero(value | 1);
  const int estimate = (bits * 1233) >> 12;
  return estimate + ((value | 1) < kPow10Integer[static_cast<std::size_t>(estimate)] ? 0 : 1);
}

// Writes the `count` decimal digits of `value` ending just before `end`.
void put_digits(char* end, std::uint64_t value, int count) {
  for (; count >= 2; count -= 2) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (value % 100), 2);
    value /= 100;
  }
  if (count == 1) end[-1] = static_cast<char>('0' + value);
}

// Writes `digits` with `fraction` of them after the point; a whole value gets ".0".
char* write_positional(char* o, std::uint64_t digits, int fraction) {
  const int count = digit_count(digits);
  if (fraction == 0) {
    o += count;
    put_digits(o, digits, count);
    *o++ = '.';
    *o++ = '0';
    return o;
  }
  if (count > fraction) {
    // All digits one place to the right, then the whole part back over that place and the
    // point after it: no division by a power of ten that is not a constant.
    char* const end = o + count + 1;
    put_digits(end, digits, count);
    const int whole = count - fraction;
    for (int i = 0; i < whole; ++i)
      o[i] = o[i + 1];
    o[whole] = '.';
    return end;
  }
  *o++ = '0';
  *o++ = '.';
  const int zeros = fraction - count;
  if (zeros <= 16) {
    // Sixteen at once (the room for a number allows it), then only `zeros` of them kept.
    std::memcpy(o, "0000000000000000", 16);
    o += zeros;
  } else {
    for (int i = 0; i < zeros; ++i)
      *o++ = '0';
  }
  o += count;
  put_digits(o, digits, count);
  return o;
}

// Drops `step` trailing zeros after the point when there are that many; the divisor is a
// constant, so the test and the division are multiplications rather than divides.
template <int step>
void drop_zeros(std::uint64_t& digits, int& fraction) {
  constexpr std::uint64_t power = kPow10Integer[step];
  if (fraction >= step && digits % power == 0) {
    digits /= power;
    fraction -= step;
  }
}

// Finds the shortest text of a positional magnitude with few digits after the point.
//
// A text with k digits after the point that reads back to the value is an integer within
// half the value's spacing of the value scaled by 10^k. While the scaled value stays below
// kQuickLimit, that distance plus the rounding of the scaling is below kTolerance times the
// scaled value (at most 1/8), so the only such text is the integer nearest to the scaled
// value. A text with fewer digits after the point is the same text with trailing zeros, so
// the one candidate at the largest k, without its trailing zeros, is the text with the
// fewest digits: the shortest. Returns nullptr when there is no text with up to
// kMaxQuickFraction digits after the point.
template <typename F>
char* quick_fraction(char* o, double magnitude) {
  int fraction = kMaxQuickFraction;
  double scaled = magnitude * kPow10[fraction];
  while (scaled > Traits<F>::kQuickLimit) {
    if (fraction == 0) return nullptr;
    scaled = magnitude * kPow10[--fraction];
  }
  const double nearest = static_cast<double>(static_cast<std::uint64_t>(scaled + 0.5));
  if (std::fabs(scaled - nearest) > scaled * Traits<F>::kTolerance) return nullptr;
  if (!Traits<F>::reads_back(nearest, fraction, magnitude)) return nullptr;
  // Drops trailing zeros after the point, 8, 4, 2 and 1 at a time.
  auto digits = static_cast<std::uint64_t>(nearest);
  drop_zeros<8>(digits, fraction);
  drop_zeros<4>(digits, fraction);
  drop_zeros<2>(digits, fraction);
  drop_zeros<1>(digits, fraction);
  return write_positional(o, digits, fraction);
}

// x / 10^k for k = 0..16, each a division by a constant (a multiplication), not a divide.
std::int64_t div_pow10(std::int64_t x, int k) {
  switch (k) {
    case 0:
      return x;
    case 1:
      return x / 10;
    case 2:
      return x / 100;
    case 3:
      return x / 1000;
    case 4:
      return x / 10000;
    case 5:
      return x / 100000;
    case 6:
      return x / 1000000;
    case 7:
      return x / 10000000;
    case 8:
      return x / 100000000;
    case 9:
      return x / 1000000000;
    case 10:
      return x / 10000000000;
    case 11:
      return x / 100000000000;
    case 12:
      return x / 1000000000000;
    case 13:
      return x / 10000000000000;
    case 14:
      return x / 100000000000000;
    case 15:
      return x / 1000000000000000;
    default:
      return x / 10000000000000000;
  }
}

std::int64_t pow10_integer(int k) {
  return static_cast<std::int64_t>(kPow10Integer[static_cast<std::size_t>(k)]);
}

constexpr double kInversePow10[] = {1e0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7, 1e-8,
                                    1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15, 1e-16};

// The shortest text of a float below 2^24 in the positional range, without the library.
// The float's rounding interval, scaled to nine significant digits, holds a few integers;
// the text is the multiple of the largest power of ten 10^k found there (the fewest
// digits), the one nearest the value, written with k fewer digits after the point. The
// float, the interval's ends and the powers of ten are exact doubles; only the scalings
// round (by about 2^-53 of the value), so a case that rounding could decide (an end of the
// interval next to an integer, a value halfway between two candidates) is left to the
// library. Returns nullptr for those, and when no integer was found.
char* shortest_small_float(char* o, double magnitude) {
  // The decimal exponent of the first significant digit, -6..7. Off by one near a power of
  // ten it only scales to eight or ten digits, which the checks below take as well.
  constexpr double kDecades[] = {1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1,
                                 1e2,  1e3,  1e4,  1e5,  1e6,  1e7};
  int exponent = -6;
  while (exponent < 7 && magnitude >= kDecades[exponent + 6])
    ++exponent;
  const int scale = 8 - exponent;  // nine digits before the point after scaling
  const double power = kPow10[scale];
  // The neighbouring floats of a positive normal float are one bit pattern away.
  const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(magnitude));
  const auto below = static_cast<double>(std::bit_cast<float>(bits - 1));
  const auto above = static_cast<double>(std::bit_cast<float>(bits + 1));
  const double low = (below + magnitude) / 2 * power;
  const double high = (above + magnitude) / 2 * power;
  const double scaled = magnitude * power;
  const double margin = high * 0x1p-45;
  // Both ends lie far below 2^63, so truncation is the floor. An end next to an
  // integer leaves open whether that integer reads back.
  const auto low_floor = static_cast<std::int64_t>(low);
  const auto highest = static_cast<std::int64_t>(high);
  const double low_part = low - static_cast<double>(low_floor);
  const double high_part = high - static_cast<double>(highest);
  if (low_part < margin || 1 - low_part < margin || high_part < margin || 1 - high_part < margin) {
    return nullptr;
  }
  const std::int64_t lowest = low_floor + 1;
  if (lowest > highest) return nullptr;
  int k = 0;
  while (k < scale && div_pow10(highest, k + 1) * pow10_integer(k + 1) >= lowest)
    ++k;
  const std::int64_t step = pow10_integer(k);
  const double steps = scaled * kInversePow10[k];
  auto digits = static_cast<std::int64_t>(steps + 0.5);
  if (std::fabs(std::fabs(steps - static_cast<double>(digits)) - 0.5) < steps * 0x1p-45) {
    return nullptr;
  }
  // The nearest multiple may lie just past an end of the interval (which is not centred on
  // the value at a power of two); the nearest one inside is then the first within that end.
  if (digits * step < lowest) digits = div_pow10(lowest + step - 1, k);
  if (digits * step > highest) digits = div_pow10(highest, k);
  return write_positional(o, static_cast<std::uint64_t>(digits), scale - k);
}

// The general case: the library's shortest scientific text ("-d.ddde+XX"), laid out.
template <typename F>
char* from_scientific(char* o, F value) {
  char scientific[kMaxNumberChars];
  const auto result = std::to_chars(scientific, scientific + sizeof scientific, value,
                                    std::chars_format::scientific);
  const char* p = scientific;
  const char* const end = result.ptr;
  if (*p == '-') ++p;  // the caller wrote the sign
  char digits[24];
  int count = 0;
  digits[count++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e')
      digits[count++] = *p++;
  }
  ++p;  // 'e'
  const bool negative_exponent = *p++ == '-';
  const char* const exponent_digits = p;
  int exponent = 0;
  while (p != end)
    exponent = exponent * 10 + (*p++ - '0');
  if (negative_exponent) exponent = -exponent;

  if (exponent >= Traits<F>::kMinPositional && exponent <= Traits<F>::kMaxPositional) {
    if (exponent >= 0) {
      const int whole = exponent + 1;
      if (count <= whole) {
        std::memcpy(o, digits, static_cast<std::size_t>(count));
        o += count;
        std::memset(o, '0', static_cast<std::size_t>(whole - count));
        o += whole - count;
        *o++ = '.';
        *o++ = '0';
      } else {
        std::memcpy(o, digits, static_cast<std::size_t>(whole));
        o += whole;
        *o++ = '.';
        std::memcpy(o, digits + whole, static_cast<std::size_t>(count - whole));
        o += count - whole;
      }
    } else {
      const int zeros = -exponent - 1;
      *o++ = '0';
      *o++ = '.';
      std::memset(o, '0', static_cast<std::size_t>(zeros));
      o += zeros;
      std::memcpy(o, digits, static_cast<std::size_t>(count));
      o += count;
    }
    return o;
  }

  *o++ = digits[0];
  if (count > 1) {
    *o++ = '.';
    std::memcpy(o, digits + 1, static_cast<std::size_t>(count - 1));
    o += count - 1;
  }
  *o++ = 'e';
  *o++ = negative_exponent ? '-' : '+';
  // The library pads the exponent to two digits; ours has no leading zeros.
  const char* first = exponent_digits;
  while (first + 1 < end && *first == '0')
    ++first;
  std::memcpy(o, first, static_cast<std::size_t>(end - first));
  return o + (end - first);
}

template <typename F>
std::size_t format_float(F value, char* out) {
  if (!std::isfinite(value)) {
    std::memcpy(out, "null", 4);
    return 4;
  }
  char* o = out;
  if (std::signbit(value)) *o++ = '-';
  const double magnitude = std::fabs(static_cast<double>(value));
  if (magnitude == 0) {
    *o++ = '0';
    *o++ = '.';
    *o++ = '0';
    return static_cast<std::size_t>(o - out);
  }
  if (magnitude >= Traits<F>::kLow && magnitude < Traits<F>::kHigh) {
    if (magnitude < Traits<F>::kExactIntegers) {
      const auto whole = static_cast<std::uint64_t>(magnitude);
      if (static_cast<double>(whole) == magnitude)
        return static_cast<std::size_t>(write_positional(o, whole, 0) - out);
    }
    if constexpr (std::is_same_v<F, float>) {
      if (magnitude < Traits<F>::kExactIntegers) {
        if (char* end = shortest_small_float(o, magnitude)) {
          return static_cast<std::size_t>(end - out);
        }
      }
    }
    if (char* end = quick_fraction<F>(o, magnitude)) return static_cast<std::size_t>(end - out);
  }
  return static_cast<std::size_t>(from_scientific(o, value) - out);
}

}  // namespace

std::size_t format_f64(double value, char* out) {
  return format_float(value, out);
}

std::size_t format_f32(float value, char* out) {
  return format_float(value, out);
}

std::size_t format_u64(std::uint64_t value, char* out) {
  return static_cast<std::size_t>(std::to_chars(out, out + kMaxNumberChars, value).ptr - out);
}

std::size_t format_i64(std::int64_t value, char* out) {
  return static_cast<std::size_t>(std::to_chars(out, out + kMaxNumberChars, value).ptr - out);
}

}  // namespace daw::json
