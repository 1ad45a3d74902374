#include "daw/core/number_text.h"

#include <charconv>
#include <cmath>

namespace daw {
namespace {

template <typename F>
std::string format_plain(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation without a precision is the shortest round-trip text in that notation.
  // The longest case is the smallest subnormal double: "0." and 324 digits after it.
  char buffer[400];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc{}) return "NaN";  // cannot happen with this buffer size
  return std::string(buffer, end);
}

}  // namespace

std::string number_text(double value) {
  return format_plain(value);
}
std::string number_text(float value) {
  return format_plain(value);
}

}  // namespace daw
