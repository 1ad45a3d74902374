#include <algorithm>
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

// The eight decimal digits of `value` (below 10^8, leading zeros included) as characters,
// the first digit in the lowest byte. The divisions by 10^4, 100 and 10 run side by side in
// the lanes of one word, each a multiplication by a reciprocal that is exact in its range.
std::uint64_t eight_digits(std::uint64_t value) {
  const std::uint64_t halves = value / 10000 | (value % 10000) << 32;  // two lanes below 10^4
  const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007f0000007full;
  const std::uint64_t pairs = hundreds | (halves - 100 * hundreds) << 16;  // four below 100
  const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000f000f000f000full;
  const std::uint64_t ones = pairs - 10 * tens;
  return (tens | ones << 8) + 0x3030303030303030ull;
}

constexpr std::uint64_t kEightZeros = 0x3030303030303030ull;

// '0' characters at the start and at the end of the eight digits of a word.
int leading_zero_chars(std::uint64_t word) {
  const std::uint64_t other = word ^ kEightZeros;
  return other == 0 ? 8 : std::countr_zero(other) / 8;
}
int trailing_zero_chars(std::uint64_t word) {
  const std::uint64_t other = word ^ kEightZeros;
  return other == 0 ? 8 : std::countl_zero(other) / 8;
}

void store(char* o, std::uint64_t word) {
  std::memcpy(o, &word, sizeof word);
}

// Writes the decimal digits of `value` without leading zeros ("0" for zero). Stores whole
// words: up to 8 bytes past the end may be overwritten, within kMaxNumberChars of a number.
char* put_u64(char* o, std::uint64_t value) {
  constexpr std::uint64_t k1e8 = 100000000;
  constexpr std::uint64_t k1e16 = k1e8 * k1e8;
  if (value < 10) {  // the whole part of most fractions
    *o = static_cast<char>('0' + value);
    return o + 1;
  }
  std::uint64_t rest = 0;
  int rest_words = 0;
  if (value >= k1e16) {
    rest = value % k1e16;
    value /= k1e16;
    rest_words = 2;
  } else if (value >= k1e8) {
    rest = value % k1e8;
    value /= k1e8;
    rest_words = 1;
  }
  const std::uint64_t first = eight_digits(value);
  const int skip = std::min(leading_zero_chars(first), 7);
  store(o, first >> (8 * skip));
  o += 8 - skip;
  if (rest_words == 2) {
    store(o, eight_digits(rest / k1e8));
    store(o + 8, eight_digits(rest % k1e8));
    return o + 16;
  }
  if (rest_words == 1) {
    store(o, eight_digits(rest));
    return o + 8;
  }
  return o;
}

// Writes the `width` (1..16) digits of `part` (below 10^width, leading zeros included) after
// a point, without the zeros at the end; one "0" when `part` is zero.
char* put_fraction(char* o, std::uint64_t part, int width) {
  if (width <= 8) {
    const std::uint64_t word = eight_digits(part * kPow10Integer[static_cast<std::size_t>(8 - width)]);
    store(o, word);
    return o + std::max(8 - trailing_zero_chars(word), 1);
  }
  if (width == 9) {  // the quick search's width: one digit, then a word
    const std::uint64_t first = part / 100000000;
    const std::uint64_t word = eight_digits(part % 100000000);
    *o = static_cast<char>('0' + first);
    store(o + 1, word);
    if (word == kEightZeros) return o + 1;
    return o + 9 - trailing_zero_chars(word);
  }
  const std::uint64_t scaled = part * kPow10Integer[static_cast<std::size_t>(16 - width)];
  const std::uint64_t high = eight_digits(scaled / 100000000);
  const std::uint64_t low = eight_digits(scaled % 100000000);
  store(o, high);
  store(o + 8, low);
  if (low == kEightZeros) return o + std::max(8 - trailing_zero_chars(high), 1);
  return o + 16 - trailing_zero_chars(low);
}

// Writes `digits` with `fraction` (0..16) of them after the point; a whole value gets ".0".
// The digits of a shortest text end in a zero only before the point.
char* write_positional(char* o, std::uint64_t digits, int fraction) {
  if (fraction == 0) {
    o = put_u64(o, digits);
    std::memcpy(o, ".0", 2);
    return o + 2;
  }
  const std::uint64_t power = kPow10Integer[static_cast<std::size_t>(fraction)];
  const std::uint64_t whole = digits / power;
  o = put_u64(o, whole);
  *o++ = '.';
  return put_fraction(o, digits - whole * power, fraction);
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
  // The text's whole part is the value's: an integer between the two would be a value of
  // its own (every integer this small is one) lying nearer to the text than the value.
  const auto whole = static_cast<std::uint64_t>(magnitude);
  const auto digits = static_cast<std::uint64_t>(nearest);
  o = put_u64(o, whole);
  *o++ = '.';
  return put_fraction(o, digits - whole * kPow10Integer[static_cast<std::size_t>(fraction)],
                      fraction);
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

// Copies 8 or 16 bytes at once; the room of a number text allows it where they are used.
void copy8(char* to, const char* from) {
  std::memcpy(to, from, 8);
}
void copy16(char* to, const char* from) {
  std::memcpy(to, from, 16);
}

// The general case: the library's shortest scientific text ("-d.ddde+XX"), laid out. The
// digits are moved as whole words: the text is at most 24 characters and the word copies
// reach at most 8 bytes past it, within kMaxNumberChars.
template <typename F>
char* from_scientific(char* o, F value) {
  char scientific[kMaxNumberChars + 16] = {};  // room to read whole words past the text
  const char* const end = std::to_chars(scientific, scientific + kMaxNumberChars, value,
                                        std::chars_format::scientific)
                              .ptr;
  const char* const p = scientific + (scientific[0] == '-' ? 1 : 0);  // the caller wrote the sign
  // The exponent is "e", its sign and two or three digits.
  const char* const e = end[-4] == 'e' ? end - 4 : end - 5;
  const bool negative_exponent = e[1] == '-';
  int exponent = 0;
  for (const char* digit = e + 2; digit != end; ++digit)
    exponent = exponent * 10 + (*digit - '0');
  if (negative_exponent) exponent = -exponent;
  const char first = p[0];
  const char* const rest = p + 2;  // the digits after the first one and the point
  const int rest_count = p[1] == '.' ? static_cast<int>(e - rest) : 0;

  if (exponent >= Traits<F>::kMinPositional && exponent <= Traits<F>::kMaxPositional) {
    if (exponent >= 0) {
      const int whole = exponent + 1;
      *o = first;
      copy16(o + 1, rest);
      if (rest_count < whole) {
        // Every digit is before the point: zeros up to it (at most 15 digits are then
        // followed by zeros), then ".0".
        if (rest_count + 1 < whole) copy16(o + rest_count + 1, "0000000000000000");
        o += whole;
        std::memcpy(o, ".0", 2);
        return o + 2;
      }
      // The digits after the point moved one place on; more than 8 only after a short whole
      // part.
      const int fraction = rest_count + 1 - whole;
      o[whole] = '.';
      copy8(o + whole + 1, rest + whole - 1);
      if (fraction > 8) copy8(o + whole + 9, rest + whole + 7);
      return o + whole + 1 + fraction;
    }
    copy8(o, "0.000000");
    o += 2 + (-exponent - 1);
    *o = first;
    copy16(o + 1, rest);
    return o + 1 + rest_count;
  }

  *o++ = first;
  if (rest_count > 0) {
    *o = '.';
    copy16(o + 1, rest);
    o += 1 + rest_count;
  }
  *o++ = 'e';
  *o++ = negative_exponent ? '-' : '+';
  // The library pads the exponent to two digits; ours has no leading zeros.
  const char* digits = e + 2;
  while (end - digits > 1 && *digits == '0')
    ++digits;
  std::memcpy(o, digits, 4);
  return o + (end - digits);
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
  return static_cast<std::size_t>(put_u64(out, value) - out);
}

std::size_t format_i64(std::int64_t value, char* out) {
  char* o = out;
  auto magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    *o++ = '-';
    magnitude = 0 - magnitude;
  }
  return static_cast<std::size_t>(put_u64(o, magnitude) - out);
}

}  // namespace daw::json
