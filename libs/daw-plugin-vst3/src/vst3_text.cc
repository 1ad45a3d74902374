/*
 * Turns text from the plug-in ABI into UTF-8 std::string, writes 16-byte class ids as hex, checks
 * a '|'-separated subcategory list for "instrument" and formats result codes and paths for
 * messages. Fixed byte buffers and paths go through make_valid_utf8, while UTF-16 is encoded here,
 * one code point at a time, by append_code_point. Each function stands alone and keeps no state.
 */
#include "daw/plugin_vst3/vst3_text.h"

#include <cstring>

#include "daw/core/ascii_case.h"
#include "daw/core/utf8.h"

namespace daw::vst3 {

// The text ends at the first NUL, or after all `size` bytes when there is none, so an unterminated
// buffer is never read past; e.g. "ab\0cd" with size 5 gives length 2.
std::string fixed_text_to_string(const char* chars, std::size_t size) {
  const void* nul = std::memchr(chars, '\0', size);
  const std::size_t length =
      nul == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(nul) - chars);
  return make_valid_utf8(std::string_view(chars, length));
}

namespace {

// Picks 1 to 4 bytes by range, e.g. U+00E9 becomes 0xC3 0xA9. utf16_to_string only passes
// non-surrogate units, 0xFFFD or combined pairs up to 0x10FFFF, so no range check is made here.
void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

constexpr bool is_high_surrogate(char16 unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool is_low_surrogate(char16 unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string utf16_to_string(const char16* text, std::size_t max_units) {
  std::size_t length = 0;
  while (length < max_units && text[length] != 0)
    ++length;
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    const char16 unit = text[i];
    // A high surrogate pairs only with a low surrogate inside the counted length; e.g. 0xD83D
    // 0xDE00 gives high 0x3D and low 0x200, so 0x10000 + (0xF400 | 0x200) = 0x1F600.
    if (is_high_surrogate(unit) && i + 1 < length && is_low_surrogate(text[i + 1])) {
      const char32_t high = unit - 0xD800u;
      const char32_t low = text[i + 1] - 0xDC00u;
      append_code_point(out, 0x10000 + ((high << 10) | low));
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      append_code_point(out, 0xFFFD);
    } else {
      append_code_point(out, unit);
    }
  }
  return out;
}

// `cid` must point to 16 readable bytes; each byte gives its high nibble, then its low one, as
// uppercase digits, e.g. 0x4B gives "4B".
std::string class_id_hex(const int8* cid) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(32, '0');
  for (std::size_t i = 0; i < 16; ++i) {
    const auto byte = static_cast<unsigned char>(cid[i]);
    out[2 * i] = kDigits[byte >> 4];
    out[2 * i + 1] = kDigits[byte & 0x0F];
  }
  return out;
}

// Each piece between bars is compared whole, so "Fx|instrument" matches but "Instruments" does
// not; empty pieces from "||" just fail the compare.
bool has_instrument_subcategory(std::string_view sub_categories) {
  if (sub_categories.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = sub_categories.find('|', start);
    const std::string_view piece = sub_categories.substr(
        start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    if (daw::equals_ignoring_ascii_case(piece, "instrument")) return true;
    if (bar == std::string_view::npos) return false;
    start = bar + 1;
  }
}

// E.g. -1 gives "(tresult=-1)".
std::string tresult_text(tresult result) {
  return "(tresult=" + std::to_string(result) + ")";
}

std::string path_display(const std::filesystem::path& path) {
  return make_valid_utf8(path.native());
}

}  // namespace daw::vst3
