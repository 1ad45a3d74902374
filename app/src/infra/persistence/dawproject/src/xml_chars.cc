/*
 * Implements the character checks that the reader and the writer share. find_xml_text_fault scans
 * a piece eight bytes at a time while every byte is printable ASCII, and decodes UTF-8 only around
 * the bytes that are not. It returns the first fault with its offset in the piece, and the text
 * helpers turn such a fault, or a decoder error, into the messages the reader returns.
 */
#include "xml_chars.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace korvanel::dawproject {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
constexpr std::uint64_t kOnes = 0x0101010101010101ull;

// True when one of the eight bytes is 0x80 or above or below 0x20: those need a closer look.
inline bool word_needs_check(std::uint64_t w) {
  // Subtracting 0x20 from each byte sets the high bit of any byte below 0x20, and borrows only
  // spread upward from such a byte. The ~w mask leaves bytes at 0x80 or above to the OR with w,
  // which flags them. A word like "<Project" passes and is skipped whole, and a false flag only
  // costs a byte-by-byte step, never a missed fault.
  return ((w | ((w - kOnes * 0x20) & ~w)) & kHighBits) != 0;
}

constexpr bool is_name_start_char(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ':' || c == '_' ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

constexpr bool is_name_char(char32_t c) {
  return is_name_start_char(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

XmlTextFault find_xml_text_fault(std::string_view text) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  const unsigned char* p = begin;
  while (p != end) {
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (!word_needs_check(w)) {
        p += 8;
        continue;
      }
    }
    const unsigned char b = *p;
    if (b >= 0x20 && b < 0x80) {
      ++p;
      continue;
    }
    // After one such step the loop retries the eight-byte check at the next position.
    const std::size_t n = daw::utf8_sequence_length(p, end);
    if (n == 0) {
      XmlTextFault fault;
      fault.kind = XmlTextFault::Kind::utf8;
      fault.offset = static_cast<std::size_t>(p - begin);
      // The decoder's error is taken over the whole piece, so its index counts from the start of
      // the piece, as utf8_decoder_text expects.
      fault.utf8 = *daw::utf8_first_error(text);
      return fault;
    }
    const char32_t c = daw::utf8_decode(p, n);
    if (!is_xml_char(c)) {
      // A bad character before a later UTF-8 fault still comes first.
      XmlTextFault fault;
      fault.kind = XmlTextFault::Kind::character;
      fault.offset = static_cast<std::size_t>(p - begin);
      fault.code_point = c;
      return fault;
    }
    p += n;
  }
  return {};
}

std::string utf8_decoder_text(const daw::Utf8Error& error) {
  // An error length of zero marks a sequence cut off by the end of the input rather than a bad
  // byte.
  if (error.error_length == 0) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(error.valid_up_to);
  }
  return "invalid utf-8 sequence of " + std::to_string(error.error_length) + " bytes from index " +
         std::to_string(error.valid_up_to);
}

std::string utf8_error_text(std::string_view text) {
  const auto error = daw::utf8_first_error(text);
  return error ? utf8_decoder_text(*error) : std::string();
}

std::string code_point_text(char32_t code_point) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "U+";
  // Six nibbles cover U+10FFFF, and leading zeros are dropped only above shift 12. So 0x1 gives
  // "U+0001", 0x1F600 gives "U+1F600" and 0x10FFFF gives "U+10FFFF".
  for (int shift = 20; shift >= 0; shift -= 4) {
    const auto digit = (code_point >> shift) & 0xF;
    if (digit != 0 || out.size() > 2 || shift < 16) out += kDigits[digit];
  }
  return out;
}

std::string xml_character_fault_text(char32_t code_point, std::size_t document_offset) {
  return "ill-formed document: character " + code_point_text(code_point) + " at byte " +
         std::to_string(document_offset) + " is not allowed in XML";
}

std::string xml_content_fault_text(const XmlTextFault& fault, std::size_t document_offset) {
  if (fault.kind == XmlTextFault::Kind::utf8) {
    // UTF-8 faults report the decoder's piece index without adding document_offset; only character
    // faults are placed in the document.
    return "cannot decode input using UTF-8: " + utf8_decoder_text(fault.utf8);
  }
  return xml_character_fault_text(fault.code_point, document_offset + fault.offset);
}

bool is_xml_name(std::string_view name) {
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const auto* const end = p + name.size();
  bool first = true;
  while (p != end) {
    const std::size_t n = daw::utf8_sequence_length(p, end);
    if (n == 0) return false;
    const char32_t c = daw::utf8_decode(p, n);
    if (!(first ? is_name_start_char(c) : is_name_char(c))) return false;
    first = false;
    p += n;
  }
  // An empty name is not a Name, so it fails.
  return !first;
}

bool is_unicode_white_space_only(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p != end) {
    const unsigned char b = *p;
    // ASCII bytes are tested without decoding, and an ill-formed sequence counts as not white
    // space.
    if (b < 0x80) {
      if (!daw::is_unicode_white_space(b)) return false;
      ++p;
      continue;
    }
    const std::size_t n = daw::utf8_sequence_length(p, end);
    if (n == 0 || !daw::is_unicode_white_space(daw::utf8_decode(p, n))) return false;
    p += n;
  }
  return true;
}

}  // namespace korvanel::dawproject
