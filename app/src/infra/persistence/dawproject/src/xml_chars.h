#pragma once

// Character-level rules of XML 1.0 (fifth edition) that the reader and the writer share:
// allowed characters, names, white space, and the UTF-8 decoder's error texts.

#include <cstddef>
#include <string>
#include <string_view>

#include "daw/core/utf8.h"

namespace korvanel::dawproject {

// Char: tab, line feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD, U+10000-U+10FFFF.
constexpr bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

constexpr bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// What is wrong with a piece of text as XML content.
struct XmlTextFault {
  enum class Kind { none, utf8, character } kind = Kind::none;
  std::size_t offset = 0;   // where in the piece
  char32_t code_point = 0;  // for `character`
  daw::Utf8Error utf8;      // for `utf8`
};

// The first fault of `text`: ill-formed UTF-8 or a character XML does not allow.
XmlTextFault find_xml_text_fault(std::string_view text);

// "invalid utf-8 sequence of {} bytes from index {}" or "incomplete utf-8 byte sequence from
// index {}", the index counted in the decoded piece.
std::string utf8_decoder_text(const daw::Utf8Error& error);

// The decoder's text when `text` is not UTF-8, else empty.
std::string utf8_error_text(std::string_view text);

// "U+0001": at least four upper-case hexadecimal digits.
std::string code_point_text(char32_t code_point);

// "ill-formed document: character U+0001 at byte {} is not allowed in XML".
std::string xml_character_fault_text(char32_t code_point, std::size_t document_offset);

// The error text of a fault in character data, CDATA, attribute values, comments and
// processing instructions whose piece starts at `document_offset`.
std::string xml_content_fault_text(const XmlTextFault& fault, std::size_t document_offset);

// An XML Name (valid UTF-8 assumed): a NameStartChar, then NameChars.
bool is_xml_name(std::string_view name);

// True when every character is Unicode white space (valid UTF-8 assumed); true when empty.
bool is_unicode_white_space_only(std::string_view text);

// The text as shown in messages: ill-formed sequences replaced.
inline std::string display_text(std::string_view text) {
  return daw::make_valid_utf8(text);
}

}  // namespace korvanel::dawproject
