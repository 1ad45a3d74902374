#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "daw/core/json/number_format.h"

namespace daw::json {
namespace {

std::string f64(double value) {
  char text[kMaxNumberChars];
  return std::string(text, format_f64(value, text));
}

std::string f32(float value) {
  char text[kMaxNumberChars];
  return std::string(text, format_f32(value, text));
}

TEST(JsonNumberFormat, Doubles) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {120.0, "120.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.5, "-1.5"},
      {3.75, "3.75"},
      {0.25, "0.25"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},  // rounds to 2^53 on reading
      {1e16, "1e+16"},
      {-1e16, "-1e+16"},
      {1.25e16, "1.25e+16"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {-1e-5, "-0.00001"},
      {1e-6, "1e-6"},
      {9.99e-6, "9.99e-6"},
      {2.5e-7, "2.5e-7"},
      {1.5e-7, "1.5e-7"},
      {2.5e+300, "2.5e+300"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(f64(c.value), c.text) << c.text;
}

TEST(JsonNumberFormat, FloatsUseTheirOwnShortestDigitsAndRange) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.1f, "0.1"},  // not the digits of its widening, 0.10000000149011612
      {120.0f, "120.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {0.7f, "0.7"},
      {-0.25f, "-0.25"},
      {1e-6f, "0.000001"},
      {9.5e-7f, "9.5e-7"},
      {1e-5f, "0.00001"},
      {1e12f, "1000000000000.0"},
      {9.999999e12f, "9999999000000.0"},
      {1e13f, "1e+13"},
      {1.5e13f, "1.5e+13"},
      {2.5e-7f, "2.5e-7"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(f32(c.value), c.text) << c.text;
}

TEST(JsonNumberFormat, IntegersAtTheirLimits) {
  char text[kMaxNumberChars];
  EXPECT_EQ(std::string(text, format_u64(std::numeric_limits<std::uint64_t>::max(), text)),
            "18446744073709551615");
  EXPECT_EQ(std::string(text, format_u64(0, text)), "0");
  EXPECT_EQ(std::string(text, format_i64(std::numeric_limits<std::int64_t>::min(), text)),
            "-9223372036854775808");
  EXPECT_EQ(std::string(text, format_i64(-7, text)), "-7");
  EXPECT_EQ(std::string(text, format_i64(42, text)), "42");
}

// Formats random bit patterns and reads them back: the same value, within the buffer size.
template <typename F, typename Bits>
void check_round_trip(std::size_t (*format)(F, char*), int samples) {
  std::mt19937_64 random(20240611);
  std::uniform_int_distribution<Bits> any_bits;
  std::uniform_real_distribution<F> moderate(F(-1e4), F(1e4));
  for (int i = 0; i < samples; ++i) {
    F value = i % 2 == 0 ? std::bit_cast<F>(any_bits(random)) : moderate(random);
    if (!std::isfinite(value)) continue;
    char text[kMaxNumberChars];
    const std::size_t length = format(value, text);
    ASSERT_LE(length, kMaxNumberChars);
    F read = 0;
    const auto result = std::from_chars(text, text + length, read);
    ASSERT_EQ(result.ec, std::errc{}) << std::string(text, length);
    ASSERT_EQ(result.ptr, text + length) << std::string(text, length);
    ASSERT_EQ(std::bit_cast<Bits>(read), std::bit_cast<Bits>(value)) << std::string(text, length);
  }
}

TEST(JsonNumberFormat, RandomValuesReadBackToTheSameBits) {
  check_round_trip<double, std::uint64_t>(format_f64, 200000);
  check_round_trip<float, std::uint32_t>(format_f32, 200000);
}

// The layout rule stated plainly: `digits` (without a point) is the significand, the first
// digit at 10^exponent.
std::string layout(const std::string& sign, const std::string& digits, int exponent,
                   int min_positional, int max_positional) {
  if (exponent < min_positional || exponent > max_positional) {
    std::string mantissa = digits.substr(0, 1);
    if (digits.size() > 1) mantissa += "." + digits.substr(1);
    return sign + mantissa + "e" + (exponent < 0 ? "-" : "+") + std::to_string(std::abs(exponent));
  }
  if (exponent < 0) return sign + "0." + std::string(-exponent - 1, '0') + digits;
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) return sign + digits + std::string(whole - digits.size(), '0') + ".0";
  return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

// The layout over the library's shortest scientific digits.
template <typename F>
std::string reference(F value, int min_positional, int max_positional) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string text(buffer, end);
  std::string sign;
  if (text[0] == '-') {
    sign = "-";
    text.erase(0, 1);
  }
  const std::size_t e = text.find('e');
  std::string digits = text.substr(0, e);
  if (digits.size() > 1) digits.erase(1, 1);  // the point
  return layout(sign, digits, std::stoi(text.substr(e + 1)), min_positional, max_positional);
}

TEST(JsonNumberFormat, MatchesTheLayoutOfTheShortestDigits) {
  std::mt19937_64 random(99);
  std::uniform_int_distribution<std::uint64_t> any_bits;
  std::uniform_int_distribution<int> fraction(0, 12);
  std::uniform_int_distribution<int> digit_count(1, 17);
  for (int i = 0; i < 300000; ++i) {
    double value;
    switch (i % 4) {
      case 0:  // any bit pattern
        value = std::bit_cast<double>(any_bits(random));
        break;
      case 1: {  // a short decimal, as typed or rounded to a grid
        const int digits = digit_count(random);
        const auto mantissa = any_bits(random) % static_cast<std::uint64_t>(std::pow(10, digits));
        value = static_cast<double>(mantissa) / std::pow(10.0, fraction(random));
        break;
      }
      case 2:  // a float widened
        value = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(random())));
        break;
      default:  // a neighbour of a short decimal
        value = std::nextafter(static_cast<double>(any_bits(random) % 100000) / 1000.0,
                               i % 8 < 4 ? 0.0 : 1e300);
    }
    ASSERT_EQ(f64(value), reference(value, -5, 15)) << std::bit_cast<std::uint64_t>(value);
    const auto single = static_cast<float>(value);
    ASSERT_EQ(f32(single), reference(single, -6, 12)) << std::bit_cast<std::uint32_t>(single);
  }
}

// A value and its three neighbours on each side, with both signs.
template <typename Check>
void with_neighbours(double value, const Check& check) {
  double below = value;
  double above = value;
  check(value);
  check(-value);
  for (int i = 0; i < 3; ++i) {
    below = std::nextafter(below, 0.0);
    above = std::nextafter(above, HUGE_VAL);
    for (const double near : {below, above, -below, -above})
      check(near);
  }
}

TEST(JsonNumberFormat, EdgeDoublesMatchTheLayoutOfTheShortestDigits) {
  auto check = [](double value) {
    ASSERT_EQ(f64(value), reference(value, -5, 15)) << std::bit_cast<std::uint64_t>(value);
  };
  // Every power of two (subnormals included) and of ten, the extremes, the zeros.
  for (int exponent = -1074; exponent <= 1023; ++exponent)
    with_neighbours(std::ldexp(1.0, exponent), check);
  for (int exponent = -323; exponent <= 308; ++exponent) {
    const std::string text = "1e" + std::to_string(exponent);
    double power = 0;
    std::from_chars(text.data(), text.data() + text.size(), power);
    with_neighbours(power, check);
  }
  for (const double value :
       {0.0, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
        std::numeric_limits<double>::max()}) {
    with_neighbours(value, check);
  }
  // The smallest subnormals, and integers around the edges of the positional range, of
  // exact integers (2^53) and of the quick search (2^48).
  for (std::uint64_t k = 1; k < 2000; ++k)
    check(static_cast<double>(k) * std::numeric_limits<double>::denorm_min());
  for (const double edge : {9007199254740992.0, 281474976710656.0, 1e15, 1e16}) {
    for (int k = -300; k <= 300; ++k)
      check(edge + k);
  }
  // Short decimals with every length of whole part and of fraction, and their neighbours;
  // binary fractions (quarters, eighths, ...) as positions in beats are.
  std::mt19937_64 random(53);
  for (int whole_digits = 0; whole_digits <= 15; ++whole_digits) {
    for (int fraction = 1; fraction <= 12; ++fraction) {
      for (int i = 0; i < 20; ++i) {
        const double whole = whole_digits == 0 ? 0.0
                                               : std::pow(10.0, whole_digits - 1) *
                                                     static_cast<double>(1 + random() % 9);
        const double part = static_cast<double>(random() % 1000000) / std::pow(10.0, fraction);
        with_neighbours(whole + part, check);
      }
    }
  }
  for (std::uint64_t k = 1; k < 5000; ++k) {
    for (int j = 1; j <= 12; ++j)
      check(std::ldexp(static_cast<double>(k), -j));
  }
}

TEST(JsonNumberFormat, IntegersOfEveryLengthMatchTheLibrary) {
  std::mt19937_64 random(10);
  auto check = [](std::uint64_t value) {
    char expected[kMaxNumberChars];
    char text[kMaxNumberChars];
    const auto end = std::to_chars(expected, expected + sizeof expected, value).ptr;
    ASSERT_EQ(std::string(text, format_u64(value, text)), std::string(expected, end));
    const auto signed_value = static_cast<std::int64_t>(value);
    const auto signed_end = std::to_chars(expected, expected + sizeof expected, signed_value).ptr;
    ASSERT_EQ(std::string(text, format_i64(signed_value, text)), std::string(expected, signed_end));
  };
  std::uint64_t power = 1;
  for (int digits = 1; digits <= 20; ++digits) {
    for (const std::uint64_t delta : {0, 1, 2}) {
      check(power + delta);
      check(power - delta);
    }
    for (int i = 0; i < 2000; ++i)
      check(power + random() % (digits < 20 ? 9 * power : power));
    if (digits < 20) power *= 10;
  }
}

TEST(JsonNumberFormat, FloatsBelowTwoToTheTwentyFourMatchTheShortestDigits) {
  // Every binade from 2^-20 (below 1e-6) to 2^23, with its edges and random members, and
  // floats one step from short decimals.
  std::mt19937 random(24);
  for (int exponent = -20; exponent < 24; ++exponent) {
    const float bottom = std::ldexp(1.0f, exponent);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(bottom);
    for (std::uint32_t step = 0; step < 64; ++step) {
      for (const std::uint32_t pattern : {bits + step, bits + 0x7fffffu - step}) {
        const float value = std::bit_cast<float>(pattern);
        ASSERT_EQ(f32(value), reference(value, -6, 12)) << pattern;
        ASSERT_EQ(f32(-value), reference(-value, -6, 12)) << pattern;
      }
    }
    for (int i = 0; i < 20000; ++i) {
      const float value =
          std::bit_cast<float>(bits + static_cast<std::uint32_t>(random() & 0x7fffffu));
      ASSERT_EQ(f32(value), reference(value, -6, 12)) << std::bit_cast<std::uint32_t>(value);
    }
  }
  for (int i = 0; i < 200000; ++i) {
    const float decimal = static_cast<float>(random() % 10000000) / std::pow(10.0f, i % 12);
    for (const float value :
         {std::nextafter(decimal, 0.0f), decimal, std::nextafter(decimal, HUGE_VALF)}) {
      ASSERT_EQ(f32(value), reference(value, -6, 12)) << std::bit_cast<std::uint32_t>(value);
    }
  }
}

// The shortest text of a finite, nonzero float found the slow way, without the library's
// shortest search: for 1, 2, ... significant digits, the text of that many digits nearest
// the value (printf rounds exactly, a tie to even) and, as the value's rounding interval is
// narrower below it at the bottom of a binade, the one on the value's other side; the first
// that reads back to the float is the text.
std::string plain_shortest_float(float value) {
  const std::string sign = std::signbit(value) ? "-" : "";
  const double exact = std::fabs(static_cast<double>(value));
  for (int precision = 1; precision <= 9; ++precision) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*e", precision - 1, exact);
    const std::string nearest = text;
    const std::size_t e = nearest.find('e');
    const int exponent = std::atoi(nearest.c_str() + e + 1);
    std::string digits = nearest.substr(0, e);
    if (digits.size() > 1) digits.erase(1, 1);  // the point
    const long long significand = std::stoll(digits);
    const int scale = exponent - (precision - 1);  // the text is significand * 10^scale
    const double near_value = std::strtod(nearest.c_str(), nullptr);
    for (const long long candidate :
         {significand, near_value < exact ? significand + 1 : significand - 1}) {
      const std::string candidate_text = std::to_string(candidate) + "e" + std::to_string(scale);
      if (std::strtof(candidate_text.c_str(), nullptr) != std::fabs(value)) continue;
      std::string shortest = std::to_string(candidate);
      const int first_digit = scale + static_cast<int>(shortest.size()) - 1;
      while (shortest.size() > 1 && shortest.back() == '0')
        shortest.pop_back();
      return layout(sign, shortest, first_digit, -6, 12);
    }
  }
  return "no text of up to nine digits reads back";
}

TEST(JsonNumberFormat, FloatsMatchThePlainShortestSearch) {
  std::vector<float> values;
  // Audio peaks: levels in [-1, 1], as a meter reads them and as decibel steps give them.
  std::mt19937 random(475);
  std::uniform_real_distribution<float> level(-1.0f, 1.0f);
  for (int i = 0; i < 40000; ++i)
    values.push_back(level(random));
  for (int db = -1440; db <= 240; ++db)
    values.push_back(std::pow(10.0f, static_cast<float>(db) / 200.0f));
  // Subnormals, the smallest normals, the largest float.
  for (std::uint32_t bits = 1; bits < 2000; ++bits)
    values.push_back(std::bit_cast<float>(bits));
  values.push_back(std::numeric_limits<float>::min());
  values.push_back(std::numeric_limits<float>::max());
  // Powers of ten and of two, and the edges of the layouts (1e-6, 1e13) and of the whole
  // values written as integers (2^24), each with neighbours.
  std::vector<float> centres;
  for (int exponent = -45; exponent <= 38; ++exponent)
    centres.push_back(std::strtof(("1e" + std::to_string(exponent)).c_str(), nullptr));
  for (int exponent = -149; exponent <= 127; ++exponent)
    centres.push_back(std::ldexp(1.0f, exponent));
  for (const float edge : {1e-6f, 1e13f, 16777216.0f, 0.1f, 0.5f, 0.999999f})
    centres.push_back(edge);
  for (const float centre : centres) {
    float below = centre;
    float above = centre;
    values.push_back(centre);
    for (int i = 0; i < 40; ++i) {
      below = std::nextafter(below, 0.0f);
      above = std::nextafter(above, HUGE_VALF);
      values.push_back(below);
      values.push_back(above);
    }
  }
  // Short decimals as typed (gains, pans, tempos) and their neighbours.
  for (int i = 0; i < 10000; ++i) {
    const float decimal = static_cast<float>(random() % 1000000) / std::pow(10.0f, i % 10);
    values.push_back(std::nextafter(decimal, 0.0f));
    values.push_back(decimal);
    values.push_back(std::nextafter(decimal, HUGE_VALF));
  }
  // Any bit pattern.
  for (int i = 0; i < 60000; ++i)
    values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(random())));

  for (const float value : values) {
    if (!std::isfinite(value) || value == 0) continue;  // written null, 0.0 and -0.0 above
    ASSERT_EQ(f32(value), plain_shortest_float(value)) << std::bit_cast<std::uint32_t>(value);
    ASSERT_EQ(f32(-value), plain_shortest_float(-value)) << std::bit_cast<std::uint32_t>(value);
  }
}

TEST(JsonNumberFormat, LongestTextsFitTheBuffer) {
  // Seventeen digits at the smallest positional exponent, and a long negative exponent.
  EXPECT_EQ(f64(-1.2345678901234568e-5), "-0.000012345678901234568");
  EXPECT_EQ(f64(-1.2345678901234568e-300), "-1.2345678901234568e-300");
  EXPECT_LE(f64(-1.2345678901234568e-5).size(), kMaxNumberChars);
}

}  // namespace
}  // namespace daw::json
