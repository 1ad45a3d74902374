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

constexpr std::array<std::uint64_t, 14> make_pow5() {
  std::array<std::uint64_t, 14> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i)
    powers[i] = powers[i - 1] * 5;
  return powers;
}
constexpr std::array<std::uint64_t, 14> kPow5 = make_pow5();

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
};

template <>
struct Traits<float> {
  static constexpr double kLow = static_cast<double>(1e-6f);
  static constexpr double kHigh = static_cast<double>(1e13f);
  static constexpr double kExactIntegers = 16777216.0;  // 2^24
  static constexpr int kMinPositional = -6;
  static constexpr int kMaxPositional = 12;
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
    const std::uint64_t word =
        eight_digits(part * kPow10Integer[static_cast<std::size_t>(8 - width)]);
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

// Writes a whole value: its digits and ".0".
char* write_whole(char* o, std::uint64_t whole) {
  o = put_u64(o, whole);
  std::memcpy(o, ".0", 2);
  return o + 2;
}

// Writes `scaled`, a value times 10^fraction (1..16), with `fraction` digits after the point
// less the zeros at the end. `whole` is the value's whole part, which the callers know
// without dividing.
char* write_point(char* o, std::uint64_t whole, std::uint64_t scaled, int fraction) {
  o = put_u64(o, whole);
  *o++ = '.';
  return put_fraction(o, scaled - whole * kPow10Integer[static_cast<std::size_t>(fraction)],
                      fraction);
}

// Finds the shortest text of a positional double with few digits after the point.
//
// A text with k digits after the point that reads back to the value is an integer within
// half the value's spacing of the value scaled by 10^k. While the scaled value stays below
// kQuickLimit, that distance plus the rounding of the scaling is below kTolerance times the
// scaled value (at most 1/8), so the only such text is the integer nearest to the scaled
// value. A text with fewer digits after the point is the same text with trailing zeros, so
// the one candidate at the largest k, without its trailing zeros, is the text with the
// fewest digits: the shortest. Returns nullptr when there is no text with up to
// kMaxQuickFraction digits after the point.
char* quick_fraction(char* o, double magnitude) {
  int fraction = kMaxQuickFraction;
  double scaled = magnitude * kPow10[fraction];
  while (scaled > Traits<double>::kQuickLimit) {
    if (fraction == 0) return nullptr;
    scaled = magnitude * kPow10[--fraction];
  }
  const double nearest = static_cast<double>(static_cast<std::uint64_t>(scaled + 0.5));
  if (std::fabs(scaled - nearest) > scaled * Traits<double>::kTolerance) return nullptr;
  // `nearest` and 10^fraction are exact, so the division is the correctly rounded reading
  // of the text.
  if (nearest / kPow10[fraction] != magnitude) return nullptr;
  // The text's whole part is the value's: an integer between the two would be a value of
  // its own (every integer this small is one) lying nearer to the text than the value.
  return write_point(o, static_cast<std::uint64_t>(magnitude), static_cast<std::uint64_t>(nearest),
                     fraction);
}

// The shortest text of a float below 2^24 in the positional range, neither whole nor a power
// of two, found exactly.
//
// The float is m * 2^q (q < 0). The texts that read back to it lie within half a spacing
// 2^q of it, the ends included when m is even (reading rounds a tie to the even neighbour).
// Scaled by 10^scale so that the spacing lies between 1 and 10, the value and the ends are
// exact in 64 bits as multiples of 5^scale * 2^(q-1+scale), the factor 2^scale of 10^scale
// moving into the unit. The interval then holds at most one multiple of ten: if it does,
// that is the text with the fewest digits. Otherwise every integer inside has as many
// digits, and the nearest to the value (the even one on a tie), at most 1/2 away, is the
// text. No whole value lies inside (it would be a float of its own), so the text's
// whole part is the float's.
char* shortest_small_float(char* o, std::uint32_t bits) {
  const int q = static_cast<int>(bits >> 23) - 150;  // -43..-1 here
  const std::uint64_t m = (bits & 0x7fffffu) | 0x800000u;
  const int scale = -((q * 78913) >> 18);  // -floor(q * log10(2)): 1..13
  const int shift = 1 - q - scale;         // 1..31: the units are 2^-shift
  const std::uint64_t power = kPow5[static_cast<std::size_t>(scale)];
  const std::uint64_t centre = 2 * m * power;  // below 2^25 * 5^13 < 2^56
  const std::uint64_t fraction_mask = (std::uint64_t{1} << shift) - 1;
  const bool ends_read_back = m % 2 == 0;

  // The integers inside the scaled interval.
  const std::uint64_t low = centre - power;
  const std::uint64_t high = centre + power;
  const std::uint64_t lowest = (low >> shift) + ((low & fraction_mask) != 0 || !ends_read_back);
  const std::uint64_t highest = (high >> shift) - ((high & fraction_mask) == 0 && !ends_read_back);

  const std::uint64_t ten = highest - highest % 10;
  std::uint64_t nearest = centre >> shift;
  const std::uint64_t rest = centre & fraction_mask;
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  nearest += rest > half || (rest == half && nearest % 2 == 1);
  return write_point(o, m >> -q, ten >= lowest ? ten : nearest, scale);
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
  const char* const end =
      std::to_chars(scientific, scientific + kMaxNumberChars, value, std::chars_format::scientific)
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
        return static_cast<std::size_t>(write_whole(o, whole) - out);
    }
    if constexpr (std::is_same_v<F, float>) {
      // At a power of two the spacing below is half the one above: left to the library.
      const auto bits = std::bit_cast<std::uint32_t>(std::fabs(value));
      if (magnitude < Traits<F>::kExactIntegers && (bits & 0x7fffffu) != 0)
        return static_cast<std::size_t>(shortest_small_float(o, bits) - out);
    } else if (char* end = quick_fraction(o, magnitude)) {
      return static_cast<std::size_t>(end - out);
    }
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
