#include "daw/core/utf8.h"

namespace daw {

void append_valid_utf8(std::string& out, std::string_view text) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  const unsigned char* run = begin;  // start of the well-formed bytes not yet appended
  const unsigned char* p = begin;
  while (p != end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    if (const std::size_t n = utf8_sequence_length(p, end); n != 0) {
      p += n;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    out.append(kUtf8Replacement);
    p += utf8_invalid_length(p, end);
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
}

std::string make_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  append_valid_utf8(out, text);
  return out;
}

}  // namespace daw
