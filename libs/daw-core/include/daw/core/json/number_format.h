#pragma once

// The text form of numbers in written JSON. Floats use the fewest significant digits that
// read back to the same value of their own width. Values of moderate magnitude are written
// positionally, a whole value ending in ".0" (120.0, 0.00001, 1000000000000000.0); the
// others as one digit, the remaining digits after a point when there are any, "e", a sign
// and the exponent without leading zeros (1e+16, 2.5e-7). Doubles are positional for
// decimal exponents -5..15, floats for -6..12. Zero is 0.0 and negative zero -0.0; NaN and
// the infinities are written null.

#include <cstddef>
#include <cstdint>

namespace daw::json {

// Room every format_* function below may need: the longest double is 24 characters
// ("-0.0000" and 17 digits, or "-d." with 16 digits and "e-308"); integers need 20.
inline constexpr std::size_t kMaxNumberChars = 32;

// Each writes the text to `out` (which must have room for kMaxNumberChars characters) and
// returns the number of characters written. No terminating zero is written.
std::size_t format_f64(double value, char* out);
std::size_t format_f32(float value, char* out);
std::size_t format_u64(std::uint64_t value, char* out);
std::size_t format_i64(std::int64_t value, char* out);

}  // namespace daw::json
