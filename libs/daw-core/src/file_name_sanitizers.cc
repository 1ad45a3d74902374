/*
 * Appends a sanitized copy of a text to an existing string, using one UTF-8 walker with a
 * different keep-rule per function. A name component keeps ASCII letters, digits and '-'. A
 * portable name also keeps '.' and '_'. escape_reserved_chars keeps everything except controls and
 * the nine listed reserved characters.
 */
#include "daw/core/file_name_sanitizers.h"

#include "daw/core/utf8.h"

namespace daw {
namespace {

bool is_ascii_alphanumeric(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Walks `text` character by character: a kept character is copied with all its bytes, a
// refused one (and each byte of a broken sequence) becomes "_".
template <typename Keep>
void sanitize(std::string_view text, std::string& out, Keep keep) {
  out.reserve(out.size() + text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p != end) {
    const std::size_t length = utf8_sequence_length(p, end);
    // One "_" is written per byte of a broken sequence, but only one per refused character however
    // many bytes it has: "é" (two bytes) becomes a single "_" in a name component.
    if (length == 0) {
      out += '_';
      ++p;
      continue;
    }
    if (keep(utf8_decode(p, length))) {
      out.append(reinterpret_cast<const char*>(p), length);
    } else {
      out += '_';
    }
    p += length;
  }
}

}  // namespace

void sanitize_file_name_component(std::string_view text, std::string& out) {
  sanitize(text, out, [](char32_t c) { return is_ascii_alphanumeric(c) || c == '-'; });
}

void escape_reserved_chars(std::string_view text, std::string& out) {
  sanitize(text, out, [](char32_t c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    switch (c) {
      case '<':
      case '>':
      case ':':
      case '"':
      case '/':
      case '\\':
      case '|':
      case '?':
      case '*':
        return false;
      default:
        return true;
    }
  });
}

void sanitize_portable_name(std::string_view text, std::string& out) {
  sanitize(text, out,
           [](char32_t c) { return is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_'; });
}

}  // namespace daw
