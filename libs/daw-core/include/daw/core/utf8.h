#pragma once

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Text that
// is not (names from the file system, devices and plug-ins in a legacy encoding) is made
// well-formed with one rule everywhere, the JSON writer included. Also white space trimming
// by the Unicode White_Space property.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace daw {

// Length of the well-formed sequence starting at `p` (which is before `end`), else 0.
inline std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;  // bounds of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < length) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Length of the ill-formed run at `p` (where utf8_sequence_length gave 0): the longest start
// of a well-formed sequence found there, at least one byte. Each such run stands for one
// U+FFFD, Unicode's "maximal subpart" practice: a truncated sequence is one replacement,
// a lone continuation byte, an overlong form or an encoded surrogate one per byte.
inline std::size_t utf8_invalid_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = p[0];
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t taken = 1;
  while (taken < length && p + taken != end) {
    const unsigned char next = p[taken];
    const bool fits = taken == 1 ? next >= low && next <= high : (next & 0xC0) == 0x80;
    if (!fits) break;
    ++taken;
  }
  return taken;
}

// U+FFFD, the replacement character.
inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

// Appends `text` to `out` with every ill-formed run replaced by U+FFFD.
void append_valid_utf8(std::string& out, std::string_view text);

// `text` as well-formed UTF-8 (unchanged when it already is). The one conversion for text
// entering the program from the operating system: file names, device, port and plug-in
// names.
std::string make_valid_utf8(std::string_view text);

inline bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p != end) {
    const std::size_t n = utf8_sequence_length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// The code points of Unicode's White_Space property.
constexpr bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of the well-formed sequence of `length` bytes at `p`.
inline char32_t utf8_decode(const unsigned char* p, std::size_t length) {
  if (length == 1) return p[0];
  auto c = static_cast<char32_t>(p[0] & (0xFFu >> (length + 1)));
  for (std::size_t i = 1; i < length; ++i) {
    c = (c << 6) | static_cast<char32_t>(p[i] & 0x3Fu);
  }
  return c;
}

// `text` without the Unicode white space at either end. Bytes that are not well-formed UTF-8
// are never white space and stay.
inline std::string_view trim_unicode_white_space(std::string_view text) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  std::size_t first = text.size();  // start of the first character that is not white space
  std::size_t last = 0;             // end of the last such character
  for (const unsigned char* p = begin; p != end;) {
    const std::size_t n = utf8_sequence_length(p, end);
    const std::size_t step = n == 0 ? 1 : n;
    if (n == 0 || !is_unicode_white_space(utf8_decode(p, n))) {
      const auto offset = static_cast<std::size_t>(p - begin);
      if (first == text.size()) first = offset;
      last = offset + step;
    }
    p += step;
  }
  return first < last ? text.substr(first, last - first) : std::string_view{};
}

// Where a text stops being well-formed UTF-8: `valid_up_to` bytes are well formed, then comes
// an ill-formed sequence of `error_length` bytes, or (`error_length` 0) a sequence cut off by
// the end of the text.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::size_t error_length = 0;
};

// The first ill-formed place in `text`, if any.
inline std::optional<Utf8Error> utf8_first_error(std::string_view text) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  for (const unsigned char* p = begin; p != end;) {
    if (const std::size_t n = utf8_sequence_length(p, end); n != 0) {
      p += n;
      continue;
    }
    const std::size_t length = utf8_invalid_length(p, end);
    // A valid lead byte whose fitting continuation bytes run into the end: cut off.
    const bool cut_off = p[0] >= 0xC2 && p[0] <= 0xF4 && p + length == end;
    return Utf8Error{static_cast<std::size_t>(p - begin), cut_off ? 0 : length};
  }
  return std::nullopt;
}

}  // namespace daw
